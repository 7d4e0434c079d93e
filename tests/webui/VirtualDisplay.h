#pragma once

namespace plom::test
{
/** Makes sure the test program has an X display: when DISPLAY is unset it
    starts a private Xvfb (1280x800x24) for the whole run and stops it at the
    end, so these tests run the same under plain `ctest` as under xvfb-run.
    Register once per test program with ::testing::AddGlobalTestEnvironment. */
void requireVirtualDisplay();
} // namespace plom::test
