#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"

#include "framework/ProgramKind.h"
#include "framework/SharedConstants.h"
#include "ipc/PlomIPCServer.h"
#include "library/CopyFilesThread.h"
#include "library/DownloadThread.h"
#include "platform/PlatformPaths.h"
#include "platform/QuitOnSignals.h"
#include "sampler/BrellixAudioProcessorEditor.h"

#include <cmath>

namespace plom::sampler
{

BrellixAudioProcessor::BrellixAudioProcessor()
    : BrellixAudioProcessor (Options())
{
}

BrellixAudioProcessor::BrellixAudioProcessor (Options options)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      preview (parameterManager, effect, {}),
      preferences (getDataFolder().getChildFile ("settings.pref"))
{
    // Made now, on the constructing thread, so that no worker thread ever creates it.
    masterReference.getSharedPointer (this);

    initialiseDownloadLocation();
    preferences.getValueOrInitialise (prefkey::autoSync, false);

    fillParameterDefinitions();
    parameterManager.initialise (juce::Array<ParamData> (parameterDefinitions.data(), numParameters),
                                 *this,
                                 brellix::stateTreeType);

    presetManager = std::make_unique<brellix::PresetManager> (parameterManager, getPresetsFolder(), brellix::presetExtension);

    preview.restoreFromState();

    if (isStandalone())
    {
        ipcServer = std::make_unique<plom::ipc::PlomIPCServer> ([this] {
            onBridgeConnected();
        },
                                                                [this] {
            onBridgeDisconnected();
        },
                                                                [this] (const plom::ipc::IPCMessage& m) {
            onBridgeMessage (m);
        },
        options.serverOptions);
        startServer(); // with no free port it stays stopped; construction goes on
    }

    // The standalone program quits on SIGTERM and SIGINT as on closing its window.
    if (isStandalone())
        quitOnSignals = std::make_unique<plom::platform::QuitOnSignals> ([] {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
}

BrellixAudioProcessor::~BrellixAudioProcessor()
{
    quitOnSignals.reset(); // the signals' own actions again from here on

    stopServer();

    // The "WAV Downloader" stops by cancelling its fetch, never by a kill.
    wavDownloader.stopDownload();
    stopLibrarySync();

    preview.shutdown();

    masterReference.clear(); // late decoding callbacks now find no processor
}

void BrellixAudioProcessor::initialiseDownloadLocation()
{
    const auto stored = preferences.getValue (prefkey::downloadLocation);

    // A non-empty path stays, even when the folder has gone.
    if (stored.isVoid() || stored.toString().isEmpty())
        preferences.setValue (prefkey::downloadLocation, getDefaultDownloadFolder().getFullPathName());
}

bool BrellixAudioProcessor::isStandalone()
{
    return brellix::isStandaloneProgram();
}

juce::File BrellixAudioProcessor::getDataFolder()
{
    return plom::platform::PlatformPaths::dataFolder ("PLOM");
}

juce::File BrellixAudioProcessor::getPresetsFolder()
{
    auto folder = getDataFolder().getChildFile ("Presets");
    folder.createDirectory(); // a failure is not reported: the path is used as it is
    return folder;
}

juce::File BrellixAudioProcessor::getDefaultDownloadFolder()
{
    auto folder = plom::platform::PlatformPaths::documentsFolder().getChildFile ("PLOM");
    folder.createDirectory();
    return folder;
}

juce::AudioProcessorParameter* BrellixAudioProcessor::getBypassParameter() const
{
    return parameterManager.getParameter (paramid::hostBypass);
}

juce::AudioProcessorEditor* BrellixAudioProcessor::createEditor()
{
    return new BrellixAudioProcessorEditor (*this);
}

void BrellixAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (isStandalone())
        return; // the standalone program keeps no host state

    parameterManager.getStateToMemory (destData);
}

void BrellixAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (isStandalone())
        return;

    parameterManager.setStateFromMemory (data, sizeInBytes);

    // Stored state is not trusted: a position the player cannot use restores
    // as the start. A far one is kept; the player wraps it round the sound.
    const auto position = parameterManager.getValue (paramid::position);

    if (! std::isfinite (position) || position < 0.0f)
        parameterManager.setValue (paramid::position, 0.0f);
}

bool BrellixAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}
} // namespace plom::sampler
