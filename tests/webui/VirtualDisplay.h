#pragma once

namespace plom::test
{
/** Gives the test program an X display of its own: a private Xvfb
    (by default 1280x800x24) started before the first test and stopped after the last,
    whatever DISPLAY said. Tests that read screen pixels or move the pointer
    then never meet another test's windows, under plain `ctest` as under
    xvfb-run with parallel jobs. Call before RUN_ALL_TESTS (a static
    initialiser of the test file will do). The first call's screen holds. */
void requireVirtualDisplay (const char* screen = "1280x800x24");
} // namespace plom::test
