#pragma once

// Memory of a process as the kernel accounts it: resident (RSS) and
// proportional (PSS). RSS counts a page shared by several processes (WebKit's
// libraries, mapped by the helper and each of its processes) in every one of
// them; PSS splits it between them, so PSS figures add up.

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace plom::bench
{
struct ProcessMemory
{
    double rssMiB = 0.0;
    double pssMiB = 0.0;

    ProcessMemory& operator+= (const ProcessMemory& other)
    {
        rssMiB += other.rssMiB;
        pssMiB += other.pssMiB;
        return *this;
    }
};

/** From /proc/<pid>/smaps_rollup; zero for a process that is gone. */
inline ProcessMemory memoryOf (int pid)
{
    ProcessMemory memory;
    const auto rollup = juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString();
    for (auto& line : juce::StringArray::fromLines (rollup))
    {
        const auto mib = line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
        if (line.startsWith ("Rss:"))
            memory.rssMiB = mib;
        else if (line.startsWith ("Pss:"))
            memory.pssMiB = mib;
    }
    return memory;
}

/** This process. */
inline ProcessMemory memoryOfThisProcess()
{
    return memoryOf ((int) getpid());
}

/** A process and its direct children (the helper with WebKit's processes). */
inline ProcessMemory memoryWithChildren (int pid)
{
    auto total = memoryOf (pid);
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // /proc/<pid>/stat: "pid (name) state ppid ...", the name may hold spaces.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        if (afterName.upToFirstOccurrenceOf (" ", false, false).isNotEmpty() && afterName.fromFirstOccurrenceOf (" ", false, false).getIntValue() == pid)
            total += memoryOf (entry.getFile().getFileName().getIntValue());
    }
    return total;
}
} // namespace plom::bench
