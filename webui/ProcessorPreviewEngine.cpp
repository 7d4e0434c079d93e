#include "webui/ProcessorPreviewEngine.h"

#include "engine/BrellixAudioProcessor.h"

// Each call goes to the processor's operation of the same name. Those marked
// "Seam:" wait for the engine's preview player and preview requests; until
// then they do nothing and report no player.

namespace plom::webui
{
void ProcessorPreviewEngine::playSample (const juce::URL&, const juce::String&, double, LoopRange, int, double)
{
    // Seam: processor.playSample (url, sampleId, tempo, loop, keyIndex, seekSeconds).
}

void ProcessorPreviewEngine::queueDownload (const juce::URL&)
{
    // Seam: processor.queueDownload (url).
}

void ProcessorPreviewEngine::prefetchSamples (const std::vector<std::string>&)
{
    // Seam: processor.prefetchSamples (urls).
}

void ProcessorPreviewEngine::pausePlayback()
{
    // Seam: processor.pausePlayback().
}

void ProcessorPreviewEngine::stopPlayback()
{
    // Seam: processor.stopPlayback().
}

bool ProcessorPreviewEngine::setPlayerReverse (bool)
{
    // Seam: under processor.playerLock, player->setReverse (shouldReverse) when a player exists.
    return false;
}

PreviewEngine::PlayerReading ProcessorPreviewEngine::readPlayer()
{
    // Seam: read the player under processor.playerLock.
    return {};
}

double ProcessorPreviewEngine::getSampleLengthSeconds()
{
    // Seam: processor.getSampleLengthSeconds().
    return 0.0;
}

bool ProcessorPreviewEngine::isBridgeLinkUp()
{
    return processor.isBridgeLinkUp();
}

bool ProcessorPreviewEngine::isBridgeMode()
{
    return processor.isConnectedToBridge();
}

bool ProcessorPreviewEngine::isBridgePluginRunning()
{
    return processor.isBridgeLinkUp();
}

void ProcessorPreviewEngine::forwardToBridge (const std::string&, const juce::var&)
{
    // Seam: processor.forwardToBridge (name, data) arrives with the bridge link.
}
} // namespace plom::webui
