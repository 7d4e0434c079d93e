#include "platform/AppLocator.h"

namespace plom::platform
{
namespace
{
// A configuration file larger than this is not an install path.
constexpr juce::int64 maxConfigBytes = 4096;
} // namespace

const char* const AppLocator::programName = "PLOM";

juce::File AppLocator::installPathFile()
{
    return juce::File ("/etc/plom/install-path");
}

juce::File AppLocator::fallbackInstallFolder()
{
    return juce::File ("/opt/PLOM INC/PLOM");
}

juce::File AppLocator::findDesktopApp()
{
    return findDesktopApp (installPathFile());
}

juce::File AppLocator::findDesktopApp (const juce::File& configFile)
{
    juce::String folder;

    if (configFile.existsAsFile() && configFile.getSize() <= maxConfigBytes)
        folder = configFile.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim();

    // Only an absolute folder counts: a relative one would depend on the
    // host's working folder.
    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
        return fallbackInstallFolder().getChildFile (programName);

    return juce::File (folder).getChildFile (programName);
}
} // namespace plom::platform
