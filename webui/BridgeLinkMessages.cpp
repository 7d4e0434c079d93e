/*
 * Turns page requests into IPC messages for the bridge, and turns the current parameters into the
 * messages that push the sound state to it. `readBridgeSoundSettings` snapshots the parameters
 * into `BridgeSoundSettings`. `makeStateMessages` turns such a snapshot into an ordered list of
 * messages. `makeForwardMessages` finds the request's converter in a static table, passes it the
 * snapshot for fields the page leaves out, and adds companion messages for pitch and key requests.
 * Unknown names give no messages. `valueToOptionalDouble` reads numbers or clock-style text as
 * seconds, and `makeBridgeStatus` builds the connection-status object for the page.
 */
#include "webui/BridgeLinkMessages.h"

#include "ipc/IPCPayloads.h"
#include "webui/KeyAndTimeText.h"
#include "webui/NumberText.h"
#include "webui/PageMessageNames.h"
#include "webui/PageParameterIds.h"
#include "webui/PagePayload.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace plom::webui
{
namespace
{
using ipc::IPCMessage;
using ipc::MessageType;
using ipc::PlaybackAction;

// Decodes as UTF-8, so non-ASCII page text keeps its characters.
juce::String textOf (const std::string& utf8) { return juce::String::fromUTF8 (utf8.c_str()); }

bool memberBoolOr (const juce::var& data, const char* key, bool fallback)
{
    // A missing key gives the fallback; a present key is read by `getBool`, whatever its type.
    return payload::hasMember (data, key) ? payload::getBool (data, key) : fallback;
}

IPCMessage playbackControl (PlaybackAction action, double value)
{
    ipc::PlaybackControlMessage message;
    message.action = action;
    message.value = value;
    return { MessageType::playbackControl, message.toJSON() };
}

IPCMessage timestretchParams (bool shouldTimestretch, double pageFactor)
{
    return { MessageType::timestretchParams, ipc::TimestrechParamsMessage { shouldTimestretch, pageFactor }.toJSON() };
}

IPCMessage transposeParams (bool pitchShift, bool lockKey)
{
    return { MessageType::transposeParams, ipc::TransposeParamsMessage { pitchShift, lockKey }.toJSON() };
}

//==============================================================================
IPCMessage sampleLoad (const juce::var& data)
{
    ipc::SampleLoadMessage message;
    message.url = textOf (payload::getText (data, "url"));
    message.id = textOf (payload::getText (data, "ID"));

    const auto bpm = payload::member (data, "bpm");
    // Only string values are parsed; a missing bpm or a numeric one gives -1.
    message.bpm = bpm.isString() ? parseDoubleText (bpm.toString().toStdString()) : -1.0;

    const auto key = payload::member (data, "key");
    // A missing or non-string key gives an empty string.
    message.key = key.isString() ? key.toString() : juce::String();

    const auto seek = payload::member (data, "seek");

    // Only a double-typed value is taken as a number; an integer-typed or missing seek leaves
    // `seekSeconds` at its default.
    if (seek.isDouble())
    {
        message.seekSeconds = static_cast<double> (seek);
    }
    else if (seek.isString())
    {
        try
        {
            message.seekSeconds = parseDoubleText (seek.toString().toStdString());
        }
        catch (const std::exception&)
        {
            // Unreadable seek text means starting from zero instead of failing the load.
            message.seekSeconds = 0.0;
        }
    }

    // Loop points are set only when both ends read as times, e.g. "1:30" and "2:00" give 90 to 120
    // seconds.
    if (payload::hasMember (data, "loopStart") && payload::hasMember (data, "loopEnd"))
    {
        const auto start = valueToOptionalDouble (payload::member (data, "loopStart"));
        const auto end = valueToOptionalDouble (payload::member (data, "loopEnd"));

        if (start && end)
            message.loopPoints = std::make_pair (*start, *end);
    }

    return { MessageType::sampleLoad, message.toJSON() };
}

IPCMessage timestretchFromPage (const juce::var& data, const BridgeSoundSettings& current)
{
    const bool state = memberBoolOr (data, "state", current.shouldTimestretch);
    // A missing factor keeps the bridge's current one.
    const double factor = payload::hasMember (data, "factor")
                              ? parseDoubleText (payload::asText (payload::member (data, "factor")))
                              : current.pageTimestretchFactor;

    // The page handler refuses such a factor and keeps its settings; the
    // bridge must keep its settings too.
    if (! ipc::isUsableFactor (factor))
        throw std::invalid_argument ("Timestretch factor is not positive");

    return timestretchParams (state, factor);
}

IPCMessage fetchFromPage (const juce::var& data)
{
    const auto* list = payload::member (data, "files").getArray();

    if (list == nullptr)
        throw PayloadError ("Value is not an array");

    ipc::FetchMP3sMessage message;
    // Reserves room for one entry per listed file.
    message.files.ensureStorageAllocated (list->size());

    for (const auto& file : *list)
        message.files.add (textOf (payload::asText (file)));

    return { MessageType::fetchMP3s, message.toJSON() };
}

using Conversion = std::function<IPCMessage (const juce::var&, const BridgeSoundSettings&)>;

/** The thirteen requests the link carries. */
const std::unordered_map<std::string, Conversion>& forwardTable()
{
    // Built once on first use; a function-local static is initialised once, even when first
    // reached from several threads.
    static const std::unordered_map<std::string, Conversion> table {
        { pagerequest::playMP3, [] (const juce::var& d, const BridgeSoundSettings&) {
             return sampleLoad (d);
         } },
        { pagerequest::setKey, [] (const juce::var& d, const BridgeSoundSettings&) {
             // A request without a key selects "C".
             const auto key = payload::hasMember (d, "key") ? textOf (payload::getText (d, "key")) : juce::String ("C");
             return IPCMessage::createKeyParams (key);
         } },
        // The bridge reads "enabled" as its pitch switch and "lockKey" as its
        // key lock, as in the state push: the page's flag is the key lock.
        { pagerequest::setTranspose, [] (const juce::var& d, const BridgeSoundSettings& current) {
             // The pitch switch stays as it is; a missing "enabled" sends the key lock off.
             return transposeParams (current.shouldPitchShift, memberBoolOr (d, "enabled", false));
         } },
        { pagerequest::setTonality, [] (const juce::var& d, const BridgeSoundSettings&) {
             return IPCMessage::createTonalityParams (textOf (payload::getText (d, "tonality")));
         } },
        { pagerequest::setPitch, [] (const juce::var& d, const BridgeSoundSettings&) {
             // A request without a pitch sends 0.
             const auto pitch = payload::hasMember (d, "pitch") ? parseFloatText (payload::asText (payload::member (d, "pitch"))) : 0.0f;
             return IPCMessage::createPitchParams (pitch);
         } },
        { pagerequest::setTimestretch, timestretchFromPage },
        { pagerequest::setReverse, [] (const juce::var& d, const BridgeSoundSettings& current) {
             return IPCMessage::createReverseParams (memberBoolOr (d, "reverse", current.shouldReverse));
         } },
        { pagerequest::fetchMP3s, [] (const juce::var& d, const BridgeSoundSettings&) {
             return fetchFromPage (d);
         } },
        { pagerequest::pauseMP3, [] (const juce::var&, const BridgeSoundSettings&) {
             return playbackControl (PlaybackAction::pause, 0.0);
         } },
        { pagerequest::stopMP3, [] (const juce::var&, const BridgeSoundSettings&) {
             return playbackControl (PlaybackAction::stop, 0.0);
         } },
        { pagerequest::seek, [] (const juce::var& d, const BridgeSoundSettings&) {
             // Unlike the other requests, the whole payload is the value here, not one of its
             // members.
             return playbackControl (PlaybackAction::seek, parseDoubleText (payload::asText (d)));
         } },
        { pagerequest::setLoop, [] (const juce::var& d, const BridgeSoundSettings&) {
             // Only a boolean true turns looping on; 1 or the text "true" send 0.0.
             return playbackControl (PlaybackAction::setLoop, d.isBool() && static_cast<bool> (d) ? 1.0 : 0.0);
         } },
        { pagerequest::setVol, [] (const juce::var& d, const BridgeSoundSettings&) {
             return playbackControl (PlaybackAction::setVolume, parseDoubleText (payload::asText (d)));
         } },
    };

    return table;
}

/** The fields of a time text, split at its separators; none when one cannot be read. */
std::optional<std::array<double, 4>> readTimeFields (const std::string& text, int count)
{
    std::istringstream in (text);
    // The classic locale makes '.' the decimal point, whatever the global locale is.
    in.imbue (std::locale::classic());
    std::array<double, 4> fields { 0.0, 0.0, 0.0, 0.0 };

    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            in.get(); // the separator

        // Any field that does not read as a number makes the whole text unreadable, e.g. "1:xx".
        if (! (in >> fields[(size_t) i]))
            return std::nullopt;
    }

    return fields;
}
} // namespace

//==============================================================================
BridgeSoundSettings readBridgeSoundSettings (const brellix::ParameterManager& parameters)
{
    BridgeSoundSettings settings;
    settings.shouldTimestretch = parameters.getValue (pageparam::shouldTimestretch) > 0.5f;
    // Stores the reciprocal of the parameter, e.g. a parameter of 2.0 gives a page factor of 0.5.
    settings.pageTimestretchFactor = 1.0 / static_cast<double> (parameters.getValue (pageparam::timestretchFactor));
    settings.shouldPitchShift = parameters.getValue (pageparam::shouldPitchShift) > 0.5f;
    settings.shouldLockKey = parameters.getValue (pageparam::shouldLockKey) > 0.5f;
    // The key parameter is rounded to the nearest whole index before it is named.
    settings.keyText = keyDisplayName (juce::roundToInt (parameters.getValue (pageparam::key)));
    settings.shift = parameters.getValue (pageparam::shift);
    settings.shouldReverse = parameters.getValue (pageparam::shouldReverse) > 0.5f;
    return settings;
}

std::vector<IPCMessage> makeStateMessages (const BridgeSoundSettings& settings)
{
    std::vector<IPCMessage> messages;
    // The messages are timestretch, transpose, then key and pitch only while pitch shift is on,
    // then reverse. With pitch shift off, three messages are sent.
    messages.push_back (timestretchParams (settings.shouldTimestretch, settings.pageTimestretchFactor));
    messages.push_back (transposeParams (settings.shouldPitchShift, settings.shouldLockKey));

    if (settings.shouldPitchShift)
    {
        messages.push_back (IPCMessage::createKeyParams (settings.keyText));
        messages.push_back (IPCMessage::createPitchParams (settings.shift));
    }

    messages.push_back (IPCMessage::createReverseParams (settings.shouldReverse));
    return messages;
}

std::optional<IPCMessage> makeForwardMessage (const std::string& requestName, const juce::var& data,
                                              const BridgeSoundSettings& current)
{
    const auto& table = forwardTable();

    // Names must match exactly; a converter that throws passes its exception on to the caller.
    if (auto found = table.find (requestName); found != table.end())
        return found->second (data, current);

    return std::nullopt;
}

std::vector<IPCMessage> makeForwardMessages (const std::string& requestName, const juce::var& data,
                                             const BridgeSoundSettings& current)
{
    const auto forward = makeForwardMessage (requestName, data, current);

    if (! forward)
        return {};

    // A pitch change is preceded by the current key, so the bridge shifts from that key.
    if (requestName == pagerequest::setPitch)
        return { IPCMessage::createKeyParams (current.keyText), *forward };

    // A plain key request sends only the key; one that also carries "shift" or "state" gets the
    // follow-ups below.
    const bool keyRequestSetsPitch = requestName == pagerequest::setKey && (payload::hasMember (data, "shift") || payload::hasMember (data, "state"));

    if (! keyRequestSetsPitch)
        return { *forward };

    // The bridge's pitch request switches pitch shift on: sent only while it is on.
    std::vector<IPCMessage> messages { *forward };

    if (current.shouldPitchShift)
        messages.push_back (IPCMessage::createPitchParams (current.shift));

    // Transpose goes last, so the current switches are restored after the key and pitch; e.g. with
    // pitch off and lock on the result is the key, then transpose(false, true).
    messages.push_back (transposeParams (current.shouldPitchShift, current.shouldLockKey));
    return messages;
}

std::optional<double> valueToOptionalDouble (const juce::var& value)
{
    std::optional<double> seconds;

    // Integer, 64-bit and double values are taken as seconds as they stand.
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        seconds = static_cast<double> (value);
    }
    else if (value.isString())
    {
        const auto text = value.toString().toStdString();
        const auto colons = std::count (text.begin(), text.end(), ':');

        // Empty text, or text with more than three colons, e.g. "1:2:3:4:5", is not a time.
        if (text.empty() || colons > 3)
            return std::nullopt;

        // Text without colons is plain seconds; a parse failure gives no value.
        if (colons == 0)
        {
            try
            {
                seconds = parseDoubleText (text);
            }
            catch (const std::exception&)
            {
                return std::nullopt;
            }
        }
        else if (const auto f = readTimeFields (text, (int) colons + 1))
        {
            const auto& v = *f;

            // One colon is minutes:seconds ("2:05" gives 125), two add milliseconds ("1:02:500"
            // gives 62.5), three are hours:minutes:seconds:milliseconds ("1:00:05:250" gives
            // 3605.25).
            if (colons == 1)
                seconds = v[0] * 60.0 + v[1];
            else if (colons == 2)
                seconds = v[0] * 60.0 + v[1] + v[2] / 1000.0;
            else
                seconds = v[0] * 3600.0 + v[1] * 60.0 + v[2] + v[3] / 1000.0;
        }
    }

    // Infinite and NaN results are refused; booleans and other types arrive here empty and also
    // give no value.
    if (seconds && ! std::isfinite (*seconds))
        return std::nullopt;

    return seconds;
}

juce::var makeBridgeStatus (bool bridgePluginRunning, bool serverRunning, bool connectedToBridge)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("isBridgePluginRunning", bridgePluginRunning);
    object->setProperty ("isServerRunning", serverRunning);
    object->setProperty ("isConnectedToBridge", connectedToBridge);
    // The `var` holds the reference-counted object, so it lives for as long as the returned value
    // does.
    return juce::var (object);
}
} // namespace plom::webui
