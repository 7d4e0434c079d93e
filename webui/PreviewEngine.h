#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plom::webui
{
/** What the page side asks of the processor's preview player, preview
    requests and bridge link. The product's processor gives the real one;
    tests give fakes that record the calls. Message thread, unless said otherwise.
*/
class PreviewEngine
{
public:
    virtual ~PreviewEngine() = default;

    using LoopRange = std::optional<std::pair<double, double>>;

    virtual void playSample (const juce::URL& url, const juce::String& sampleId, double tempo,
                             LoopRange loop, int keyIndex, double seekSeconds) = 0;
    virtual void queueDownload (const juce::URL& url) = 0;
    virtual void prefetchSamples (const std::vector<std::string>& urls) = 0;
    virtual void pausePlayback() = 0;
    virtual void stopPlayback() = 0;

    /** Sets the player's reverse flag under the player lock; false when there is no player. */
    virtual bool setPlayerReverse (bool shouldReverse) = 0;

    /** One read of the player, under its lock. */
    struct PlayerReading
    {
        bool hasPlayer = false;
        bool isPlaying = false;
        bool isLooping = false;
        double positionSeconds = 0.0;    // next read position / sample rate
        double positionNormalised = 0.0; // next read position / length (0 for an empty sound)
    };
    virtual PlayerReading readPlayer() = 0;

    /** Length of the loaded sound in seconds (0 when none). */
    virtual double getSampleLengthSeconds() = 0;

    /** The page's id of the sound asked for last (sent back as "ID"). */
    virtual juce::String getCurrentSampleId() = 0;
    /** Records whether the key of the sound asked for last is major. */
    virtual void setCurrentSampleIsMajor (bool isMajor) = 0;

    /** Bridge link: a bridge plug-in is connected (link up), bridge mode is on, and the hand-over. */
    virtual bool isBridgeLinkUp() = 0;
    virtual bool isBridgeMode() = 0;
    virtual bool isBridgePluginRunning() = 0;
    /** Turns a request into a link message. May throw std::exception. */
    virtual void forwardToBridge (const std::string& name, const juce::var& data) = 0;
};

/** What the page handlers need of the render cache: it is told which sound
    plays and asked to render it again when a sound setting changes; the
    render and drag requests register sources and ask for the file to drag.
    Any thread (the render request's task calls it too). */
class RenderCacheInterface
{
public:
    virtual ~RenderCacheInterface() = default;
    virtual void setCurrentSample (const juce::String& sampleId, float tempo, int keyIndex, bool isMajor) = 0;
    virtual void requestRenderForCurrentSample() = 0;

    virtual void registerSample (const juce::String& sampleRef, const std::string& url, const std::string& folder,
                                 const std::string& filename, float tempo, int keyIndex, bool isMajor)
    {
        juce::ignoreUnused (sampleRef, url, folder, filename, tempo, keyIndex, isMajor);
    }

    /** True when the sample's matched copy would be refused as too large to render. */
    virtual bool refusesRender (const juce::String& sampleRef, const juce::String& sourcePath)
    {
        juce::ignoreUnused (sampleRef, sourcePath);
        return false;
    }

    /** The rendered copy when it is ready, else the source path (a render is asked for). */
    virtual juce::String getCachedFileOrRequest (const juce::String& sampleRef, const std::string& url,
                                                 const std::string& folder, const std::string& filename,
                                                 const juce::String& sourcePath)
    {
        juce::ignoreUnused (sampleRef, url, folder, filename);
        return sourcePath;
    }

    /** Called before a file's path leaves the program (a drag): a copy of the
        cache's own is then the user's and is never removed. */
    virtual void keepHandedOut (const juce::File& file)
    {
        juce::ignoreUnused (file);
    }
};
} // namespace plom::webui
