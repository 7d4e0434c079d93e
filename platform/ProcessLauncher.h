#pragma once

#include <juce_core/juce_core.h>

namespace plom::platform
{
/** Starts a program as a process of its own: the Linux stand-in for the
    Windows shell start.

    The program is run from its path with an argument list, never through a
    shell, so no character of the path is interpreted. The child runs in a
    new session (it outlives the host and gets none of its signals), with
    every inherited descriptor but 0-2 closed and those three on /dev/null.
    An exec failure is reported back through a close-on-exec pipe, so the
    result says whether the program really started. Any thread but the audio
    thread; it waits only for the exec, never for the program.
*/
struct ProcessLauncher
{
    struct Result
    {
        bool started = false;
        juce::String error; // empty when started
    };

    static Result launch (const juce::File& program, const juce::StringArray& arguments = {});
};
} // namespace plom::platform
