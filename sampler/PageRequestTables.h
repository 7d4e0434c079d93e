#pragma once

#include "webui/WebMessageHandler.h"

#include <memory>

namespace plom::sampler
{
class BrellixAudioProcessor;

/** The sample loader's handler of page messages for one page host: the
    processor's preview engine behind the playback requests (unless the hooks
    bring another), the library requests on the processor and the library,
    and the window requests. Message thread. */
std::unique_ptr<webui::WebMessageHandler> makeMessageHandler (BrellixAudioProcessor& processor,
                                                              webui::WebGUIComponent* pageHost,
                                                              webui::WebMessageHandler::Hooks hooks = {});

/** Adds the library requests to a handler's table, answering through it.
    Message thread. */
void registerLibraryRequests (webui::WebMessageHandler& handler, BrellixAudioProcessor& processor);

/** Adds the render and drag requests, on the handler's render cache; the
    handler's destructor ends a running render before the cache goes.
    Message thread. */
void registerRenderRequests (webui::WebMessageHandler& handler, BrellixAudioProcessor& processor);
} // namespace plom::sampler
