#include "bridge/BrellixAudioProcessor.h"
#include "bridge/BridgeIds.h"
#include "engine/PreviewParameters.h"

namespace plom::bridge
{
void BrellixAudioProcessor::fillParameterDefinitions()
{
    static_assert (numParameters == engine::numSharedPreviewParameters + 1);
    namespace row = engine::previewparamrow;

    engine::fillSharedPreviewParameters (parameterDefinitions.data(),
                                         { effect, powerOn, bypassOn, pendingPlayerSettings });

    // Where the bridge differs: no stretch until the program asks for it,
    // and the user's key is a choice of the key names.
    parameterDefinitions[row::shouldTimestretch].defaultValue = 0.0f;

    auto& userKey = parameterDefinitions[row::userSelectedKey];
    userKey.type = 3;
    userKey.range = juce::NormalisableRange<float> (0.0f, 11.0f, 0.0f);

    // The bridge's own row: set while a one-shot plays, which is never stretched.
    engine::defineHiddenSwitch (parameterDefinitions[engine::numSharedPreviewParameters],
                                paramid::overrideBypassTimestretch, "Override Bypass Timestretch");
}
} // namespace plom::bridge
