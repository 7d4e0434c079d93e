#include "library/LibraryTestSupport.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plom::test
{
bool makeZipWithPython (const juce::File& archive, const std::vector<ZipEntryData>& entries)
{
    const auto work = archive.getSiblingFile (archive.getFileName() + ".src");
    work.createDirectory();

    juce::Array<juce::var> list;
    int index = 0;

    for (const auto& e : entries)
    {
        const auto data = work.getChildFile ("entry" + juce::String (index++));
        data.create();
        if (e.content.getSize() > 0)
            data.replaceWithData (e.content.getData(), e.content.getSize());

        auto* obj = new juce::DynamicObject();
        obj->setProperty ("name", e.name);
        obj->setProperty ("data", data.getFullPathName());
        obj->setProperty ("deflated", e.deflated);
        list.add (juce::var (obj));
    }

    const auto layout = work.getChildFile ("layout.json");
    layout.replaceWithText (juce::JSON::toString (juce::var (list)));

    const juce::String script =
        "import json, sys, zipfile\n"
        "layout = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
        "    for e in layout:\n"
        "        info = zipfile.ZipInfo(e['name'])\n"
        "        info.compress_type = zipfile.ZIP_DEFLATED if e['deflated'] else zipfile.ZIP_STORED\n"
        "        z.writestr(info, open(e['data'], 'rb').read())\n";

    juce::ChildProcess python;
    const bool started = python.start (juce::StringArray { "python3", "-c", script,
                                                           layout.getFullPathName(), archive.getFullPathName() },
                                       juce::ChildProcess::wantStdErr);
    const bool finished = started && python.waitForProcessToFinish (30000);
    const bool ok = finished && python.getExitCode() == 0;
    if (! ok && started)
        DBG (python.readAllProcessOutput());

    work.deleteRecursively();
    return ok && archive.existsAsFile();
}

juce::MemoryBlock patternBytes (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (juce::uint8) random.nextInt (256);
    return block;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

juce::File writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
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
        result[file.getRelativePathFrom (folder)] = entry.isDirectory() ? -1 : file.getSize();
    }

    return result;
}

int runWithFileSizeLimit (juce::int64 maxFileBytes, const std::function<int()>& body)
{
    const auto pid = fork();

    if (pid == 0)
    {
        std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit { (rlim_t) maxFileBytes, (rlim_t) maxFileBytes };
        setrlimit (RLIMIT_FSIZE, &limit);
        _exit (body());
    }

    if (pid < 0)
        return -1;

    int status = 0;
    waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace plom::test
