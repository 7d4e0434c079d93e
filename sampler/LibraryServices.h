#pragma once

#include "webui/LibraryRequests.h"

namespace plom::sampler
{
class BrellixAudioProcessor;

/** Puts the library's own file-system queries behind the page's library requests. */
void addLibraryQueries (webui::LibraryRequests::Services& services);

/** The real services of the page's library requests: the processor's sync and
    move, the download-location preference, the folder chooser, the copy
    question, the desktop's opener and the library's queries. Message thread. */
webui::LibraryRequests::Services makeLibraryServices (BrellixAudioProcessor& processor);
} // namespace plom::sampler
