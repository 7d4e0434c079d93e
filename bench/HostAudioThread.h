#pragma once

// A plug-in host's audio thread for benchmarks that measure the message
// thread while a processor plays: one block of 512 frames at 48 kHz every
// block's length, as a sound card asks for them, with the transport playing.

#include "support/FakePlayHead.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace plom::bench
{
class HostAudioThread
{
public:
    /** Prepares the processor on the calling thread, then plays it on its own
        until destroyed. */
    explicit HostAudioThread (juce::AudioProcessor& processor)
        : driver (processor, 48000.0, blockSize, 2)
    {
        driver.playHead().bpm = 120.0;
        driver.playHead().playing = true;
        thread = std::thread ([this] {
            auto next = std::chrono::steady_clock::now();

            while (! stopping)
            {
                driver.processOneBlock();
                next += std::chrono::microseconds (blockSize * 1'000'000 / 48'000);
                std::this_thread::sleep_until (next);
            }
        });
    }

    ~HostAudioThread()
    {
        stopping = true;
        thread.join();
    }

private:
    static constexpr int blockSize = 512;
    plom::test::ProcessorDriver driver;
    std::atomic<bool> stopping { false };
    std::thread thread;
};
} // namespace plom::bench
