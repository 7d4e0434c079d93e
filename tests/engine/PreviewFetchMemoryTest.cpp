#include "engine/PreviewFetchMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using namespace plom::engine;

TEST (PreviewFetchBuffer, HostileSizesAreRefusedAndTheBudgetComesBack)
{
    constexpr size_t budgetBytes = size_t (4) << 20;
    const std::vector<char> chunk (64 * 1024, 'x');

    struct Case
    {
        const char* name;
        size_t maxBytes;
        size_t numBytes; // appended over and over, as a server would send them
        PreviewFetchBuffer::Append endsWith;
        size_t sizeAtEnd;
    };
    const Case cases[] = {
        { "larger than the file cap", size_t (1) << 20, chunk.size(), PreviewFetchBuffer::Append::tooLarge, size_t (1) << 20 },
        { "larger than the shared budget", size_t (256) << 20, chunk.size(), PreviewFetchBuffer::Append::overBudget, budgetBytes },
        { "a cap of nothing", 0, 1, PreviewFetchBuffer::Append::tooLarge, 0 },
        { "a chunk claiming every byte there is", size_t (1) << 20, std::numeric_limits<size_t>::max(), PreviewFetchBuffer::Append::tooLarge, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PreviewFetchBudget budget (budgetBytes);

        {
            PreviewFetchBuffer body (budget, c.maxBytes);
            auto result = PreviewFetchBuffer::Append::ok;

            for (int i = 0; i < 100'000 && result == PreviewFetchBuffer::Append::ok; ++i)
                result = body.append (chunk.data(), c.numBytes == std::numeric_limits<size_t>::max() ? c.numBytes : juce::jmin (c.numBytes, chunk.size()));

            EXPECT_EQ (result, c.endsWith);
            EXPECT_EQ (body.getSize(), c.sizeAtEnd);
            EXPECT_LE (budget.bytesTaken(), budget.getLimit());
            EXPECT_EQ (budget.bytesTaken(), body.getCapacity());
        }

        EXPECT_EQ (budget.bytesTaken(), 0u);
    }
}

TEST (PreviewFetchBuffer, BodiesShareOneBudgetAndKeepWhatTheyGot)
{
    PreviewFetchBudget budget (size_t (2) << 20);
    std::vector<char> chunk (1000);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = (char) i;

    PreviewFetchBuffer first (budget, size_t (64) << 20), second (budget, size_t (64) << 20);
    while (first.append (chunk.data(), chunk.size()) == PreviewFetchBuffer::Append::ok)
    {
    }

    // The first took all it could; the second gets what is left, if anything.
    EXPECT_EQ (second.append (chunk.data(), chunk.size()), PreviewFetchBuffer::Append::overBudget);
    EXPECT_EQ (budget.bytesTaken(), first.getCapacity());

    // Grown by doubling, never by copying chunk by chunk: the bytes stay in order.
    const auto* bytes = static_cast<const char*> (first.getData());
    for (size_t i = 0; i < first.getSize(); i += 997)
        ASSERT_EQ (bytes[i], (char) (i % chunk.size()));
}

TEST (PreviewFetchBuffer, BodiesGrowingOnManyThreadsAtOnceKeepTheirOwnBytes)
{
    // As six preview jobs do: each thread grows bodies of its own through
    // several moves of their memory, one after another, onto addresses the
    // others' bodies may just have left. Each keeps exactly its own bytes,
    // and the shared budget gets every byte back.
    constexpr int threads = 6, rounds = 12;
    constexpr size_t chunkBytes = size_t (48) << 10, bodyBytes = size_t (3) << 20;
    PreviewFetchBudget budget (size_t (64) << 20);
    std::atomic<int> wrongBodies { 0 };

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t] {
            std::vector<unsigned char> chunk (chunkBytes);
            for (int round = 0; round < rounds; ++round)
            {
                const auto seed = (unsigned) (t * rounds + round);
                PreviewFetchBuffer body (budget, bodyBytes);

                for (size_t at = 0; at < bodyBytes; at += chunkBytes)
                {
                    for (size_t i = 0; i < chunkBytes; ++i)
                        chunk[i] = (unsigned char) ((at + i) * 31u + seed);

                    if (body.append (chunk.data(), chunkBytes) != PreviewFetchBuffer::Append::ok)
                    {
                        ++wrongBodies;
                        return;
                    }
                }

                const auto* bytes = static_cast<const unsigned char*> (body.getData());
                for (size_t i = 0; i < body.getSize(); ++i)
                    if (bytes[i] != (unsigned char) (i * 31u + seed))
                    {
                        ++wrongBodies;
                        break;
                    }
            }
        });

    for (auto& worker : workers)
        worker.join();

    EXPECT_EQ (wrongBodies.load(), 0);
    EXPECT_EQ (budget.bytesTaken(), 0u);
}

TEST (PreviewFetchBuffer, WhenADoublingDoesNotFitTheBodyTakesWhatIsLeftAtOnce)
{
    // Growing by each chunk instead would copy or remap the whole body per chunk.
    PreviewFetchBudget budget (size_t (3) << 20);
    PreviewFetchBuffer body (budget, size_t (64) << 20);
    const std::vector<char> chunk (64 * 1024, 'x');

    while (body.getSize() <= (size_t (2) << 20))
        ASSERT_EQ (body.append (chunk.data(), chunk.size()), PreviewFetchBuffer::Append::ok);

    EXPECT_EQ (body.getCapacity(), size_t (3) << 20); // not the 4 MiB of a doubling, nor 2 MiB and a chunk
    EXPECT_EQ (budget.bytesTaken(), body.getCapacity());
}
