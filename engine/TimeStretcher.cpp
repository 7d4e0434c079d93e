#include "engine/TimeStretcher.h"

#include "engine/StretchOnsetLead.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <iostream>

namespace plom::engine
{

namespace
{
using RB = RubberBand::RubberBandStretcher;

// The real-time engine only stretches time (its pitch stays at 1, so its own
// resampler never runs): that resampler allocates on the first block after
// every reset, or, once it has met two ratios, restarts from the last
// stream's buffer, late by up to half its filter. The pitch step is ours.
RB::Options realtimeOptions (TimeStretcher::RealtimeEngine engine)
{
    const RB::Options common = RB::OptionProcessRealTime | RB::OptionThreadingNever;

    if (engine == TimeStretcher::RealtimeEngine::finer)
        return common | RB::OptionEngineFiner | RB::OptionWindowShort;

    return common | RB::OptionEngineFaster;
}

/** Passes the engine's messages to stderr as its default logger does, except
    while the engine is warmed up off the audio thread: there its notes that
    it sizes buffers are what the warm-up is for. */
class EngineLogger : public RB::Logger
{
public:
    void log (const char* message) override
    {
        if (! quiet)
            std::cerr << "RubberBand: " << message << "\n";
    }

    void log (const char* message, double a) override
    {
        if (! quiet)
            std::cerr << "RubberBand: " << message << ": " << a << "\n";
    }

    void log (const char* message, double a, double b) override
    {
        if (! quiet)
            std::cerr << "RubberBand: " << message << ": (" << a << ", " << b << ")\n";
    }

    std::atomic<bool> quiet { false };
};

constexpr RB::Options offlineOptions = RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionThreadingNever;

// The rates the finer engine (R3) works at; outside them the faster one (R2) runs.
constexpr double finerLowestRate = 8000.0, finerHighestRate = 192000.0;

// The fewest frames handed to the engine per call, whatever the host block:
// a frame at a time would take thousands of calls to fill its window.
constexpr int minimumChunk = 1024;

// Frames retrieved from the engine per call, and the offline feed size.
constexpr int retrieveChunk = 4096;
constexpr int offlineChunk = 8192;

// Time ratios (stretch x pitch) the engine is run at once after creation: the
// engine sizes its buffers on a ratio change, so meeting the extremes off the
// audio thread keeps later changes within them from allocating.
constexpr double lo = TimeStretcher::lowestFactor, hi = TimeStretcher::highestFactor;
constexpr double warmUpRatios[] = { hi * hi, hi* lo, TimeStretcher::minimumCombinedFactor, 1.0 };

// Bounds the engine loop of one process() call; each pass either feeds input
// or drains output, so a call ends even if the engine stops cooperating.
constexpr int maxEnginePasses = 64;
} // namespace

TimeStretcher::TimeStretcher (RealtimeEngine e)
    : realtimeEngine (e)
{}

TimeStretcher::~TimeStretcher() = default;

bool TimeStretcher::prepare (double newSampleRate, int numChannels, int newBlockSize)
{
    const auto channels = juce::jlimit (1, AudioRingBuffer::numChannels, numChannels);
    const auto block = juce::jmax (1, newBlockSize);
    const auto chunk = juce::jmax (block, minimumChunk);
    const auto rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    // Built before the lock: the audio thread only ever tries it.
    std::unique_ptr<RB> newEngine;

    try
    {
        auto logger = std::make_shared<EngineLogger>();
        newEngine = std::make_unique<RB> ((size_t) rate, (size_t) channels, logger, realtimeOptions (engineFor (rate)), 1.0, 1.0);
        newEngine->setMaxProcessSize ((size_t) chunk);

        juce::AudioBuffer<float> silence (channels, block);
        silence.clear();

        logger->quiet = true;

        for (const auto r : warmUpRatios)
        {
            newEngine->setTimeRatio (r);
            newEngine->process (silence.getArrayOfReadPointers(), (size_t) block, false);
        }

        newEngine->reset();
        logger->quiet = false;
    }
    catch (...)
    {
        newEngine.reset();
    }

    {
        const juce::ScopedLock sl (lock);
        engine = std::move (newEngine);
        engineInUse = engineFor (rate);
        sampleRate = rate;
        blockSize = block;
        engineChannels = channels;
        maxChunk = chunk;
        handedStretch = handedPitch = 1.0;

        // The input ring holds what the engine asks for plus one more block;
        // the output ring one retrieve burst on top of a few host blocks.
        const auto pad = engine != nullptr ? (int) engine->getPreferredStartPad() : 0;
        inputRing.setSize (2 * (maxChunk + block), 0.0f);
        outputRing.setSize (juce::jmax (4 * block + 2 * retrieveChunk, 2 * (pad + block)), 0.0f);
        inputBlock.setSize (channels, maxChunk, false, true, false);
        outputBlock.setSize (channels, retrieveChunk, false, true, false);
        pitchedBlock.setSize (channels, retrieveChunk, false, true, false);
        pitchResampler.prepare (channels, 2 * retrieveChunk);
    }

    reset();
    return engine != nullptr;
}

void TimeStretcher::setStretchFactor (float factor) noexcept
{
    stretchFactor = factor > 0.0f && std::isfinite (factor) ? factor : 0.0f;
}

void TimeStretcher::setPitchFactor (float factor) noexcept
{
    pitchFactor = factor > 0.0f && std::isfinite (factor) ? factor : 0.0f;
}

TimeStretcher::Factors TimeStretcher::factorsToHandOver() const noexcept
{
    // A stored 0 is never handed over: the engine keeps the last valid factor.
    // Factors beyond the warmed-up range would let the engine allocate, crawl
    // or divide by zero, so they are held at its edges.
    const double s = stretchFactor > 0.0f ? juce::jlimit (lowestFactor, highestFactor, (double) stretchFactor) : handedStretch;
    double p = pitchFactor > 0.0f ? juce::jlimit (lowestFactor, highestFactor, (double) pitchFactor) : handedPitch;

    if (s * p < minimumCombinedFactor)
        p = minimumCombinedFactor / s;

    return { s, p };
}

TimeStretcher::RealtimeEngine TimeStretcher::engineFor (double rate) const noexcept
{
    const bool finerWorksHere = rate >= finerLowestRate && rate <= finerHighestRate;
    return finerWorksHere ? realtimeEngine : RealtimeEngine::faster;
}

void TimeStretcher::handOverFactors()
{
    const auto f = factorsToHandOver();

    // The engine stretches by stretch x pitch; the pitch step then reads
    // pitch frames per output frame, which leaves the stretch and moves the pitch.
    if (f.stretch != handedStretch || f.pitch != handedPitch)
    {
        engine->setTimeRatio (f.stretch * f.pitch);
        handedStretch = f.stretch;
        handedPitch = f.pitch;
    }
}

int TimeStretcher::getInputFramesNeeded() const noexcept
{
    if (engine == nullptr)
        return 0;

    if (state == 0)
        return 1; // any input starts the engine

    return juce::jlimit (0, maxChunk, (int) engine->getSamplesRequired());
}

double TimeStretcher::getInputFramesAheadOfOutput() const noexcept
{
    if (engine == nullptr || state == 0)
        return inputRing.getFill(); // nothing in the engine yet

    // The engine's window is twice its start pad; it holds what it still
    // lacks of a window short of that. With output waiting it reports no
    // need: its held input is then taken as a whole window.
    const auto pad = (double) engine->getPreferredStartPad();
    const auto available = juce::jmax (0, engine->available());
    const auto held = 2.0 * pad - (available > 0 ? 0.0 : (double) engine->getSamplesRequired());
    // The engine's output and what the pitch step holds of it run at the
    // engine's ratio; the pitch step's output at the stretch alone.
    const auto engineRatio = handedStretch * handedPitch;
    const auto beforePitchStep = available + pitchResampler.getFramesAhead();
    const auto afterPitchStep = (double) startDelay + outputRing.getFill();
    return inputRing.getFill() + (held - pad) + beforePitchStep / engineRatio + afterPitchStep / handedStretch;
}

double TimeStretcher::getOnsetLeadInputFrames() const noexcept
{
    if (engine == nullptr)
        return 0.0;

    // Held well inside the steering's resync threshold, whatever the ratio.
    constexpr double mostSeconds = 0.01;
    const auto engineRatio = handedStretch * handedPitch;
    const auto lead = stretchOnsetLeadSeconds (engineInUse == RealtimeEngine::finer, sampleRate, engineRatio) / engineRatio;
    return juce::jlimit (-mostSeconds, mostSeconds, lead) * sampleRate;
}

void TimeStretcher::startEngine()
{
    handOverFactors();

    // The pad fills the engine's window with silence before the first real
    // frame; the matching start delay is dropped from the output.
    auto pad = (int) engine->getPreferredStartPad();
    inputBlock.clear();

    while (pad > 0)
    {
        const auto n = juce::jmin (pad, maxChunk);
        engine->process (inputBlock.getArrayOfReadPointers(), (size_t) n, false);
        engineInputFrames += n;
        pad -= n;
        collectOutput();
    }

    // The engine's own delay, at its pitch of 1, is in frames before the
    // pitch step; dropped there, the pitch step's frame 0 is input frame 0.
    framesToDrop += (int) engine->getStartDelay();
    startDelay = (int) std::ceil (engine->getStartDelay() / handedPitch);
    state = 2;
}

void TimeStretcher::collectOutput()
{
    for (int pass = 0; pass < maxEnginePasses; ++pass)
    {
        // What the pitch step can make now goes out first, so its store has room.
        const auto room = juce::jmin (outputRing.getFreeSpace(), retrieveChunk);
        const auto made = pitchResampler.render (pitchedBlock.getArrayOfWritePointers(), room, handedPitch);

        for (int ch = 0; ch < AudioRingBuffer::numChannels; ++ch)
            outputRing.write (ch, pitchedBlock.getReadPointer (juce::jmin (ch, engineChannels - 1)), made);

        const auto available = engine->available();

        if (available <= 0)
            return;

        auto n = juce::jmin (available, retrieveChunk);

        if (framesToDrop > 0)
        {
            n = juce::jmin (n, framesToDrop);
            framesToDrop -= (int) engine->retrieve (outputBlock.getArrayOfWritePointers(), (size_t) n);
            continue;
        }

        n = juce::jmin (n, pitchResampler.getFreeSpace());

        if (n <= 0)
        {
            if (made == 0)
                return; // the rest waits inside the engine
            continue;
        }

        const auto got = (int) engine->retrieve (outputBlock.getArrayOfWritePointers(), (size_t) n);
        pitchResampler.write (outputBlock.getArrayOfReadPointers(), got);
    }
}

void TimeStretcher::runEngine()
{
    collectOutput();

    for (int pass = 0; pass < maxEnginePasses; ++pass)
    {
        // Feed only while everything the engine made fits in the output ring,
        // so the engine's own buffers never have to grow.
        if (engine->available() > 0 || inputRing.getFill() == 0)
            return;

        if (state == 0)
            startEngine();

        const auto wanted = (int) engine->getSamplesRequired();
        const auto n = juce::jmin (juce::jmax (wanted, 1), maxChunk, inputRing.getFill());

        for (int ch = 0; ch < engineChannels; ++ch)
            inputRing.read (ch, inputBlock.getWritePointer (ch), n, n);

        for (int ch = engineChannels; ch < AudioRingBuffer::numChannels; ++ch)
            inputRing.read (ch, nullptr, 0, n);

        handOverFactors();
        engine->process (inputBlock.getArrayOfReadPointers(), (size_t) n, false);
        engineInputFrames += n;

        // Once new output is out, the caller decides whether it needs more:
        // feeding on would only make work this block does not need.
        const auto before = outputRing.getFill();
        collectOutput();

        if (outputRing.getFill() > before)
            return;
    }
}

void TimeStretcher::process (const juce::AudioBuffer<float>& block)
{
    const juce::ScopedTryLock sl (lock);

    if (! sl.isLocked() || engine == nullptr)
        return;

    if (block.getNumChannels() > 0 && block.getNumSamples() > 0)
    {
        const auto n = juce::jmin (block.getNumSamples(), inputRing.getFreeSpace());

        for (int ch = 0; ch < AudioRingBuffer::numChannels; ++ch)
            inputRing.write (ch, block.getReadPointer (juce::jmin (ch, block.getNumChannels() - 1)), n);
    }

    runEngine();
}

bool TimeStretcher::pull (juce::AudioBuffer<float>& out, int startSample, int numSamples)
{
    const juce::ScopedTryLock sl (lock);

    if (! sl.isLocked() || engine == nullptr || numSamples <= 0 || outputRing.getFill() < numSamples)
        return false;

    for (int ch = 0; ch < AudioRingBuffer::numChannels; ++ch)
    {
        float* dest = ch < out.getNumChannels() ? out.getWritePointer (ch, startSample) : nullptr;
        outputRing.read (ch, dest, dest != nullptr ? numSamples : 0, numSamples);
    }

    for (int ch = AudioRingBuffer::numChannels; ch < out.getNumChannels(); ++ch)
        out.clear (ch, startSample, numSamples);

    return true;
}

void TimeStretcher::clearBuffersAndEngine()
{
    inputRing.clear();
    outputRing.clear();
    inputBlock.clear();
    outputBlock.clear();
    pitchResampler.reset();

    if (engine != nullptr)
        engine->reset();

    state = 0;
    framesToDrop = 0;
}

void TimeStretcher::reset()
{
    const juce::ScopedLock sl (lock);
    clearBuffersAndEngine();
    ++resetCount;
}

bool TimeStretcher::processOffline (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                    const std::function<bool()>& shouldStop)
{
    const juce::ScopedLock sl (lock);
    clearBuffersAndEngine();

    const auto f = factorsToHandOver();
    const auto channels = juce::jmin (input.getNumChannels(), AudioRingBuffer::numChannels);
    const auto length = input.getNumSamples();
    const auto expected = (int) std::ceil ((float) length * (float) f.stretch);

    output.setSize (juce::jmax (channels, 1), juce::jmax (expected, 0), false, true, false);
    output.clear();

    if (channels == 0 || length == 0 || expected <= 0)
        return true;

    std::unique_ptr<RB> offline;

    try
    {
        offline = std::make_unique<RB> ((size_t) sampleRate, (size_t) channels, offlineOptions, f.stretch, f.pitch);
        offline->setExpectedInputDuration ((size_t) length);
        offline->setMaxProcessSize ((size_t) offlineChunk);
    }
    catch (...)
    {
        return false;
    }

    const float* in[AudioRingBuffer::numChannels] {};
    float* out[AudioRingBuffer::numChannels] {};
    juce::AudioBuffer<float> discard (channels, retrieveChunk);
    int written = 0;

    auto drain = [&] {
        for (;;)
        {
            const auto available = offline->available();

            if (available <= 0)
                return;

            // Writes never pass the expected length; any surplus is dropped.
            const auto room = expected - written;
            const auto n = juce::jmin (available, room > 0 ? room : retrieveChunk);

            for (int ch = 0; ch < channels; ++ch)
                out[ch] = room > 0 ? output.getWritePointer (ch, written) : discard.getWritePointer (ch);

            const auto got = (int) offline->retrieve (out, (size_t) n);

            if (got <= 0)
                return;

            if (room > 0)
                written += got;
        }
    };

    for (int pass = 0; pass < 2; ++pass)
    {
        for (int pos = 0; pos < length; pos += offlineChunk)
        {
            if (shouldStop && shouldStop())
                return false;

            const auto n = juce::jmin (offlineChunk, length - pos);
            const bool final = pos + n >= length;

            for (int ch = 0; ch < channels; ++ch)
                in[ch] = input.getReadPointer (ch, pos);

            if (pass == 0)
            {
                offline->study (in, (size_t) n, final);
            }
            else
            {
                offline->process (in, (size_t) n, final);
                drain();
            }
        }
    }

    drain(); // what the final block left in the engine
    return true;
}
} // namespace plom::engine
