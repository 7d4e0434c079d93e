#include "support/TestEnvironment.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

namespace plom::test
{
void installPerTestHome();
}

int main (int argc, char** argv)
{
    // Without a window manager (Xvfb) some atoms are missing; Xlib's default
    // handler would end the process, as JUCE installs its own only inside a
    // JUCEApplication.
    XSetErrorHandler ([] (Display*, XErrorEvent*) {
        return 0;
    });

    ::testing::InitGoogleTest (&argc, argv);
    plom::test::installPerTestHome();
    return RUN_ALL_TESTS();
}
