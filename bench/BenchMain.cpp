#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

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

    {
        // JUCE stays up for the whole run and is shut down here, before any
        // static is destroyed: the message manager, the timer thread and the
        // other DeletedAtShutdown singletons must not outlive main. The
        // benchmarks' own initialisers only count up and down inside it.
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
    }

    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
