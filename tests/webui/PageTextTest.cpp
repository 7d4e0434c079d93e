// Pure text rules of the page link: error codes, key and time texts, number
// texts, event JSON and the start-up script.

#include "webui/ErrorCodes.h"
#include "webui/KeyAndTimeText.h"
#include "webui/NumberText.h"
#include "webui/PageJson.h"
#include "webui/PageStartupScript.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace plom::webui;

// Each case pairs a message with the code the test expects. The last case holds two phrases and
// expects the code of the phrase the table checks first, not the phrase that comes first in the
// text. Text that matches nothing, including the empty string, gives the unknown-error code.
TEST (ErrorCodes, FirstPhraseFoundInLowerCasedTextDecides)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Download location does not exist.", "SYNC_CONFIG_DOWNLOAD_LOCATION_INVALID" },
        { "Sync already in progress.", "SYNC_ALREADY_RUNNING" },
        { "Render already in progress. Please wait.", "RENDER_ALREADY_IN_PROGRESS" },
        { "Download location became unavailable during render", "RENDER_DOWNLOAD_LOCATION_UNAVAILABLE" },
        { "Failed to download source file while rendering: x", "RENDER_SOURCE_DOWNLOAD_FAILED" },
        { "Missing or invalid URL for samples", "SYNC_URL_INVALID" }, // before "invalid url"
        { "Missing URL for presets", "SYNC_URL_MISSING" },
        { "Empty URL for oneshots", "SYNC_URL_MISSING" },
        { "Missing pack payload", "SYNC_PACK_PAYLOAD_INVALID" },
        { "Invalid pack payload", "SYNC_PACK_PAYLOAD_INVALID" },
        { "Pack payload missing id", "SYNC_PACK_PAYLOAD_INVALID" },
        { "Invalid URL", "WAV_SAVE_INVALID_URL" },
        { "Failed to create PLOM folder.", "SYNC_FS_CREATE_DIR_FAILED" },
        { "ERROR SYNCING PACK: boom", "SYNC_PACK_UNEXPECTED" },
        { "Error syncing sounds", "SYNC_SOUNDS_UNEXPECTED" },
        { "Unknown message type: Plugin::nope", "PLOM_UNKNOWN_ERROR" },
        { "Invalid key sent", "PLOM_UNKNOWN_ERROR" },
        { "", "PLOM_UNKNOWN_ERROR" },
        { "sync already in progress and invalid url", "SYNC_ALREADY_RUNNING" }, // table order, not text order
    };

    // The message is streamed into the failure output, so a failing case names itself.
    for (const auto& [message, code] : cases)
        EXPECT_EQ (errorCodeForMessage (message), code) << message;
}

// Per the cases, three separators read hours, minutes, seconds and milliseconds, two read minutes,
// seconds and milliseconds, and none reads minutes alone. Example: '0:01:500' is 0 min + 1 s + 500
// ms = 1.5 s. '1:2:3:4:5' has four separators, so only the first three numbers count: 60 + 2 +
// 0.003 = 62.003 s.
TEST (TimeText, HoursOnlyWithExactlyThreeSeparators)
{
    const std::pair<const char*, double> cases[] = {
        { "0:01:500", 1.5 },
        { "1:00:00:000", 3600.0 },
        { "90", 5400.0 },     // minutes only
        { "1.30.500", 90.5 }, // any separator
        { "0:00:000", 0.0 },
        { "garbage", 0.0 },
        { "2:x:500", 120.0 },    // an unreadable number zeroes the rest
        { "1:2:3:4:5", 62.003 }, // four separators: minutes, seconds, ms
    };

    for (const auto& [text, seconds] : cases)
    {
        // Every case here must give a value; even unreadable text gives 0 rather than nothing.
        ASSERT_TRUE (parseTimeToSeconds (text).has_value()) << text;
        EXPECT_DOUBLE_EQ (*parseTimeToSeconds (text), seconds) << text;
    }
}

// Refused texts return an empty optional instead of a wrapped or clamped number. Example:
// '1440:00:000' is 1440 × 60 = 86400 s, exactly one day, and is kept; one millisecond more is
// refused.
TEST (TimeText, HugeTimesAreRefusedInsteadOfWrappingRound)
{
    struct Case
    {
        const char* text;
        std::optional<double> seconds; // empty: refused
    };

    // '596524:00:00:000' reads hours, and 596524 × 3600 = 2147486400 is past a 32-bit int, so each
    // field being small on its own must not be enough to pass.
    const Case cases[] = {
        { "99999999:0:0", std::nullopt },    // minutes
        { "40000000:00:000", std::nullopt }, // once -1.89e9 s
        { "-40000000:00:000", std::nullopt },
        { "2147483647:59:999", std::nullopt },
        { "0:2147483648:0", std::nullopt },           // past a 32-bit int on its own
        { "596524:00:00:000", std::nullopt },         // hours x 3600 past a 32-bit int
        { "99999999999999999999:0:0", std::nullopt }, // past 64 bits
        { "-99999999999999999999:0:0", std::nullopt },
        { "0:0:99999999999999999999", std::nullopt },
        { "9223372036854775807:0:0:0", std::nullopt },
        { "1440:00:001", std::nullopt }, // one millisecond past a day
        { "1440:00:000", 86400.0 },      // a whole day
        { "24:00:00:000", 86400.0 },
        { "-1440:00:000", -86400.0 },
        { "0:0:86400000", 86400.0 }, // a day in milliseconds
        { "1439:59:999", 86399.999 },
    };

    for (const auto& c : cases)
    {
        const auto seconds = parseTimeToSeconds (c.text);
        // Presence is compared first, so a refused case never dereferences an expected optional
        // that is empty.
        ASSERT_EQ (seconds.has_value(), c.seconds.has_value()) << c.text;
        if (seconds)
        {
            EXPECT_DOUBLE_EQ (*seconds, *c.seconds) << c.text;
            // Every accepted time must also lie within maximumTimeTextSeconds.
            EXPECT_LE (std::abs (*seconds), maximumTimeTextSeconds) << c.text;
        }
    }
}

// Key indices count semitones up from A, and each sharp shares its index with the matching flat.
// Names are case-sensitive, and unknown spellings such as 'H', 'a' or 'Cb' give -1.
TEST (KeyText, TableNormalisingAndParsing)
{
    const std::pair<const char*, int> table[] = {
        { "A", 0 },
        { "A#", 1 },
        { "Bb", 1 },
        { "B", 2 },
        { "C", 3 },
        { "C#", 4 },
        { "Db", 4 },
        { "D", 5 },
        { "D#", 6 },
        { "Eb", 6 },
        { "E", 7 },
        { "F", 8 },
        { "F#", 9 },
        { "Gb", 9 },
        { "G", 10 },
        { "G#", 11 },
        { "Ab", 11 },
        { "H", -1 },
        { "a", -1 },
        { "", -1 },
        { "Cb", -1 },
    };
    for (const auto& [name, index] : table)
        EXPECT_EQ (keyIndexFromName (name), index) << name;

    // normaliseKeyName maps the page's '-1' to C and drops a single trailing lower-case 'm'; an
    // upper-case 'M' is left as it is.
    EXPECT_EQ (normaliseKeyName ("-1"), "C");
    EXPECT_EQ (normaliseKeyName ("Am"), "A");
    EXPECT_EQ (normaliseKeyName ("AM"), "AM");
    EXPECT_EQ (normaliseKeyName ("Amm"), "Am");
    EXPECT_EQ (keyDisplayName (6), "D#");
    // Index 12, one past the last key, gives an empty name.
    EXPECT_EQ (keyDisplayName (12), "");

    struct ParseCase
    {
        const char* text;
        bool result;
        int index;
        bool isMajor;
    };
    // parseKeyName trims spaces, reads a trailing 'm' as minor and reports index and mode through
    // its out-parameters. For 'AM' and 'H' the call fails, yet it still sets the index to -1 and
    // writes the mode.
    const ParseCase parses[] = {
        { " Ebm ", true, 6, false },
        { "Dbm", true, 4, false },
        { "C#", true, 4, true },
        { "AM", false, -1, false }, // minor by the mode rule, but "AM" is no key
        { "-1", true, 3, true },
        { "H", false, -1, true },
    };
    for (const auto& c : parses)
    {
        // The out-parameters start at 99 and at the opposite of the expected mode, so any output
        // the call fails to write shows up as a failure.
        int index = 99;
        bool major = ! c.isMajor;
        EXPECT_EQ (parseKeyName (c.text, index, major), c.result) << c.text;
        EXPECT_EQ (index, c.index) << c.text;
        EXPECT_EQ (major, c.isMajor) << c.text;
    }

    int untouched = 42;
    bool major = false;
    // Text that is only a mode letter fails without writing the index.
    EXPECT_FALSE (parseKeyName ("  m ", untouched, major));
    EXPECT_EQ (untouched, 42);
}

// The readers accept leading spaces, a '+' sign and trailing junk. Failures throw
// std::invalid_argument or std::out_of_range with the texts checked below, and 'inf' and 'nan' are
// refused as invalid.
TEST (NumberText, ReadsLikeTheCLibraryButRejectsNonFinite)
{
    EXPECT_FLOAT_EQ (parseFloatText ("0.5"), 0.5f);
    EXPECT_FLOAT_EQ (parseFloatText ("  2.5abc"), 2.5f);
    EXPECT_FLOAT_EQ (parseFloatText ("+3"), 3.0f);
    EXPECT_FLOAT_EQ (parseFloatText ("-12"), -12.0f);
    EXPECT_DOUBLE_EQ (parseDoubleText ("1e3"), 1000.0);

    // Runs one parse and returns the exception text, with 'range:' in front for out_of_range, or
    // 'no error' when nothing is thrown, so each check is a single string compare.
    auto invalidText = [] (auto parse, const char* text) -> std::string {
        try
        {
            parse (text);
        }
        catch (const std::invalid_argument& e)
        {
            return e.what();
        }
        catch (const std::out_of_range& e)
        {
            return std::string ("range:") + e.what();
        }
        return "no error";
    };

    const auto stof = [] (const char* t) {
        return parseFloatText (t);
    };
    const auto stod = [] (const char* t) {
        return parseDoubleText (t);
    };
    for (const char* text : { "abc", "", "inf", "-inf", "nan", "NaN", "++1", "," })
    {
        EXPECT_EQ (invalidText (stof, text), "invalid stof argument") << text;
        EXPECT_EQ (invalidText (stod, text), "invalid stod argument") << text;
    }
    // 1e50 overflows float but not double, so only the float reader is checked with it; 1e999
    // overflows double as well.
    EXPECT_EQ (invalidText (stof, "1e50"), "range:stof argument out of range");
    EXPECT_EQ (invalidText (stod, "1e999"), "range:stod argument out of range");
}

TEST (NumberText, DecimalPointStaysUnderACommaLocale)
{
    // A host may switch the process to a locale that writes decimal commas.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    // Skipped rather than failed where the locale is missing; setlocale returned null and left the
    // locale unchanged, so there is nothing to restore.
    if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";

    // Every reader and writer must keep '.' as the decimal point, whatever the C locale uses.
    EXPECT_FLOAT_EQ (parseFloatText ("0.5"), 0.5f);
    EXPECT_DOUBLE_EQ (parseDoubleText ("1.25"), 1.25);
    EXPECT_TRUE (createInitScript (1.0, true).contains ("zoomFactor: 1.000000 }"));
    EXPECT_EQ (formatPageNumber (0.5), "0.5");

    // The checks above are EXPECTs, so this restore is still reached after a failure and later
    // tests run under the old locale.
    std::setlocale (LC_ALL, previous.c_str());
}

// Numbers are written with at most fifteen decimals and no trailing zeros, so 1e-20 becomes 0; NaN
// and infinity become JSON null.
TEST (PageJson, NumbersKeepAtMostFifteenDecimals)
{
    const std::pair<double, const char*> cases[] = {
        { 0.123456789012345678, "0.123456789012346" },
        { 5.0, "5" },
        { -2.0, "-2" },
        { 0.5, "0.5" },
        { 1.0 / 3.0, "0.333333333333333" },
        { 1e-20, "0" },
        { 123456.25, "123456.25" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatPageNumber (value), text) << value;
}

// Builds an event whose strings hold a quote, a backslash, a newline, a tab, non-ASCII text and a
// control character. The checks require one line of printable ASCII whose JSON still parses back
// to the same text.
TEST (PageJson, EventIsOneLineObjectInKeyOrderWithEscapedText)
{
    const auto text = juce::String::fromUTF8 ("quote \" back \\ line\nfeed \xe2\x80\xa8 sep gr\xc3\xbc\xc3\x9f"
                                              "e\ttab");
    // The raw DynamicObject is handed to a var below, whose reference count then owns it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("text", text);
    object->setProperty ("rare", juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5\x07"));
    // 0.1 + 0.2 is not exactly 0.3 as a double; the fifteen-decimal limit rounds it, so the JSON
    // shows 0.3.
    object->setProperty ("n", 0.1 + 0.2);
    object->setProperty ("i", 7);
    object->setProperty ("b", true);
    object->setProperty ("nothing", juce::var());

    const auto script = makeEventScript ("Web::test", juce::var (object));

    EXPECT_TRUE (script.startsWith ("window.receiveMessageFromPlugin({\"eventType\":\"Web::test\",\"data\":{"));
    EXPECT_TRUE (script.endsWith ("})"));
    EXPECT_FALSE (script.containsAnyOf ("\n\r"));
    EXPECT_TRUE (script.containsOnly (" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"))
        << "only printable ASCII reaches the script";
    EXPECT_TRUE (script.contains ("\\u2028"));
    EXPECT_TRUE (script.contains ("\"rare\":\"\\ud83c\\udfb5\\u0007\"")); // a surrogate pair above U+FFFF, a control
    EXPECT_TRUE (script.contains ("\"n\":0.3,"));

    // Takes the text after the first '(' and drops the closing ')' to recover the JSON.
    const auto json = script.fromFirstOccurrenceOf ("(", false, false).dropLastCharacters (1);
    const auto parsed = juce::JSON::parse (json);
    EXPECT_EQ (parsed["data"]["text"].toString(), text);
    EXPECT_EQ (static_cast<int> (parsed["data"]["i"]), 7);
    // A void property must still be void after the round trip.
    EXPECT_TRUE (parsed["data"]["nothing"].isVoid());
}

// The init script starts with the zoom factor written to six decimals, then sets the agent globals
// and a zoom setter, and ends with pageScript(). The standalone flag picks between the standalone
// and plugin agent texts.
TEST (StartupScript, GlobalsZoomAndAgentForBothKinds)
{
    const auto standalone = createInitScript (1.0, true);
    EXPECT_TRUE (standalone.startsWith ("window.PLOMGLOBALPLUGIN = { zoomFactor: 1.000000 };\n"));
    EXPECT_TRUE (standalone.contains ("window.plomUserAgent = 'Plom/Standalone';"));
    EXPECT_TRUE (standalone.contains ("window.plomAppType = 'standalone';"));
    EXPECT_TRUE (standalone.contains ("window.setZoomFactor = function(factor) { window.PLOMGLOBALPLUGIN.zoomFactor = factor; };"));
    EXPECT_TRUE (standalone.endsWith (pageScript()));

    const auto plugin = createInitScript (0.0, false);
    EXPECT_TRUE (plugin.contains ("zoomFactor: 0.000000 }"));
    EXPECT_TRUE (plugin.contains ("'Plom/Plugin'") && plugin.contains ("'plugin'"));
    // 1.255 prints as 1.255000, with six fixed decimals.
    EXPECT_TRUE (createInitScript (1.255, false).contains ("zoomFactor: 1.255000 }"));

    EXPECT_EQ (createAgentScript (true), "window.plomUserAgent = 'Plom/Standalone';window.plomAppType = 'standalone';");
    EXPECT_EQ (createAgentScript (false), "window.plomUserAgent = 'Plom/Plugin';window.plomAppType = 'plugin';");

    // Spot-checks that the page script carries these element ids, message names and style values.
    for (const char* id : { "offlineTitle", "offlineMessage", "retryButton", "resizeTriangle", "resizeHandle",
                            "Plugin::resizeStart", "Plugin::resizeDelta", "Plugin::resizeEnd", "Plugin::reloadWebView",
                            "DOMContentLoaded", "#8465FF", "rgb(116, 81, 255)", "z-index:10000000", "z-index:1000000;" })
        EXPECT_TRUE (pageScript().contains (id)) << id;
}
