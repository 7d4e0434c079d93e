#pragma once

#include "engine/AudioRingBuffer.h"
#include "engine/PitchResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace plom::engine
{

/** Time stretching and pitch shifting on Rubber Band, in real time and offline.

    Real time: the audio callback pushes player blocks in with process() and
    takes stretched, pitched blocks out with pull(). Both only try the lock, so
    the audio thread never waits for another thread. Rubber Band stretches
    time by stretch x pitch at a pitch of 1, and a PitchResampler reads pitch
    frames per output frame: Rubber Band's own resampler, which allocates or
    restarts late after a reset, never runs. After every reset the engine's
    preferred start pad is pushed and its start delay dropped, so output
    frame 0 lines up with input frame 0; no block allocates, the first ones
    after a reset included. At rates the finer engine does not work at, the
    faster one runs.

    Offline: processOffline() renders a whole sound in one call on a separate
    engine, for the render of matched copies (on its own instance).

    Factors: non-positive factors are stored as 0 and never handed to the
    engine (the engine keeps the last valid ones); before every hand-over each
    factor is held within lowestFactor..highestFactor, the range the engine is
    warmed up for, and the combined factor stretch x pitch is floored at
    minimumCombinedFactor by raising the pitch handed over.

    Threads: prepare() on the message or audio-device thread while no audio
    callback runs; process(), pull(), the fills and the factor setters on the
    audio thread; reset() waits for the lock (audio thread or prepare);
    processOffline() on any non-audio thread, on an instance of its own.
*/
class TimeStretcher
{
public:
    enum class RealtimeEngine
    {
        faster, // Rubber Band R2
        finer   // Rubber Band R3, short window
    };

    static constexpr float minimumCombinedFactor = 0.0625f;
    static constexpr double lowestFactor = 0.125;
    static constexpr double highestFactor = 8.0;

    explicit TimeStretcher (RealtimeEngine realtimeEngine = RealtimeEngine::finer);
    ~TimeStretcher();

    /** Builds a new real-time engine and sizes every buffer; returns false when
        the engine cannot be made (the stretcher then outputs nothing). */
    bool prepare (double sampleRate, int numChannels, int blockSize);

    /** Output length / input length; stored as 0 when not above 0. */
    void setStretchFactor (float factor) noexcept;
    /** Frequency ratio; stored as 0 when not above 0. */
    void setPitchFactor (float factor) noexcept;
    float getStretchFactor() const noexcept { return stretchFactor; }
    float getPitchFactor() const noexcept { return pitchFactor; }

    /** Pushes a block into the input ring and runs the engine on what it can
        take. A block without channels only runs the engine. Does nothing when
        the lock is busy. Audio thread. */
    void process (const juce::AudioBuffer<float>& block);

    /** Reads numSamples frames of every channel of out from the output ring.
        Returns false, leaving out and the rings untouched, when the lock is
        busy, the engine is missing or fewer frames are ready. Audio thread. */
    bool pull (juce::AudioBuffer<float>& out, int startSample, int numSamples);

    int getInputFill() const noexcept { return inputRing.getFill(); }
    int getOutputFill() const noexcept { return outputRing.getFill(); }
    /** The most frames process() should be given at once: the prepared block
        size, or more for small blocks. */
    int getMaxInputBlock() const noexcept { return maxChunk; }
    /** Input frames the engine wants before it makes more output. */
    int getInputFramesNeeded() const noexcept;

    /** Forgets all buffered audio; waits for the lock. */
    void reset();

    /** Stretches and pitches a whole sound: output gets exactly
        ceil(length x stretch) frames, the engine's delay removed, silence where
        the engine gave nothing. Returns false when the engine cannot be made,
        or when shouldStop (optional, polled between chunks) asked to stop. */
    bool processOffline (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                         const std::function<bool()>& shouldStop = {});

    /** The engine prepare() made: the chosen one, or the faster one at rates
        the finer one does not work at (below 8 kHz, above 192 kHz). */
    RealtimeEngine getEngineInUse() const noexcept { return engineInUse; }

    /** Chooses the real-time engine; takes effect at the next prepare(). */
    void setRealtimeEngine (RealtimeEngine e) noexcept { realtimeEngine = e; }

    bool isReady() const noexcept { return engine != nullptr; }
    RealtimeEngine getRealtimeEngine() const noexcept { return realtimeEngine; }
    /** The factors the engine was last handed (after the guards and the floor). */
    double getEngineStretch() const noexcept { return handedStretch; }
    double getEnginePitch() const noexcept { return handedPitch; }
    /** Output frames dropped after the last reset: the real-time sync latency. */
    int getStartDelayFrames() const noexcept { return startDelay; }
    /** Input frames between the newest frame pushed in and the next frame
        pull() returns: the input ring, the input the engine holds and what it
        has made but not handed out (its start delay, its output, the output
        ring) at the stretch in use. Frames pushed since the last reset minus
        this is the input frame the next output frame plays, as the start
        delay dropped at reset lines output frame 0 up with input frame 0.
        Audio thread, between process() and pull(). */
    double getInputFramesAheadOfOutput() const noexcept;
    /** Input frames by which what is heard of the output leads the position
        above: the engine puts onsets early on its hop grid (see
        stretchOnsetLeadSeconds), by an amount that depends on the factors in
        use, so no zero taken once can hold it. Audio thread. */
    double getOnsetLeadInputFrames() const noexcept;
    /** Frames handed to the engine so far (start pads included). */
    juce::int64 getEngineInputFrames() const noexcept { return engineInputFrames; }
    /** How many times reset() ran; lets tests and diagnostics see resyncs. */
    int getResetCount() const noexcept { return resetCount; }
    /** The lock guarding rings and engine (held by prepare, reset and offline renders). */
    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    struct Factors
    {
        double stretch, pitch;
    };
    Factors factorsToHandOver() const noexcept;
    RealtimeEngine engineFor (double rate) const noexcept;
    void handOverFactors();
    void startEngine();
    void runEngine();
    void collectOutput();
    void clearBuffersAndEngine();

    RealtimeEngine realtimeEngine;
    RealtimeEngine engineInUse = realtimeEngine;
    std::unique_ptr<RubberBand::RubberBandStretcher> engine;
    PitchResampler pitchResampler;
    AudioRingBuffer inputRing;
    AudioRingBuffer outputRing;
    juce::AudioBuffer<float> inputBlock;
    juce::AudioBuffer<float> outputBlock;
    juce::AudioBuffer<float> pitchedBlock;
    int state = 0; // 0: the engine's start is due; 2: input may be fed
    juce::CriticalSection lock;
    int blockSize = 512;
    double sampleRate = 44100.0;
    float stretchFactor = 1.0f;
    float pitchFactor = 1.0f;

    int engineChannels = 2;
    int maxChunk = 512;
    double handedStretch = 1.0;
    double handedPitch = 1.0;
    int startDelay = 0;
    int framesToDrop = 0;
    juce::int64 engineInputFrames = 0;
    std::atomic<int> resetCount { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretcher)
};
} // namespace plom::engine
