// The page's playback and sound-setting requests. Message thread.

#include "webui/WebMessageHandler.h"

#include "framework/SharedConstants.h"
#include "webui/KeyAndTimeText.h"
#include "webui/NumberText.h"
#include "webui/PageParameterIds.h"
#include "webui/PagePayload.h"

#include <algorithm>
#include <limits>

namespace plom::webui
{
namespace
{
// Shared error texts, sent to the page through reportError when a sound tempo or a loop point is
// refused.
const std::string soundTempoOutOfRange ("Sound tempo out of range");
const std::string loopPointOutOfRange ("Loop point out of range");

/** Key texts hold ASCII letters, digits and "#" only; "-1" is the page's "no key". */
bool isAcceptableKeyText (const std::string& key)
{
    // "-1" is let through before the character check, since "-" is not among the allowed
    // characters.
    if (key == "-1")
        return true;

    // An empty text passes too, as all_of holds over no characters. Any byte at or above 0x80
    // fails, so non-ASCII letters are refused.
    return std::all_of (key.begin(), key.end(), [] (char c) {
        // The cast keeps a negative char away from std::isalnum, which is defined only for
        // unsigned char values and EOF.
        const auto u = static_cast<unsigned char> (c);
        return u < 0x80 && (std::isalnum (u) || c == '#');
    });
}

/** Key index of a page key text: no key and unknown names count as "A"/"C" as the player expects. */
int keyIndexForPlayback (const std::string& keyText)
{
    // A text that normalises to nothing plays as "C". A negative index from keyIndexFromName is
    // raised to 0, so the player always gets an index of 0 or more.
    auto name = normaliseKeyName (keyText);
    if (name.empty())
        name = "C";
    return std::max (0, keyIndexFromName (name));
}

juce::URL urlFromText (const std::string& text)
{
    return juce::URL (juce::String::fromUTF8 (text.c_str()));
}
} // namespace

// Each page message name maps to one handler. The lambdas capture this, so they act on this
// handler's engine and parameters.
void WebMessageHandler::registerPlaybackHandlers()
{
    addHandler ("Plugin::playMP3", [this] (const juce::var& d) {
        handlePlayMP3 (d);
    });
    addHandler ("Plugin::pauseMP3", [this] (const juce::var&) {
        handlePauseMP3();
    });
    addHandler ("Plugin::stopMP3", [this] (const juce::var&) {
        // Stop reads nothing from its payload and goes straight to the engine.
        engine->stopPlayback();
    });
    addHandler ("Plugin::seek", [this] (const juce::var& d) {
        handleSeek (d);
    });
    addHandler ("Plugin::setLoop", [this] (const juce::var& d) {
        handleSetLoop (d);
    });
    addHandler ("Plugin::setKey", [this] (const juce::var& d) {
        handleSetKey (d);
    });
    addHandler ("Plugin::setBPM", [this] (const juce::var& d) {
        handleSetBPM (d);
    });
    addHandler ("Plugin::setTimestretch", [this] (const juce::var& d) {
        handleSetTimestretch (d);
    });
    addHandler ("Plugin::setPitch", [this] (const juce::var& d) {
        handleSetPitch (d);
    });
    addHandler ("Plugin::setTranspose", [this] (const juce::var& d) {
        handleSetTranspose (d);
    });
    addHandler ("Plugin::setVol", [this] (const juce::var& d) {
        handleSetVol (d);
    });
    addHandler ("Plugin::setReverse", [this] (const juce::var& d) {
        handleSetReverse (d);
    });
    addHandler ("Plugin::fetchMP3s", [this] (const juce::var& d) {
        handleFetchMP3s (d);
    });
    addHandler ("Plugin::setTonality", [this] (const juce::var& d) {
        handleSetTonality (d);
    });
}

// Plain values are in the parameter's own units, as for the key index, shift or volume.
// setNormalised below takes the 0 to 1 form, used here for isLooping and shouldReverse.
void WebMessageHandler::setPlain (const juce::String& parameterId, float value)
{
    parameters.setValue (parameterId, value);
}

void WebMessageHandler::setNormalised (const juce::String& parameterId, float value)
{
    parameters.setValueNormalised (parameterId, value);
}

void WebMessageHandler::requestRender()
{
    // Without a render cache, a sound-setting change renders nothing.
    if (renderCache != nullptr)
        renderCache->requestRenderForCurrentSample();
}

//==============================================================================
void WebMessageHandler::handlePlayMP3 (const juce::var& data)
{
    // Everything is read first: a bad payload changes nothing.
    const auto url = payload::getText (data, "url");
    const auto sampleId = juce::String::fromUTF8 (payload::getText (data, "ID").c_str());
    const auto bpmText = payload::getText (data, "bpm");
    const auto keyText = payload::getText (data, "key");

    double seekSeconds = 0.0;

    // A missing seek member leaves 0.0, the start of the sound.
    if (payload::hasMember (data, "seek"))
    {
        const auto seek = payload::member (data, "seek");

        if (seek.isString())
        {
            seekSeconds = parseDoubleText (seek.toString().toStdString());
            // A string seek that reads as 0 is sent as 0.0001. Only an absent seek member, or a
            // numeric 0, reaches the player as exactly 0.0.
            if (seekSeconds == 0.0)
                seekSeconds = 0.0001;
        }
        else
        {
            seekSeconds = payload::asFloat64 (seek);
        }
    }

    // A loop needs both of its points: one alone would be swapped into a loop
    // from the start by the player, and the bridge plays none. A point out of
    // range is reported and the sound plays without a loop.
    bool loopPointRefused = false;
    // A missing, non-string or empty point gives no point and no report. Only a string that
    // parseTimeToSeconds rejects sets loopPointRefused.
    auto readLoopPoint = [&data, &loopPointRefused] (const char* key) -> std::optional<double> {
        const auto point = payload::member (data, key);
        if (! point.isString() || point.toString().isEmpty())
            return std::nullopt;

        const auto seconds = parseTimeToSeconds (point.toString().toStdString());
        // The flag is sticky across both calls, so one bad point is enough to report.
        loopPointRefused = loopPointRefused || ! seconds.has_value();
        return seconds;
    };

    const auto loopStart = readLoopPoint ("loopStart");
    const auto loopEnd = readLoopPoint ("loopEnd");

    // Example: "Am" is minor, while "C", "-1" and "" are major. Only a trailing lowercase 'm'
    // counts.
    const bool isMajor = keyText.empty() || keyText.back() != 'm';
    engine->setCurrentSampleIsMajor (isMajor);

    const int keyIndex = keyIndexForPlayback (keyText);

    // A bpm text that parseFloatText rejects leaves -1, the no-tempo value, without any report.
    double tempo = -1.0;
    try
    {
        tempo = parseFloatText (bpmText);
    }
    catch (const std::exception&)
    {}

    // 0 and below are the page's "no tempo"; any other tempo outside the
    // followable range counts as none too, and the page hears why.
    const bool tempoRefused = tempo > 0.0 && ! brellix::soundTempoRange.contains (tempo);

    // Worked cases: a tempo of 0 passes on as 0, and -1 stays -1. A positive tempo outside
    // soundTempoRange becomes -1 and is reported.
    if (tempoRefused)
    {
        tempo = -1.0;
        reportError (soundTempoOutOfRange);
    }

    PreviewEngine::LoopRange loop;
    // Points reading as 5 and 5 give no loop, like a missing point.
    if (loopStart && loopEnd && *loopStart != *loopEnd)
        loop = std::make_pair (*loopStart, *loopEnd);

    // Reported after any tempo error; the sound still plays, without a loop.
    if (loopPointRefused)
        reportError (loopPointOutOfRange);

    // The same URL is queued for download after the play request.
    engine->playSample (urlFromText (url), sampleId, tempo, loop, keyIndex, seekSeconds);
    engine->queueDownload (urlFromText (url));

    // The cache gets the tempo as a float, -1 when none was taken, with the same key index and
    // mode the player got.
    if (renderCache != nullptr)
        renderCache->setCurrentSample (sampleId, static_cast<float> (tempo), keyIndex, isMajor);
}

void WebMessageHandler::handlePauseMP3()
{
    engine->pausePlayback();

    // The pause event carries the id of the sound the engine holds, read after pausing.
    auto* object = new juce::DynamicObject();
    object->setProperty ("ID", engine->getCurrentSampleId());
    sendEvent (juce::String ("Web::onPause"), juce::var (object));
}

void WebMessageHandler::handleSeek (const juce::var& data)
{
    try
    {
        // Any failure reading or parsing the payload lands in the catch below, with no change and
        // no event.
        const double x = parseDoubleText (payload::asText (data));
        // Held within float range here; the player wraps a far position.
        setPlain (pageparam::position, static_cast<float> (std::clamp (x, 0.0, (double) std::numeric_limits<float>::max())));
        // The page's event carries the unclamped x: a seek of -3 sets the position to 0 but
        // reports -3.
        sendEvent (juce::String ("Web::onSeekChanged"), juce::var (x));
    }
    catch (...)
    {} // a seek the page got wrong is simply not made
}

void WebMessageHandler::handleSetLoop (const juce::var& data)
{
    try
    {
        // Any exception from payload::asBool leaves the loop setting as it was.
        setNormalised (pageparam::isLooping, payload::asBool (data) ? 1.0f : 0.0f);
    }
    catch (...)
    {}
}

void WebMessageHandler::handleSetKey (const juce::var& data)
{
    const auto keyText = payload::getText (data, "key");

    if (! isAcceptableKeyText (keyText))
    {
        reportError ("Invalid key sent");
        return; // the rejected text is not kept
    }

    // Kept only after the check above passes.
    currentKeyText = keyText;

    const auto keyIndex = static_cast<float> (keyIndexForPlayback (keyText));
    // The key and the user's chosen key both get the same index.
    setPlain (pageparam::key, keyIndex);
    setPlain (pageparam::userSelectedKey, keyIndex);

    if (payload::hasMember (data, "shift"))
    {
        const auto shiftText = payload::asText (payload::member (data, "shift"));

        // An empty shift text is skipped. A text that parseFloatText rejects with invalid_argument
        // or out_of_range is dropped silently, while the key stays set.
        if (! shiftText.empty())
        {
            try
            {
                setPlain (pageparam::shift, parseFloatText (shiftText));
            }
            catch (const std::invalid_argument&)
            {}
            catch (const std::out_of_range&)
            {}
        }
    }

    // shouldPitchShift changes only when "state" is present.
    if (payload::hasMember (data, "state"))
        setPlain (pageparam::shouldPitchShift, payload::getBool (data, "state") ? 1.0f : 0.0f);

    sendRenderMessage (engine->getCurrentSampleId(), 0.0f);
    requestRender();
}

void WebMessageHandler::handleSetBPM (const juce::var& data)
{
    try
    {
        const double bpm = parseFloatText (payload::asText (data));
        // The tempo goes into the state tree as a property, not through a parameter. It is parsed
        // as a float, then stored as a double.
        parameters.getValueTreeState().state.setProperty (pagestate::bpm, bpm, nullptr);
        requestRender();
    }
    catch (const std::exception&)
    {
        reportError ("Error parsing BPM from string.");
    }
}

void WebMessageHandler::handleSetTimestretch (const juce::var& data)
{
    static const std::string failure ("Error parsing timestretch from string.");

    bool state = false;
    float factor = 0.0f;

    // Validated before anything changes: a bad factor leaves every setting as it was.
    try
    {
        // Any exception from reading state or factor ends the request with the failure text and
        // nothing changed.
        state = payload::getBool (data, "state");
        factor = parseFloatText (payload::getText (data, "factor"));
    }
    catch (const std::exception&)
    {
        reportError (failure);
        return;
    }

    // The negated test also refuses NaN, since every comparison with NaN is false. 0 and negative
    // factors fail too.
    if (! (factor > 0.0f))
    {
        reportError (failure);
        return;
    }

    try
    {
        // The loop flag follows the timestretch state.
        setNormalised (pageparam::isLooping, state ? 1.0f : 0.0f);
        // Stored inverted: a factor of 2 sets 0.5, and 0.5 sets 2.
        setPlain (pageparam::timestretchFactor, 1.0f / factor);
        setPlain (pageparam::shouldTimestretch, state ? 1.0f : 0.0f);

        if (state)
        {
            auto* object = new juce::DynamicObject();
            // The event reports the bpm parameter read back here, not the factor.
            object->setProperty ("bpm", static_cast<double> (parameters.getValue (pageparam::bpm)));
            sendEvent (juce::String ("Web::onBPMChanged"), juce::var (object));
        }

        sendRenderMessage (engine->getCurrentSampleId(), 0.0f);
        requestRender();
    }
    catch (const std::exception&)
    {
        reportError (failure);
    }
}

void WebMessageHandler::handleSetPitch (const juce::var& data)
{
    try
    {
        auto pitchText = payload::getText (data, "pitch");
        // Every '+' is removed, so "+3" reads as 3; "-3" keeps its sign.
        pitchText.erase (std::remove (pitchText.begin(), pitchText.end(), '+'), pitchText.end());

        setPlain (pageparam::shift, parseFloatText (pitchText));
        setPlain (pageparam::shouldPitchShift, 1.0f);
        sendRenderMessage (engine->getCurrentSampleId(), 0.0f);
        requestRender();
    }
    catch (const std::exception&)
    {
        reportError ("Error parsing pitch value");
    }
}

void WebMessageHandler::handleSetTranspose (const juce::var& data)
{
    // There is no try here: whatever payload::getBool throws leaves this handler.
    setPlain (pageparam::shouldLockKey, payload::getBool (data, "enabled") ? 1.0f : 0.0f);
}

void WebMessageHandler::handleSetVol (const juce::var& data)
{
    try
    {
        setPlain (pageparam::volume, parseFloatText (payload::asText (data)));
    }
    catch (const std::exception&)
    {
        reportError ("Error parsing volume from string.");
    }
}

void WebMessageHandler::handleSetReverse (const juce::var& data)
{
    const auto reverse = payload::member (data, "reverse");

    // A non-bool member, including a missing one, is ignored with no report and no render.
    if (! reverse.isBool())
        return;

    try
    {
        const bool shouldReverse = static_cast<bool> (reverse);

        // The parameter follows only when a player took the flag. A render is asked for either
        // way.
        if (engine->setPlayerReverse (shouldReverse))
            setNormalised (pageparam::shouldReverse, shouldReverse ? 1.0f : 0.0f);

        requestRender();
    }
    catch (const std::exception&)
    {
        reportError ("Error in handleSetReverse");
    }
}

void WebMessageHandler::handleSetTonality (const juce::var& data)
{
    try
    {
        const auto tonality = payload::member (data, "tonality");

        if (! tonality.isString())
        {
            reportError ("Invalid tonality data");
            return;
        }

        // Only the exact text "minor" counts: "Minor" or "major" both set 0.
        setPlain (pageparam::userSelectedKeyIsMinor, tonality.toString() == "minor" ? 1.0f : 0.0f);
        sendRenderMessage (engine->getCurrentSampleId(), 0.0f);
        requestRender();
    }
    catch (const std::exception&)
    {
        reportError ("Error in handleSetTonality");
    }
}

void WebMessageHandler::handleFetchMP3s (const juce::var& data)
{
    // In bridge mode the request ends before files is read.
    if (engine->isBridgeMode())
        return; // the bridge plays; this program fetches nothing

    if (! payload::hasMember (data, "files"))
        return;

    const auto files = payload::member (data, "files");
    const auto* list = files.getArray();

    // A files member that is not an array throws to the caller, instead of being ignored like a
    // missing one.
    if (list == nullptr)
        throw PayloadError ("Value is not an array");

    std::vector<std::string> urls;
    urls.reserve ((size_t) list->size());

    for (const auto& file : *list)
        urls.push_back (payload::asText (file));

    engine->prefetchSamples (urls);
}
} // namespace plom::webui
