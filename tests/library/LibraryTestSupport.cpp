/*
 * Helpers for the library tests: zip archives built by a Python script, patterned byte blocks,
 * whole-file writes and reads, a tree snapshot, this process's write count, and bodies run in a
 * forked child under a time or file-size limit. MakeZipWithPython copies each entry's bytes into a
 * scratch folder beside the archive and describes the entries in JSON. It then runs the script
 * with the JSON and archive paths as arguments, and the script writes the zip before patching
 * header fields as each entry asks. Both child runners set their limit between fork and body and
 * report the child's exit code.
 */
#include "library/LibraryTestSupport.h"

#include "support/TestPython.h"
#include "support/TestWaits.h"
#include <csignal>
#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plom::test
{
bool makeZipWithPython (const juce::File& archive, const std::vector<ZipEntryData>& entries)
{
    // The scratch folder is the archive's name plus ".src", placed in the same folder; it is
    // deleted at the end whether or not the script worked.
    const auto work = archive.getSiblingFile (archive.getFileName() + ".src");
    work.createDirectory();

    juce::Array<juce::var> list;
    int index = 0;

    for (const auto& e : entries)
    {
        // Data files are named by index, so hostile entry names never become paths on disk here.
        const auto data = work.getChildFile ("entry" + juce::String (index++));
        data.create();
        // An empty entry still gets a file the script can open, just with nothing written to it.
        if (e.content.getSize() > 0)
            data.replaceWithData (e.content.getData(), e.content.getSize());

        // The var takes shared ownership of the object, so no explicit delete is needed.
        auto* obj = new juce::DynamicObject();
        obj->setProperty ("name", e.name);
        obj->setProperty ("data", data.getFullPathName());
        obj->setProperty ("deflated", e.deflated);
        // A zeros value above 0 makes the script stream that many zero bytes in 1 MiB blocks
        // instead of reading the data file.
        obj->setProperty ("zeros", e.zeroBytes);
        // A size or crc of -1 leaves the headers as zipfile wrote them. A corrupt entry has up to
        // 64 bytes inverted, starting at the middle of its stored data.
        obj->setProperty ("size", e.declaredSize);
        obj->setProperty ("crc", e.declaredCrc);
        obj->setProperty ("corrupt", e.corrupt);
        list.add (juce::var (obj));
    }

    const auto layout = work.getChildFile ("layout.json");
    layout.replaceWithText (juce::JSON::toString (juce::var (list)));

    // The script patches entries in layout order, pairing each with zipfile's infolist. It reads
    // every header offset from the written bytes and advances through the central directory entry
    // by entry.
    const juce::String script =
        "import json, struct, sys, zipfile\n"
        "layout = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
        "    for e in layout:\n"
        "        info = zipfile.ZipInfo(e['name'])\n"
        "        info.compress_type = zipfile.ZIP_DEFLATED if e['deflated'] else zipfile.ZIP_STORED\n"
        "        if e['zeros'] > 0:\n"
        "            with z.open(info, 'w') as out:\n"
        "                left, block = e['zeros'], bytes(1 << 20)\n"
        "                while left > 0:\n"
        "                    out.write(block[:min(left, len(block))])\n"
        "                    left -= len(block)\n"
        "        else:\n"
        "            z.writestr(info, open(e['data'], 'rb').read())\n"
        "    infos = z.infolist()\n"
        "data = bytearray(open(sys.argv[2], 'rb').read())\n"
        "end = data.rfind(b'PK\\x05\\x06')\n"
        "central = struct.unpack_from('<I', data, end + 16)[0]\n"
        "for e, info in zip(layout, infos):\n"
        "    local = info.header_offset\n"
        "    if e['size'] >= 0:\n"
        "        struct.pack_into('<I', data, local + 22, e['size'])\n"
        "        struct.pack_into('<I', data, central + 24, e['size'])\n"
        "    if e['crc'] >= 0:\n"
        "        struct.pack_into('<I', data, local + 14, e['crc'])\n"
        "        struct.pack_into('<I', data, central + 16, e['crc'])\n"
        "    if e['corrupt']:\n"
        "        start = local + 30 + sum(struct.unpack_from('<HH', data, local + 26))\n"
        "        middle = start + info.compress_size // 2\n"
        "        for i in range(middle, min(middle + 64, start + info.compress_size)):\n"
        "            data[i] ^= 0xFF\n"
        "    central += 46 + sum(struct.unpack_from('<HHH', data, central + 28))\n"
        "open(sys.argv[2], 'wb').write(data)\n";

    juce::ChildProcess python;
    // The script runs through -c, so the layout and archive paths arrive as sys.argv[1] and
    // sys.argv[2].
    const bool started = python.start (juce::StringArray { plom::test::pythonProgram, "-c", script,
                                                           layout.getFullPathName(), archive.getFullPathName() },
                                       juce::ChildProcess::wantStdErr);
    // A script that is still running after eventWaitMs counts as a failure.
    const bool finished = started && python.waitForProcessToFinish (plom::test::eventWaitMs);
    const bool ok = finished && python.getExitCode() == 0;
    if (! ok && started) // shown in every build: a Release test run has no DBG
        std::cerr << "the archive script failed: " << python.readAllProcessOutput() << std::endl;

    work.deleteRecursively();
    // Success also requires that the archive file exists.
    return ok && archive.existsAsFile();
}

juce::MemoryBlock patternBytes (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    // A seeded juce::Random makes the same seed and size always give the same bytes, so tests can
    // rebuild expected content.
    juce::Random random (seed);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (juce::uint8) random.nextInt (256);
    return block;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    // A file that cannot be read leaves the block empty.
    file.loadFileAsData (block);
    return block;
}

juce::File writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // CreateDirectory also makes any missing ancestors, so deep paths can be written in one call.
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

std::map<juce::String, juce::int64> snapshotTree (const juce::File& folder)
{
    std::map<juce::String, juce::int64> result;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*",
                                                            juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        // Directories are recorded as -1; files are recorded by size, keyed by path relative to
        // folder.
        result[file.getRelativePathFrom (folder)] = entry.isDirectory() ? -1 : file.getSize();
    }

    return result;
}

juce::int64 bytesWrittenByThisProcess()
{
    juce::StringArray lines;
    // /proc/self/io is Linux-only; when the file or its wchar line is missing, the function
    // returns -1.
    lines.addLines (juce::File ("/proc/self/io").loadFileAsString());

    for (auto& line : lines)
        if (line.startsWith ("wchar:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return -1;
}

namespace
{
/** Runs body in a forked child after prepareChild; its exit code, or -1 when
    it did not exit normally. */
int runInChild (const std::function<void()>& prepareChild, const std::function<int()>& body)
{
    // After fork, the child runs prepareChild and then the body. _exit skips atexit handlers and
    // static destructors in the copied test process.
    const auto pid = fork();

    if (pid == 0)
    {
        prepareChild();
        _exit (body());
    }

    // A failed fork is reported the same way as a child that did not exit normally.
    if (pid < 0)
        return -1;

    int status = 0;
    waitpid (pid, &status, 0);
    // A child ended by a signal, such as the alarm or an uncaught crash, gives -1.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace

int runWithTimeLimit (int seconds, const std::function<int()>& body)
{
    // The alarm's default action ends the child.
    const auto limitTime = [seconds] {
        // Alarm (0) would set no alarm, so a limit below one second leaves the child without a
        // time limit.
        alarm ((unsigned) seconds);
    };
    return runInChild (limitTime, body);
}

int runWithFileSizeLimit (juce::int64 maxFileBytes, const std::function<int()>& body)
{
    const auto limitFileSize = [maxFileBytes] {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // child.
        std::signal (SIGXFSZ, SIG_IGN);
        // The soft and hard limits are the same, so the child cannot raise its own limit again.
        rlimit limit { (rlim_t) maxFileBytes, (rlim_t) maxFileBytes };
        setrlimit (RLIMIT_FSIZE, &limit);
    };
    return runInChild (limitFileSize, body);
}
} // namespace plom::test
