#include "support/JackIsolation.h"

#include <cstdlib>
#include <unistd.h>

namespace plom::test
{
juce::String keepJackToThisProcess()
{
    // libjack reads both on every client it opens.
    const auto name = "plom-test-no-server-" + juce::String (::getpid());
    ::setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    return name;
}
} // namespace plom::test
