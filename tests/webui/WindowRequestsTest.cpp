// The page's window requests: the pure rules as tables, then the handlers on
// recording services (positions, sizes, preferences, posted work).

#include "webui/WindowRequests.h"
#include "support/TestEnvironment.h"
#include "webui/CaptionStrip.h"
#include "webui/PageAddress.h"
#include "webui/PagePayload.h"
#include "webui/WindowRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace plom::webui;
using namespace plom::webui::windowrules;

namespace
{
// Builds a display whose whole area and usable area are the same rectangle at the origin, so the
// limits in these tests come only from its width and height.
sizing::DisplayInfo displayOf (int width, int height)
{
    sizing::DisplayInfo display;
    display.hasMain = true;
    display.totalArea = { 0, 0, width, height };
    display.userArea = { 0, 0, width, height };
    return display;
}

// Parses the payload text with the JUCE JSON parser into the juce::var that the handlers receive.
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}
} // namespace

//============================================================================== pure rules
TEST (WindowRules, CornerResizeClampsTruncatesAndKeepsToTheDisplay)
{
    struct Case
    {
        const char* payload;
        int displayWidth, displayHeight;
        juce::Point<int> expected;
    };
    // Every case starts from 1220 by 720, and the sum of start and delta is truncated rather than
    // the delta, so 1220 - 10.9 = 1209.1 gives 1209, not 1210. On 2560 by 1600, widths stop at
    // 1800 and heights at 500, while a 1600 by 1000 display lowers the caps to its own size.
    const std::vector<Case> cases {
        { R"({"dx":"900","dy":"-400"})", 2560, 1600, { 1800, 500 } },
        { R"({"dx":"10.9","dy":"0"})", 2560, 1600, { 1230, 720 } },
        { R"({"dx":"-10.9"})", 2560, 1600, { 1209, 720 } },
        { R"({"dy":"100"})", 2560, 1600, { 1220, 820 } },
        { R"({})", 2560, 1600, { 1220, 720 } },
        { R"({"dx":"900","dy":"900"})", 1600, 1000, { 1600, 1000 } }, // a display smaller than 1800 limits
        { R"({"dx":"1e30","dy":"-1e30"})", 2560, 1600, { 1800, 500 } },
        { R"({"dx":"12abc","dy":" 3"})", 2560, 1600, { 1232, 723 } }, // leading number taken, as std::stof
    };

    for (const auto& c : cases)
    {
        const auto data = json (c.payload);
        // A missing member reads as 0, so {} leaves the start size as it was.
        const auto dx = numberTextMember (data, "dx", 0.0f);
        const auto dy = numberTextMember (data, "dy", 0.0f);
        ASSERT_TRUE (dx.has_value() && dy.has_value()) << c.payload;
        EXPECT_EQ (cornerResizeSize ({ 1220, 720 }, *dx, *dy, displayOf (c.displayWidth, c.displayHeight)), c.expected)
            << c.payload;
    }

    // The function itself refuses what the number reader refuses, and holds
    // the extremes of finite floats and start sizes.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto huge = std::numeric_limits<float>::max();
    constexpr auto intMax = std::numeric_limits<int>::max();
    constexpr auto intMin = std::numeric_limits<int>::lowest();
    struct RawCase
    {
        juce::Point<int> start;
        float dx, dy;
        std::optional<juce::Point<int>> expected;
    };
    // Non-finite deltas give no size at all. Finite extremes, even from INT_MAX or INT_MIN start
    // sizes, land on the bounds of 980 to 1800 wide and 500 to 1200 high without overflow.
    const std::vector<RawCase> raw {
        { { 1220, 720 }, nan, 0.0f, std::nullopt },
        { { 1220, 720 }, 0.0f, nan, std::nullopt },
        { { 1220, 720 }, -nan, -nan, std::nullopt },
        { { 1220, 720 }, inf, 0.0f, std::nullopt },
        { { 1220, 720 }, 0.0f, -inf, std::nullopt },
        { { 1220, 720 }, huge, -huge, juce::Point<int> (1800, 500) },
        { { 1220, 720 }, -huge, huge, juce::Point<int> (980, 1200) },
        { { intMax, intMax }, huge, huge, juce::Point<int> (1800, 1200) },
        { { intMin, intMin }, -huge, -huge, juce::Point<int> (980, 500) },
        { { intMin, intMax }, 0.0f, 0.0f, juce::Point<int> (980, 1200) },
    };

    for (const auto& c : raw)
        EXPECT_EQ (cornerResizeSize (c.start, c.dx, c.dy, displayOf (2560, 1600)), c.expected)
            << c.start.toString() << " + " << c.dx << ", " << c.dy;
}

TEST (WindowRules, NumberTextsRefuseNonFiniteAndOtherTypes)
{
    // Only strings that hold a finite number are read. JSON numbers, booleans, null and arrays are
    // refused, just like NaN, infinity, empty text and 1e999, which overflows a float.
    for (const char* payload : { R"({"dx":"nan"})", R"({"dx":"inf"})", R"({"dx":"-infinity"})", R"({"dx":"abc"})",
                                 R"({"dx":""})", R"({"dx":12})", R"({"dx":1.5})", R"({"dx":true})", R"({"dx":null})",
                                 R"({"dx":["1"]})", R"({"dx":"1e999"})" })
        EXPECT_FALSE (numberTextMember (json (payload), "dx", 0.0f).has_value()) << payload;

    // The fallback applies only when the member is missing, and a present but bad member gives no
    // value.
    EXPECT_EQ (numberTextMember (json ("{}"), "dx", 7.0f), 7.0f);
}

TEST (WindowRules, CoordinatesAreIntsTruncatedAndHeldInRange)
{
    // Ints and doubles are truncated toward zero, so 540.9 and -540.9 give 540 and -540. Values
    // past the int range saturate at its ends, and NaN, infinity, strings and void give nothing.
    EXPECT_EQ (coordinate (juce::var (540)), 540);
    EXPECT_EQ (coordinate (juce::var (540.9)), 540);
    EXPECT_EQ (coordinate (juce::var (-540.9)), -540);
    EXPECT_EQ (coordinate (juce::var ((juce::int64) 1 << 40)), std::numeric_limits<int>::max());
    EXPECT_EQ (coordinate (juce::var (-1.0e300)), std::numeric_limits<int>::lowest());
    EXPECT_FALSE (coordinate (juce::var (std::nan (""))).has_value());
    EXPECT_FALSE (coordinate (juce::var (INFINITY)).has_value());
    EXPECT_FALSE (coordinate (juce::var ("540")).has_value());
    EXPECT_FALSE (coordinate (juce::var()).has_value());
}

TEST (WindowRules, RequestedDimensionsFollowTheCapAndTheDisplay)
{
    // With no display, 3000 by 100 at scale 1.5 is held to 1800 wide and raised to 500 high, and a
    // 1280 by 800 display lowers the width cap to 1280. Fractions are truncated, at scale 1.875
    // the caps grow to 2250 by 1500, and an absurd scale still ends at sizing::largestSavedSide.
    sizing::DisplayInfo none;
    EXPECT_EQ (requestedDimensions (3000.0f, 100.0f, 1.5f, none), juce::Point<int> (1800, 500));
    EXPECT_EQ (requestedDimensions (3000.0f, 100.0f, 1.5f, displayOf (1280, 800)), juce::Point<int> (1280, 500));
    EXPECT_EQ (requestedDimensions (1000.7f, 600.2f, 1.5f, none), juce::Point<int> (1000, 600));
    EXPECT_EQ (requestedDimensions (5000.0f, 5000.0f, 1.875f, none), juce::Point<int> (2250, 1500));
    EXPECT_EQ (requestedDimensions (1.0e30f, -1.0e30f, 1.0e30f, none), juce::Point<int> (sizing::largestSavedSide, 500));
}

TEST (WindowRules, ResolutionFromNumbersAndPercentTexts)
{
    struct Case
    {
        juce::var value;
        std::optional<float> expected; // after the clamp
    };
    // Every percent sign is dropped, so "%1%2%5" reads as 125. Accepted values are then clamped to
    // 50 to 200, so 300 and "1e9" become 200, while 10 and -5 become 50.
    const std::vector<Case> cases {
        { "125%", 125.0f },
        { "%1%2%5", 125.0f },
        { 300, 200.0f },
        { 10, 50.0f },
        { 125, 125.0f },
        { 125.5, 125.5f },
        { (juce::int64) 150, 150.0f },
        { "1e9", 200.0f },
        { -5, 50.0f },
        { "abc", std::nullopt },
        { "nan%", std::nullopt },
        { "inf", std::nullopt },
        { "", std::nullopt },
        { true, std::nullopt },
        { juce::var(), std::nullopt },
        { std::nan (""), std::nullopt },
        { INFINITY, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseResolution (c.value);
        // parseResolution alone decides whether a value is usable, and clampResolution runs only
        // on what it accepts.
        ASSERT_EQ (parsed.has_value(), c.expected.has_value()) << c.value.toString();
        if (parsed)
        {
            EXPECT_FLOAT_EQ (clampResolution (*parsed), *c.expected) << c.value.toString();
        }
    }
}

TEST (WindowRules, ThemeFlagTable)
{
    struct Case
    {
        const char* payload;
        bool dark;
    };
    // Only a JSON true, a nonzero int or the exact text "true" count as dark. "True", "1", the
    // double 1.0, null, a missing member and a payload that is not an object all count as light.
    for (const auto& c : std::vector<Case> { { R"({"isDark":true})", true }, { R"({"isDark":false})", false }, { R"({"isDark":1})", true }, { R"({"isDark":0})", false }, { R"({"isDark":-3})", true }, { R"({"isDark":"true"})", true }, { R"({"isDark":"True"})", false }, { R"({"isDark":"1"})", false }, { R"({"isDark":1.0})", false }, { R"({"isDark":null})", false }, { R"({})", false }, { R"([1])", false }, { R"("true")", false } })
        EXPECT_EQ (parseIsDark (json (c.payload)), c.dark) << c.payload;
}

TEST (WindowRules, DragJumpsAndTheYGuard)
{
    // A jump is more than 500 px along either axis, and exactly 500 is not.
    EXPECT_FALSE (isDragJump (500, -500));
    EXPECT_TRUE (isDragJump (501, 0));
    EXPECT_TRUE (isDragJump (0, -501));

    // Each call compares y with the previous one, so the true at 1600 comes from three large
    // differences in a row: 1070, 1100 and 1100.
    DragYGuard guard;
    EXPECT_FALSE (guard.recordAndCheck (530));  // the first y is its own last y
    EXPECT_FALSE (guard.recordAndCheck (1600)); // 1st large difference
    EXPECT_FALSE (guard.recordAndCheck (500));  // 2nd
    EXPECT_TRUE (guard.recordAndCheck (1600));  // 3rd in a row: re-anchor
    EXPECT_EQ (guard.largeJumps, 0);
    EXPECT_FALSE (guard.recordAndCheck (500)); // counting starts again
    EXPECT_FALSE (guard.recordAndCheck (600)); // small: reset
    EXPECT_FALSE (guard.recordAndCheck (1700));
    EXPECT_FALSE (guard.recordAndCheck (600));
    EXPECT_FALSE (guard.recordAndCheck (650)); // reset before the third
    // A plain int subtraction from INT_MAX to INT_MIN would overflow, yet the step must count only
    // as the second large difference after the reset at 650.
    EXPECT_FALSE (guard.recordAndCheck (std::numeric_limits<int>::max()));
    EXPECT_FALSE (guard.recordAndCheck (std::numeric_limits<int>::lowest())); // no overflow
}

TEST (WindowRules, DragTargetLimits)
{
    const juce::Rectangle<int> area { 0, 0, 2560, 1600 };
    struct Case
    {
        juce::Point<juce::int64> target;
        juce::Point<int> expected;
    };
    // On a 2560 by 1600 area, a 1220-wide window may reach x = 100 - 1220 = -1120 on the left and
    // 2560 - 100 = 2460 on the right. Its y runs from 0 to 1600 - 30 = 1570, and 64-bit targets
    // near 2^40 are clamped without overflow.
    for (const auto& c : std::vector<Case> { { { 140, 130 }, { 140, 130 } },
                                             { { -5000, 100 }, { -1120, 100 } }, // 100 px stay visible
                                             { { 5000, 100 }, { 2460, 100 } },
                                             { { 100, -50 }, { 100, 0 } },
                                             { { 100, 5000 }, { 100, 1570 } }, // 30 px above the bottom
                                             { { (juce::int64) 1 << 40, -((juce::int64) 1 << 40) }, { 2460, 0 } } })
        EXPECT_EQ (limitDragTarget (c.target, 1220, area), c.expected);

    // The bounds follow the area's own position, so for an area starting at x = 1920 the left
    // limit is 1920 + 100 - 1220 = 800.
    EXPECT_EQ (limitDragTarget ({ -5000, 0 }, 1220, { 1920, 0, 1280, 800 }), juce::Point<int> (800, 0));
}

TEST (CaptionStrip, MainWindowPointsAndWindowsWithoutProperties)
{
    juce::NamedValueSet main;
    main.set (caption::stripHeightProperty, 25);
    main.set (caption::leftInsetProperty, 8);
    main.set (caption::rightInsetProperty, 72);
    const auto strip = caption::stripOf (main);

    struct Case
    {
        juce::Point<int> point;
        bool caption;
    };
    // With a 25 px strip and insets of 8 and 72 on a 1220 px window, caption points run from x = 8
    // to 1220 - 72 - 1 = 1147 and from y = 0 to 24. Points just outside both ends are refused.
    for (const auto& c : std::vector<Case> { { { 8, 0 }, true }, { { 1147, 24 }, true }, { { 7, 10 }, false }, { { 1148, 10 }, false }, { { 500, 25 }, false }, { { 500, -1 }, false } })
        EXPECT_EQ (caption::isCaptionHit (c.point, 1220, strip), c.caption) << c.point.toString();

    // Dialogs, alerts, progress windows and menus have no strip.
    EXPECT_FALSE (caption::isCaptionHit ({ 100, 5 }, 600, caption::stripOf ({})));

    juce::NamedValueSet onlyHeight;
    onlyHeight.set (caption::stripHeightProperty, 25);
    // Missing insets count as 0, so with only a height the strip starts at the very left edge.
    EXPECT_TRUE (caption::isCaptionHit ({ 0, 0 }, 600, caption::stripOf (onlyHeight)));

    juce::NamedValueSet hostile;
    hostile.set (caption::stripHeightProperty, std::nan (""));
    // A NaN height or a height stored as text gives no strip at all.
    EXPECT_FALSE (caption::stripOf (hostile).has_value());
    hostile.set (caption::stripHeightProperty, "25");
    EXPECT_FALSE (caption::stripOf (hostile).has_value());
}

TEST (PageAddress, OnlyCheckedHttpAddressesReplaceTheDefault)
{
    struct Case
    {
        const char* value;
        bool accepted;
    };
    // Only lowercase http and https addresses with a host are accepted. Uppercase schemes, other
    // schemes, user info, a port above 65535 or an empty port, whitespace, a trailing newline and
    // scheme-relative text are all refused.
    for (const auto& c : std::vector<Case> {
             { "https://page.example.org/", true }, { "http://127.0.0.1:8080/app?x=1", true }, { "https://[::1]:8443/", true }, { "HTTPS://x.example/", false }, { "file:///etc/passwd", false }, { "javascript:alert(1)", false }, { "https://", false }, { "https://user:pw@x.example/", false }, { "https://x.example:99999/", false }, { "https://x.example:/", false }, { "https://x .example/", false }, { "https://x.example/\n", false }, { "ftp://x.example/", false }, { "", false }, { "//x.example", false } })
    {
        EXPECT_EQ (pageaddress::checkedAddress (c.value).has_value(), c.accepted) << c.value;
        // startAddressFor returns an accepted text unchanged and falls back to defaultAddress for
        // every refused one.
        EXPECT_EQ (pageaddress::startAddressFor (c.value), c.accepted ? juce::String (c.value)
                                                                      : juce::String (pageaddress::defaultAddress))
            << c.value;
    }

    EXPECT_EQ (pageaddress::startAddressFor (nullptr), juce::String (pageaddress::defaultAddress));
    // A null pointer and an address of 8 + 5000 characters both fall back as well, so length is
    // bounded too.
    EXPECT_EQ (pageaddress::startAddressFor (std::string (5000, 'a').insert (0, "https://").c_str()),
               juce::String (pageaddress::defaultAddress));
}

//============================================================================== handlers on recording services
namespace
{
// Each fixture field backs one outside service: the lambdas in SetUp read from or record into it.
// A test can therefore set the display, editor or window before a request and inspect the recorded
// calls afterwards.
class WindowRequestsTest : public plom::test::MessageLoopTest
{
protected:
    void SetUp() override
    {
        // processDragYGuard() is called on the class, not on an instance, so its state outlives
        // any one WindowRequests. Resetting it keeps drags from earlier tests from counting toward
        // a re-anchor.
        WindowRequests::processDragYGuard() = {};
        WindowRequests::Services s;
        s.pageHostSize = [this] {
            return pageHostSize;
        };
        // Returning nullopt when hasEditor is false lets tests check that resizing and
        // setDimensions change and store nothing without an editor.
        s.editorBounds = [this]() -> std::optional<juce::Rectangle<int>> {
            if (hasEditor)
                return editor;
            return std::nullopt;
        };
        s.setEditorBounds = [this] (juce::Rectangle<int> bounds) {
            editor = bounds;
        };
        s.storeSize = [this] (const juce::var& w, const juce::var& h) {
            storedSizes.push_back ({ w, h });
        };
        s.storeResolution = [this] (double percent) {
            storedResolutions.push_back (percent);
        };
        s.requestSave = [this] {
            ++saves;
        };
        s.mainDisplay = [this] {
            return display;
        };
        // The rectangle is ignored and every query sees the fixture display's user area, so drag
        // limits follow whatever display a test sets.
        s.userAreaForRect = [this] (juce::Rectangle<int>) -> std::optional<juce::Rectangle<int>> {
            return display.userArea;
        };
        s.pageMaximumScale = [] {
            return sizing::defaultPageMaximumScale;
        };
        s.setPageZoom = [this] (double zoom) {
            zooms.push_back (zoom);
        };
        s.applyTheme = [this] (bool dark) {
            themes.push_back (dark);
        };
        s.reloadWebView = [this] {
            ++reloads;
        };
        s.hasStandaloneHolder = [this] {
            return standalone;
        };
        // Window bounds exist only when standalone is true, matching hasStandaloneHolder, so
        // without it the drag handlers have no window to move.
        s.mainWindowBounds = [this]() -> std::optional<juce::Rectangle<int>> {
            if (standalone)
                return window;
            return std::nullopt;
        };
        s.moveMainWindow = [this] (juce::Point<int> topLeft) {
            window.setPosition (topLeft);
            ++moves;
        };
        s.showAudioSettingsDialog = [this] {
            ++dialogs;
        };
        requests = std::make_shared<WindowRequests> (std::move (s));
        // registerWith hands each handler to this callback by name, and send looks handlers up in
        // this table.
        requests->registerWith ([this] (const std::string& name, WindowRequests::Handler handler) {
            table[name] = std::move (handler);
        });
    }

    // table.at throws std::out_of_range for a name that was never registered, so a misspelt
    // request fails the test.
    void send (const std::string& name, const char* payload) { table.at (name) (json (payload)); }

    void beginDrag (int x, int y)
    {
        send ("Plugin::beginDragWindow",
              ("{\"startScreenX\":" + std::to_string (x) + ",\"startScreenY\":" + std::to_string (y) + "}").c_str());
    }

    void drag (int x, int y)
    {
        send ("Plugin::dragWindow",
              ("{\"currentScreenX\":" + std::to_string (x) + ",\"currentScreenY\":" + std::to_string (y) + "}").c_str());
    }

    std::shared_ptr<WindowRequests> requests;
    std::map<std::string, WindowRequests::Handler> table;
    // The page host and the editor start at 1220 by 720, the same start size the pure-rule tables
    // use.
    juce::Point<int> pageHostSize { 1220, 720 };
    bool hasEditor = true;
    juce::Rectangle<int> editor { 0, 0, 1220, 720 };
    std::vector<std::pair<juce::var, juce::var>> storedSizes;
    std::vector<double> storedResolutions, zooms;
    std::vector<bool> themes;
    int saves = 0, reloads = 0, moves = 0, dialogs = 0;
    sizing::DisplayInfo display = displayOf (2560, 1600);
    bool standalone = true;
    // The main window starts at (100, 100), so drag tests read its new position as that corner
    // plus the pointer's offset from the drag start.
    juce::Rectangle<int> window { 100, 100, 1220, 720 };
};
} // namespace

TEST_F (WindowRequestsTest, RegistersTheElevenRequests)
{
    // The size check catches extra registrations that the loop over known names would miss.
    EXPECT_EQ (table.size(), 11u);
    for (const char* name : { "Plugin::resizeStart", "Plugin::resizeDelta", "Plugin::resizeEnd", "Plugin::beginDragWindow",
                              "Plugin::dragWindow", "Plugin::endDragWindow", "Plugin::setDimensions",
                              "Plugin::setResolution", "Plugin::setTheme", "Plugin::openAudioSettings",
                              "Plugin::reloadWebView" })
        EXPECT_EQ (table.count (name), 1u) << name;
}

TEST_F (WindowRequestsTest, CornerResizeMeasuresFromTheStartAndSavesAtTheEnd)
{
    send ("Plugin::resizeStart", "{}");
    // The second delta is measured from 1220 by 720, not from the 1270 by 740 left by the first.
    // 1220 + 900 = 2120 is capped at 1800, and 720 - 400 = 320 is raised to 500.
    send ("Plugin::resizeDelta", R"({"dx":"50","dy":"20"})");
    send ("Plugin::resizeDelta", R"({"dx":"900","dy":"-400"})"); // from the start, not the last size
    EXPECT_EQ (editor, juce::Rectangle<int> (0, 0, 1800, 500));
    // Each accepted delta stores an int size, but none requests a save.
    ASSERT_EQ (storedSizes.size(), 2u);
    EXPECT_TRUE (storedSizes.back().first.isInt());
    EXPECT_EQ (saves, 0);

    // Bad input: no change, no error.
    for (const char* bad : { R"({"dx":"nan"})", R"({"dx":5})", R"("text")", R"(null)" })
        EXPECT_NO_THROW (send ("Plugin::resizeDelta", bad)) << bad;
    // The count is still two, so none of the four refused payloads stored a size.
    EXPECT_EQ (storedSizes.size(), 2u);

    // resizeEnd stores the final size once more, as the third entry, and requests the only save.
    send ("Plugin::resizeEnd", "{}");
    EXPECT_EQ (saves, 1);
    EXPECT_EQ (storedSizes.back().first, juce::var (1800));

    // Without an editor, neither the delta nor the end stores a size or requests a save.
    hasEditor = false;
    send ("Plugin::resizeDelta", R"({"dx":"1"})");
    send ("Plugin::resizeEnd", "{}");
    EXPECT_EQ (storedSizes.size(), 3u);
    EXPECT_EQ (saves, 1);
}

TEST_F (WindowRequestsTest, WindowDragTable)
{
    // The window starts at (100, 100), so a pointer offset of (40, 30) from the drag start moves
    // it to (140, 130).
    beginDrag (500, 500);
    drag (540, 530);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (140, 130));

    // 600 px away: re-anchor without moving; the next small move continues from there.
    drag (1140, 530);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (140, 130));
    // The 10 px offsets are measured from the re-anchored point (1140, 530), so the window goes to
    // (150, 140).
    drag (1150, 540);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (150, 140));

    // Left edge: 100 px stay visible; bottom: 30 px above the user area's bottom.
    window.setPosition (-900, 140);
    beginDrag (1000, 500);
    // Dragging 400 px left would put the window at -1300, past the -1120 limit.
    drag (600, 500);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (-1120, 140));
    window.setPosition (0, 1400);
    beginDrag (0, 500);
    // Moving 400 px down from 1400 would reach 1800, but the limit is 1570.
    drag (0, 900);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (0, 1570));
    window.setPosition (2400, 10);
    beginDrag (0, 500);
    // Moving 300 right and 400 up from (2400, 10) would give (2700, -390). Both offsets stay
    // within 500, so this is a move, not a jump, and it stops at (2460, 0).
    drag (300, 100);
    EXPECT_EQ (window.getPosition(), juce::Point<int> (2460, 0));

    // After endDragWindow, a further report leaves the move counter unchanged.
    send ("Plugin::endDragWindow", "{}");
    const auto before = moves;
    drag (10, 10);
    EXPECT_EQ (moves, before);
}

TEST_F (WindowRequestsTest, YGuardReanchorsOnTheThirdLargeDifferenceAcrossDrags)
{
    // This first drag only leaves 100 as the guard's last y, and the window is then put back at
    // (100, 100).
    beginDrag (500, 100);
    drag (500, 100); // last y 100
    window.setPosition (100, 100);

    // A new drag far below: its reports are within 500 of its own start.
    beginDrag (500, 1400);
    // Measured from the new drag's start, the step is only 50, so the drag rule moves the window
    // by 50 while the guard counts.
    drag (500, 1450); // 1350 from the last y: first large difference, moves
    EXPECT_EQ (window.getPosition(), juce::Point<int> (100, 150));
    drag (500, 100 + 50); // back up: 1300 away: second, but also a 1250 jump from the anchor
    beginDrag (500, 1400);
    // The step from the fresh anchor is 10, but the guard compares 1410 with the last y of 150.
    drag (500, 1410); // third large difference in a row: re-anchors, no move
    EXPECT_EQ (window.getPosition(), juce::Point<int> (100, 150));
    drag (500, 1420); // continues from the new anchor
    EXPECT_EQ (window.getPosition(), juce::Point<int> (100, 160));
}

TEST_F (WindowRequestsTest, DragInAPlugInOnlyRecordsTheFlag)
{
    // With no standalone holder, the handlers keep only the dragging flag. Even a null begin
    // payload is accepted, drags move nothing, and the audio settings request never reaches the
    // dialog service.
    standalone = false;
    EXPECT_NO_THROW (send ("Plugin::beginDragWindow", "null"));
    EXPECT_TRUE (requests->isDraggingWindow());
    EXPECT_NO_THROW (drag (900, 900));
    EXPECT_EQ (moves, 0);
    EXPECT_NO_THROW (send ("Plugin::openAudioSettings", "{}"));
    // Running the loop lets any posted work run before the dialog count is checked.
    runFor (50);
    EXPECT_EQ (dialogs, 0);
}

TEST_F (WindowRequestsTest, DragPayloadErrorsEscapeToTheDispatcher)
{
    // The flag is set before the payload is read, so the text payload makes the handler throw only
    // after the flag is on.
    EXPECT_THROW (send ("Plugin::beginDragWindow", R"("x")"), PayloadError);
    EXPECT_TRUE (requests->isDraggingWindow()); // already set
    EXPECT_THROW (send ("Plugin::dragWindow", "[1,2]"), PayloadError);

    // Hostile coordinates: no overflow, the window stays on the display.
    beginDrag (0, 0);
    // Huge, NaN-text and null coordinates must not throw.
    EXPECT_NO_THROW (send ("Plugin::dragWindow", R"({"currentScreenX":1e300,"currentScreenY":-1e300})"));
    EXPECT_NO_THROW (send ("Plugin::dragWindow", R"({"currentScreenX":"nan","currentScreenY":null})"));
    // Expanding the user area by the window width on each side covers the x range between the left
    // limit and the right limit.
    EXPECT_TRUE (display.userArea.expanded (1220, 0).contains (window.getPosition()));
}

TEST_F (WindowRequestsTest, SetDimensionsPostsTheSizeAndStoresDoubles)
{
    send ("Plugin::setDimensions", R"({"width":"3000","height":"100"})");
    EXPECT_EQ (editor.getWidth(), 1220); // posted
    // Once the posted work runs, 3000 by 100 becomes 1800 by 500 under the same caps as
    // requestedDimensions. The size is stored as doubles, where corner resizing stores ints.
    runUntil ([this] {
        return editor.getWidth() == 1800;
    });
    EXPECT_EQ (editor, juce::Rectangle<int> (0, 0, 1800, 500));
    ASSERT_EQ (storedSizes.size(), 1u);
    EXPECT_TRUE (storedSizes[0].first.isDouble());

    // Unlike the resize and resolution handlers, setDimensions throws on bad input, including a
    // number where text is expected, a missing width and a null payload.
    for (const char* bad : { R"({"width":"nan","height":"600"})", R"({"width":"inf","height":"600"})",
                             R"({"width":1000,"height":"600"})", R"({"height":"600"})", R"({"width":"x","height":"600"})",
                             "null" })
        EXPECT_ANY_THROW (send ("Plugin::setDimensions", bad)) << bad;

    // No active editor: nothing changes, nothing is stored.
    hasEditor = false;
    // With no editor, the posted size is dropped, so nothing is stored even after the loop runs.
    send ("Plugin::setDimensions", R"({"width":"1000","height":"600"})");
    runFor (50);
    EXPECT_EQ (storedSizes.size(), 1u);
}

TEST_F (WindowRequestsTest, ResolutionZoomsStoresAndSavesSilently)
{
    // The zoom is the clamped percent over 100: "125%" gives 1.25, 300 is clamped to 200 and gives
    // 2.0, and 10 is raised to 50 and gives 0.5. Each accepted call stores the percent and
    // requests a save.
    send ("Plugin::setResolution", R"({"resolution":"125%"})");
    send ("Plugin::setResolution", R"({"resolution":300})");
    send ("Plugin::setResolution", R"({"resolution":10})");
    EXPECT_EQ (zooms, (std::vector<double> { 1.25, 2.0, 0.5 }));
    EXPECT_EQ (storedResolutions, (std::vector<double> { 125.0, 200.0, 50.0 }));
    EXPECT_EQ (saves, 3);

    // Refused resolutions neither throw nor change the zoom.
    for (const char* bad : { R"({"resolution":"nan%"})", R"({"resolution":"abc"})", R"({"resolution":true})", "[]", "null" })
        EXPECT_NO_THROW (send ("Plugin::setResolution", bad)) << bad;
    EXPECT_EQ (zooms.size(), 3u);
}

TEST_F (WindowRequestsTest, ThemeSettingsAndReloadArePostedOrDirect)
{
    // Both themes are posted, so nothing is applied until the loop runs, and then "True" reads as
    // light and 1 as dark, in the order sent.
    send ("Plugin::setTheme", R"({"isDark":"True"})");
    send ("Plugin::setTheme", R"({"isDark":1})");
    EXPECT_TRUE (themes.empty());
    runUntil ([this] {
        return themes.size() == 2;
    });
    EXPECT_EQ (themes, (std::vector<bool> { false, true }));

    send ("Plugin::openAudioSettings", "{}");
    runUntil ([this] {
        return dialogs == 1;
    });
    EXPECT_EQ (dialogs, 1);

    // Reload is the one request here that runs directly, so the count is 1 without running the
    // loop.
    send ("Plugin::reloadWebView", "{}");
    EXPECT_EQ (reloads, 1);

    // Posted work does nothing once the requests are gone.
    send ("Plugin::setTheme", R"({"isDark":true})");
    // Both the table and the fixture's pointer are dropped before the loop runs, so nothing in the
    // fixture still refers to the requests when the posted theme comes due.
    table.clear();
    requests.reset();
    runFor (50);
    EXPECT_EQ (themes.size(), 2u);
}
