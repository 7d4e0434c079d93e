#pragma once

#include "webui/WindowRequests.h"

namespace plom::webui
{
class WebGUIComponent;
class WebMessageHandler;
} // namespace plom::webui

namespace plom::sampler
{
class BrellixAudioProcessor;

/** The window requests' services on the processor, its active editor, the
    page host and, in the standalone program, the registered standalone
    shell. Message thread. */
webui::WindowRequests::Services makeWindowServices (BrellixAudioProcessor& processor, webui::WebGUIComponent* pageHost);

/** Adds the window requests to a handler's table. Message thread. */
void registerWindowRequests (webui::WebMessageHandler& handler, BrellixAudioProcessor& processor,
                             webui::WebGUIComponent* pageHost);
} // namespace plom::sampler
