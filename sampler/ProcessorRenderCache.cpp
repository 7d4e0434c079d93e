/*
 * Connects the library's ModifiedWavCache to the processor and builds the services for the page's
 * render and drag requests. ProcessorRenderContext reads the render gate, the current sample's
 * tempo and key, the sound parameters and the download location from the processor, its parameter
 * manager and its preferences. ProcessorRenderCache builds the cache over that context and
 * forwards each call to it. makeRenderServices fills a Services struct with lambdas for the
 * download location, path resolution, background downloads and revealing files.
 */
#include "sampler/ProcessorRenderCache.h"

#include "library/LibraryPaths.h"
#include "library/SingleSampleDownloader.h"
#include "platform/DesktopOpen.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"

namespace plom::sampler
{
namespace
{
// Only an absolute path gives a file, so empty or relative text yields a default juce::File.
juce::File fileFromPathText (const juce::String& text)
{
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}
} // namespace

ProcessorRenderContext::ProcessorRenderContext (BrellixAudioProcessor& p)
    : processor (p),
      parameters (p.getParameterManager()),
      preferences (p.getPreferences())
{
}

bool ProcessorRenderContext::isRenderGateOpen()
{
    // All three must hold: renders run only in the standalone program, with bridge mode on and the
    // link up.
    return BrellixAudioProcessor::isStandalone() && processor.isConnectedToBridge() && processor.isBridgeLinkUp();
}

float ProcessorRenderContext::getCurrentSampleBpm()
{
    return processor.currentSampleBpm;
}

int ProcessorRenderContext::getCurrentSampleKey()
{
    // Converting the atomic implicitly performs the same load as currentSampleKey.load().
    return processor.currentSampleKey;
}

bool ProcessorRenderContext::getCurrentSampleIsMajor()
{
    return processor.currentSampleIsMajor;
}

juce::File ProcessorRenderContext::getDownloadLocation()
{
    return fileFromPathText (preferences.getValue (prefkey::downloadLocation).toString());
}

library::SoundParameters ProcessorRenderContext::readSoundParameters()
{
    // Takes a snapshot one parameter at a time. userSelectedKeyIsMinor is read here, but
    // userSelectedKey is not.
    library::SoundParameters p;
    p.bpm = parameters.getValue (paramid::bpm);
    p.shouldTimestretch = parameters.getValue (paramid::shouldTimestretch);
    p.timestretchFactor = parameters.getValue (paramid::timestretchFactor);
    p.shouldPitchShift = parameters.getValue (paramid::shouldPitchShift);
    p.shouldLockKey = parameters.getValue (paramid::shouldLockKey);
    p.key = parameters.getValue (paramid::key);
    p.userSelectedKeyIsMinor = parameters.getValue (paramid::userSelectedKeyIsMinor);
    p.shift = parameters.getValue (paramid::shift);
    p.shouldReverse = parameters.getValue (paramid::shouldReverse);
    return p;
}

//==============================================================================
ProcessorRenderCache::ProcessorRenderCache (BrellixAudioProcessor& processor)
    : context (processor),
      cache (context)
{
}

ProcessorRenderCache::~ProcessorRenderCache() = default;

void ProcessorRenderCache::setCurrentSample (const juce::String& sampleId, float tempo, int keyIndex, bool isMajor)
{
    cache.setCurrentSample (sampleId, tempo, keyIndex, isMajor);
}

void ProcessorRenderCache::requestRenderForCurrentSample()
{
    cache.requestRenderForCurrentSample();
}

void ProcessorRenderCache::registerSample (const juce::String& sampleRef, const std::string& url, const std::string& folder,
                                           const std::string& filename, float tempo, int keyIndex, bool isMajor)
{
    cache.registerSample (sampleRef, url, folder, filename, tempo, keyIndex, isMajor);
}

juce::String ProcessorRenderCache::getCachedFileOrRequest (const juce::String& sampleRef, const std::string& url,
                                                           const std::string& folder, const std::string& filename,
                                                           const juce::String& sourcePath)
{
    return cache.getCachedFileOrRequest (sampleRef, url, folder, filename, sourcePath);
}

void ProcessorRenderCache::keepHandedOut (const juce::File& file)
{
    cache.keepHandedOut (file);
}

bool ProcessorRenderCache::refusesRender (const juce::String& sampleRef, const juce::String& sourcePath)
{
    return cache.refusesRender (sampleRef, sourcePath);
}

//==============================================================================
webui::RenderRequests::Services makeRenderServices (BrellixAudioProcessor& processor)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto& preferences = processor.getPreferences();
    webui::RenderRequests::Services s;

    // The preference is read on each call, so a changed location is seen. The preferences are
    // captured by reference and must outlive these services.
    s.readDownloadLocation = [&preferences] {
        return preferences.getValue (prefkey::downloadLocation).toString();
    };
    s.resolveFile = [] (const juce::File& library, const juce::String& folderText, const juce::String& fileName) {
        return library::LibraryPaths::resolveLibraryFile (library, folderText, fileName);
    };
    s.resolveFolder = [] (const juce::File& library, const juce::String& folderText) {
        return library::LibraryPaths::resolveLibraryFolder (library, folderText);
    };
    s.downloadSource = [&preferences] (webui::RenderRequests::SourceDownload d) {
        // The downloader is rooted at the parent of the download location, with the request's
        // folder path beneath it. The progress and cancel callbacks are moved in.
        const auto library = fileFromPathText (preferences.getValue (prefkey::downloadLocation).toString());
        auto downloader = std::make_shared<library::SingleSampleDownloader> (
            juce::String::fromUTF8 (d.url.c_str()), library.getParentDirectory(), d.folderPath,
            juce::String::fromUTF8 (d.fileName.c_str()), std::move (d.progress), std::move (d.shouldCancel), false);

        // The task holds the downloader until its result is delivered.
        return std::async (std::launch::async, [downloader] {
            // The future yields the status code. A future from std::async blocks in its destructor
            // until the task ends, so discarding it waits for the download.
            return downloader->download().statusCode;
        });
    };
    s.reveal = [] (const juce::File& file) {
        // A directory opens itself, while a file opens its containing folder.
        platform::openWithDesktop ((file.isDirectory() ? file : file.getParentDirectory()).getFullPathName());
    };
    return s;
}
} // namespace plom::sampler
