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
    engine::defineHiddenSwitch (parameterDefinitions[engine::numSharedPreviewParameters],
                                paramid::isConnectedToBridge, "Connected To Bridge");
}
} // namespace plom::sampler
