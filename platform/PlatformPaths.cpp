/*
 * Builds the per-user folders from JUCE's special locations without creating them.
 */
#include "platform/PlatformPaths.h"

namespace plom::platform
{
juce::File PlatformPaths::dataFolder (const juce::String& productFolder)
{
    // For example, dataFolder ("PLOM") ends in PLOM INC/PLOM under the user's application data
    // folder.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("PLOM INC")
        .getChildFile (productFolder);
}

juce::File PlatformPaths::documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}
} // namespace plom::platform
