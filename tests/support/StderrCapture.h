#pragma once

#include <string>

namespace plom::test
{
/** Sends everything written to file descriptor 2 (std::cerr, stderr, a
    library's own prints) to a temporary file while it is alive; text()
    returns what was written so far. Not for tests that run threads which
    print at the same time. */
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();

    std::string text() const;

    StderrCapture (const StderrCapture&) = delete;
    StderrCapture& operator= (const StderrCapture&) = delete;

private:
    int savedFd = -1;
    int captureFd = -1;
};
} // namespace plom::test
