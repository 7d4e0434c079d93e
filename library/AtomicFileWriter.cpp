#include "library/AtomicFileWriter.h"

#include <cstdio>

namespace plom::library
{
namespace
{
constexpr const char* partMarker = ".part-";
}

AtomicFileWriter::AtomicFileWriter (const juce::File& targetFile, size_t bufferSize)
    : target (targetFile)
{
    if (target == juce::File())
        return;

    temporary = target.getSiblingFile (target.getFileName() + partMarker
                                       + juce::Uuid().toString().substring (0, 12));

    auto out = std::make_unique<juce::FileOutputStream> (temporary, bufferSize);

    if (out->openedOk())
        stream = std::move (out);
    else
        temporary.deleteFile();
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (! finished)
        abort();
}

bool AtomicFileWriter::write (const void* data, size_t numBytes)
{
    if (stream == nullptr || failed)
        return false;

    if (numBytes == 0)
        return true;

    if (! stream->write (data, numBytes) || stream->getStatus().failed())
    {
        failed = true;
        return false;
    }

    bytesWritten += (juce::int64) numBytes;
    return true;
}

bool AtomicFileWriter::writeFromStream (juce::InputStream& source, juce::int64 expectedBytes,
                                        const std::function<bool()>& shouldStop)
{
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        if (shouldStop && shouldStop())
            return false;

        const auto numRead = source.read (buffer.get(), 65536);

        if (numRead < 0)
            return false;

        if (numRead == 0)
            break;

        if (! write (buffer.get(), (size_t) numRead))
            return false;
    }

    return expectedBytes < 0 || bytesWritten == expectedBytes;
}

bool AtomicFileWriter::commit()
{
    if (stream == nullptr || failed || finished)
    {
        abort();
        return false;
    }

    stream->flush();
    const bool streamOk = stream->getStatus().wasOk();
    stream.reset();

    if (! streamOk || temporary.getSize() != bytesWritten
        || std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        abort();
        return false;
    }

    finished = true;
    return true;
}

void AtomicFileWriter::abort()
{
    stream.reset();
    if (temporary != juce::File())
        temporary.deleteFile();
    finished = true;
}

bool AtomicFileWriter::isTemporaryName (const juce::String& fileName)
{
    return fileName.contains (partMarker);
}
} // namespace plom::library
