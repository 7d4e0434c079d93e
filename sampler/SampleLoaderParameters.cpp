#include "engine/PreviewParameters.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"

namespace plom::sampler
{
void BrellixAudioProcessor::fillParameterDefinitions()
{
    static_assert (numParameters == engine::numSharedPreviewParameters + 1);

    engine::fillSharedPreviewParameters (parameterDefinitions.data(),
                                         { effect, powerOn, bypassOn, pendingPlayerSettings });

    // The sample loader's own row: whether the bridge plays its previews.
    auto& connected = parameterDefinitions[engine::numSharedPreviewParameters];
    connected.id = paramid::isConnectedToBridge;
    connected.name = "Connected To Bridge";
    connected.type = 0;
    connected.range = juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f);
    connected.defaultValue = 0.0f;
    connected.hostExposed = false;
}
} // namespace plom::sampler
