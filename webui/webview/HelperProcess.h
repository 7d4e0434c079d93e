#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace plom::webview
{
/** The file name of the web-view helper executable. */
inline constexpr const char* helperExecutableName = "plom-webview-helper";

/** Where the helper is looked for: the folder of the binary this code is
    part of (the plug-in's shared object, or the program), then the folder of
    the running program. Returns the first existing, executable candidate, or
    a nonexistent File. */
juce::File findHelperExecutable();

/** One running helper process and the host's end of the socket pair it talks
    over. Message thread only (the socket itself may be read elsewhere). */
class HelperProcess
{
public:
    /** Starts the helper with the other end of a fresh socket pair. Check
        isRunning() for success; errorText() says why it failed. */
    explicit HelperProcess (const juce::File& executable);

    /** Closes the socket (the helper ends when it sees that) and reaps the
        process, killing it only when it has not ended within a short time. */
    ~HelperProcess();

    bool isRunning() const;
    /** Any thread: the reader of the socket needs it. */
    int socket() const { return socketFd; }
    pid_t processId() const;
    juce::String errorText() const;

    /** Writes all of the bytes; false when the helper is gone or stopped reading. */
    bool write (const std::string& bytes);

    /** Unblocks any reader of the socket: reads return end of stream. */
    void shutdownSocket();

private:
    int socketFd = -1;
    pid_t pid = -1;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};
} // namespace plom::webview
