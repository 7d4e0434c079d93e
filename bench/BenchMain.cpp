#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Benchmarks run on a scratch HOME, so they never touch the user's settings.
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plom-bench-home");
    home.deleteRecursively();
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
