/*
 * Reads a file's modification time with nanosecond resolution through stat, giving 0 for an empty
 * path or a failed stat.
 */
#include "platform/FileStamp.h"

#include <sys/stat.h>

namespace plom::platform
{
juce::int64 modificationStamp (const juce::File& file)
{
    struct stat info
    {};

    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;

    return (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
}
} // namespace plom::platform
