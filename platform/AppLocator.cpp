#include "platform/AppLocator.h"

#include "platform/SmallFileRead.h"

namespace plom::platform
{
namespace
{
// A configuration file larger than this is not an install path.
constexpr juce::int64 maxConfigBytes = 4096;

/** The text of the configuration file; empty for anything but a small regular file. */
juce::String readConfigText (const juce::File& file)
{
    const auto bytes = readSmallRegularFile (file, maxConfigBytes);
    return bytes.has_value() ? juce::String::createStringFromData (bytes->getData(), (int) bytes->getSize()) : juce::String();
}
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
    const auto folder = readConfigText (configFile).upToFirstOccurrenceOf ("\n", false, false).trim();

    // Only an absolute folder counts: a relative one would depend on the
    // host's working folder.
    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
        return fallbackInstallFolder().getChildFile (programName);

    return juce::File (folder).getChildFile (programName);
}
} // namespace plom::platform
