#pragma once

#include <juce_core/juce_core.h>

namespace plom::platform
{
/** Where the desktop program is installed: the Linux stand-in for the
    registry value "InstallPath" of the Windows build.

    The machine-wide text file (installPathFile) holds the install folder on
    its first line; the program is that folder's child "PLOM". Without the
    file, when it is not a regular file (links followed) of at most 4 KiB, or
    with an empty or relative first line, the fixed folder /opt/PLOM INC/PLOM
    is used. Never fails, never blocks on what the name points to (a FIFO or
    a device is not opened). Any thread.
*/
struct AppLocator
{
    /** The machine-wide file the install step writes. */
    static juce::File installPathFile();

    /** The folder used when the file names none. */
    static juce::File fallbackInstallFolder();

    /** The program's file name inside the install folder. */
    static const char* const programName; // "PLOM"

    /** The program named by installPathFile(). */
    static juce::File findDesktopApp();

    /** The program named by a given configuration file (tests inject one). */
    static juce::File findDesktopApp (const juce::File& configFile);
};
} // namespace plom::platform
