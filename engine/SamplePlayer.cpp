/*
 * Plays a copy of one sound from memory through a non-looping MemoryAudioSource, whose read
 * position is the play position. Each block, renderNextBlock takes one of three paths: chunks read
 * and flipped for reverse, reads that jump back to the loop start when looping, or a plain read.
 * currentBounds turns the loop seconds into sample bounds and a fade length. A linear gain ramp
 * runs across every rendered block, so start and stop fade instead of clicking, and rendering goes
 * on after a stop until the ramp reaches zero.
 */
#include "engine/SamplePlayer.h"

#include <cmath>

namespace plom::engine
{

SamplePlayer::SamplePlayer (const juce::AudioBuffer<float>& sound, double rate)
    : buffer (sound),
      sampleRate (rate),
      loopEnd (rate > 0.0 ? sound.getNumSamples() / rate : 0.0)
{
    jassert (sound.getNumSamples() > 0 && rate > 0.0);
    // The source reads the member buffer in place, so buffer must live as long as source does;
    // false, false means no second copy and no looping inside the source.
    source = std::make_unique<juce::MemoryAudioSource> (buffer, false, false);
    // A 20 ms ramp, for example 960 samples at 48 kHz.
    gain.reset ((int) std::floor (sampleRate * 0.02));
    gain.setCurrentAndTargetValue (1.0f);
}

SamplePlayer::~SamplePlayer() = default;

double SamplePlayer::getLengthSeconds() const noexcept
{
    return buffer.getNumSamples() / sampleRate;
}

juce::int64 SamplePlayer::getPositionSamples() const noexcept
{
    return source->getNextReadPosition();
}

double SamplePlayer::getPositionSeconds() const noexcept
{
    return (double) getPositionSamples() / sampleRate;
}

double SamplePlayer::getPositionNormalised() const noexcept
{
    return (double) getPositionSamples() / (double) buffer.getNumSamples();
}

void SamplePlayer::start()
{
    playing = true;

    // Resuming mid-sound ramps up from the current gain.
    if (getPositionSamples() != 0)
        gain.setTargetValue (volume);
    else
        gain.setCurrentAndTargetValue (volume); // the sound's own onset: no ramp
}

void SamplePlayer::stop()
{
    playing = false;
    // playing goes false at once, but renderNextBlock keeps rendering while the gain ramps to
    // zero, so the fade-out is heard.
    gain.setTargetValue (0.0f);
}

void SamplePlayer::setVolume (float newVolume)
{
    volume = juce::jmax (newVolume, 0.0f);

    // A stopped player keeps its gain at zero; the new volume applies on the next start.
    if (playing)
        gain.setTargetValue (volume);
}

void SamplePlayer::setPositionSeconds (double seconds)
{
    if (! std::isfinite (seconds))
        return; // no place to go: the player stays where it is

    source->setNextReadPosition (wrappedSamples (juce::jmax (seconds, 0.0)));
}

juce::int64 SamplePlayer::wrappedSamples (double seconds) const noexcept
{
    // Wrapped in floating point: a far seek rounded to an integer first would
    // overflow it. fmod of a whole number by the length is exact.
    const auto length = (double) buffer.getNumSamples();
    // Example: a 10 s sound at 48 kHz is 480000 samples; a seek to 25 s gives 1200000, which wraps
    // to 240000 (5 s).
    auto samples = std::round (seconds * sampleRate);

    // The product overflowed to infinity, so the seconds are wrapped by the length before they are
    // scaled.
    if (! std::isfinite (samples))
        samples = std::round (std::fmod (seconds, getLengthSeconds()) * sampleRate);

    return (juce::int64) juce::jlimit (0.0, length - 1.0, std::fmod (samples, length));
}

void SamplePlayer::seekInLoop (double seconds)
{
    const auto loopLength = loopEnd - loopStart;

    if (loopLength <= 0.0)
        return;

    const auto r = std::fmod (seconds, loopLength);
    // Example: loop 2 to 6 s and 5 s asked gives r = 1, so 3 s forwards or 5 s reversed.
    setPositionSeconds (reverse ? loopEnd - r : loopStart + r);
}

void SamplePlayer::setLoopRange (double start, double end)
{
    if (! std::isfinite (start) || ! std::isfinite (end))
        return;

    // The loop lies within the sound: its bounds become sample indices.
    const auto length = getLengthSeconds();
    start = juce::jlimit (0.0, length, start);
    end = juce::jlimit (0.0, length, end);

    // Example on a 5 s sound: (8, 3) is clamped to (5, 3) and swapped to (3, 5).
    if (start > end)
        std::swap (start, end);

    if (juce::approximatelyEqual (start, end))
        return;

    loopStart = start;
    loopEnd = end;
}

SamplePlayer::Bounds SamplePlayer::currentBounds() const noexcept
{
    // lastLoop is the index just below the loop end; the fade is about 10 ms of samples, rounded
    // up.
    return { (int) std::floor (sampleRate * loopStart),
             (int) std::floor (sampleRate * loopEnd) - 1,
             (int) std::ceil ((float) sampleRate * 0.010000001f) };
}

void SamplePlayer::read (juce::AudioBuffer<float>& out, int offset, int count)
{
    if (count > 0)
        source->getNextAudioBlock (juce::AudioSourceChannelInfo (&out, offset, count));
}

void SamplePlayer::applyBoundFade (juce::AudioBuffer<float>& out, int offset, int count, int firstSourcePos, const Bounds& b)
{
    if (b.fade <= 0)
        return;

    for (int j = 0; j < count; ++j)
    {
        const auto p = firstSourcePos + j;
        // Gain rises linearly with the distance to the nearer loop bound: 0 at a bound, and 0.25
        // at 120 samples when fade is 480.
        const auto distance = juce::jmin (std::abs (b.lastLoop - p), std::abs (p - b.loopStart));

        if (distance >= b.fade)
            continue;

        const auto g = (float) distance / (float) b.fade;

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            out.getWritePointer (ch)[offset + j] *= g;
    }
}

int SamplePlayer::renderReverse (juce::AudioBuffer<float>& out, const Bounds& b)
{
    const auto n = out.getNumSamples();
    auto h = n;

    while (h > 0)
    {
        const auto pos = (int) getPositionSamples();
        // A position below the loop start plays down to the sound's start instead.
        const auto lower = pos >= b.loopStart ? b.loopStart : 0;
        auto start = juce::jmax (lower, pos - h);
        auto count = pos - start;

        if (count == 0)
        {
            // At the lower bound: wrap to the loop end (reverse always loops).
            count = juce::jmin (h, b.lastLoop - b.loopStart);
            // The wrap takes the chunk that ends at the last loop sample, so it plays backwards
            // from there.
            start = b.lastLoop - count;

            if (count <= 0)
                break;
        }

        const auto offset = n - h;
        // Each chunk is read forwards from start to the current position and then flipped in
        // place. Example: n 512, position 1000, loop start 800 gives start 800 and count 200, and
        // 312 samples are still to fill.
        source->setNextReadPosition (start);
        read (out, offset, count);
        applyBoundFade (out, offset, count, start, b);

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            auto* data = out.getWritePointer (ch, offset);
            std::reverse (data, data + count);
        }

        // The read moved the position forwards, so it is set back to the chunk's start, ready for
        // the next reversed chunk.
        source->setNextReadPosition (start);
        h -= count;
    }

    return n - h;
}

void SamplePlayer::renderLooping (juce::AudioBuffer<float>& out, const Bounds& b)
{
    const auto n = out.getNumSamples();
    int offset = 0;
    bool wrapped = false;

    while (offset < n)
    {
        const auto remaining = n - offset;
        const auto pos = (int) getPositionSamples();

        // The rest of the block fits before the last loop sample. After a wrap, it fades in from
        // silence.
        if (pos + remaining < b.lastLoop)
        {
            read (out, offset, remaining);

            if (wrapped)
                out.applyGainRamp (offset, juce::jmin (b.fade, remaining), 0.0f, juce::jmin (b.fade, remaining) / (float) b.fade);
            else
                applyBoundFade (out, offset, remaining, pos, b);

            return;
        }

        // Reads up to the loop's last sample, then ramps the last m of them down to 0. Example: k
        // 200 with fade 480 ramps from about 0.417 to 0.
        const auto k = juce::jmax (b.lastLoop - pos, 0);
        read (out, offset, k);

        if (wrapped && k > 0)
        {
            const auto q = juce::jmin (b.fade, k);
            out.applyGainRamp (offset, q, 0.0f, q / (float) b.fade);
        }

        if (k > 0)
        {
            const auto m = juce::jmin (k, b.fade);
            out.applyGainRamp (offset + k - m, m, m / (float) b.fade, 0.0f);
        }

        source->setNextReadPosition (b.loopStart);
        offset += k;

        if (b.lastLoop <= b.loopStart)
        {
            // A loop shorter than one sample cannot be played: the rest stays silent.
            out.clear (offset, n - offset);
            return;
        }

        wrapped = true; // a loop shorter than the block goes round again
    }
}

void SamplePlayer::renderNextBlock (juce::AudioBuffer<float>& out)
{
    const auto n = out.getNumSamples();

    if (n <= 0)
        return;

    // Stopped, with the fade-out already finished.
    if (source == nullptr || (! playing && ! gain.isSmoothing()))
    {
        out.clear(); // silent: nothing stale may reach the stretcher
        return;
    }

    const auto b = currentBounds();
    auto written = n;

    if (reverse)
        written = renderReverse (out, b);
    else if (looping)
        renderLooping (out, b);
    else
        read (out, 0, n); // past the end the source delivers silence

    if (written < n)
    {
        // A reversed loop shorter than one sample cannot be played: the block
        // is silent and the volume ramp waits.
        out.clear();
        return;
    }
    else
    {
        const auto g0 = gain.getCurrentValue();
        // The ramp advances by the block length, so each block continues from the previous block's
        // gain.
        const auto g1 = gain.skip (n);
        out.applyGainRamp (0, n, g0, g1);
    }

    // The source fills only the channels it has; a mono sound plays on all.
    if (buffer.getNumChannels() == 1)
        for (int ch = 1; ch < out.getNumChannels(); ++ch)
            out.copyFrom (ch, 0, out, 0, 0, n);
}
} // namespace plom::engine
