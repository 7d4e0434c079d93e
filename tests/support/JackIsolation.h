#pragma once

#include <juce_core/juce_core.h>

namespace plom::test
{
/** Points every JACK client of this test process at a server name of its own
    that no server runs (and forbids starting one): JUCE's JACK device type
    then lists no devices, whatever JACK server the user or another test has
    running, and none that stops mid-test can reach the process. Call before
    the first device scan (a static initialiser of the test file will do).
    Returns the name. */
juce::String keepJackToThisProcess();
} // namespace plom::test
