/*
 * Tests the custom look-and-feel: its static helpers for progress text, button sizes and the
 * moving segment of an indeterminate bar, then its drawing of progress bars and alert boxes into
 * off-screen images checked pixel by pixel. FixedClockLook overrides the clock hook so the
 * indeterminate segment lands at a known place.
 */
#include "library/CustomLookAndFeel.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using plom::library::CustomLookAndFeel;

namespace
{
// The colour the filled part and the text are expected in, compared through near.
const juce::Colour foreground (0xffa28bff);

class FixedClockLook : public CustomLookAndFeel
{
public:
    // Time handed to the look-and-feel in place of the real clock; set it before drawing.
    juce::uint32 now = 0;

protected:
    juce::uint32 currentTimeMs() const override { return now; }
};

// True when each ARGB channel differs by at most tolerance, absorbing small rounding in blended
// pixels.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

class LookTest : public plom::test::MessageLoopTest
{};
} // namespace

TEST (CustomLookAndFeelHelpers, ProgressTextWidthsAndButtonSizes)
{
    // Fractions round to the nearest whole percent: 0.004 gives 0% and 0.996 gives 100%.
    const std::pair<double, const char*> texts[] = { { 0.5, "50%" }, { 1.0, "100%" }, { 0.004, "0%" }, { 0.0, "0%" }, { 0.996, "100%" } };
    for (auto& [p, text] : texts)
        EXPECT_EQ (CustomLookAndFeel::progressText (p).value_or ("none"), juce::String (text)) << p;

    // Values below 0, above 1, or NaN have no text at all.
    for (double p : { -1.0, 1.5, std::nan ("") })
        EXPECT_FALSE (CustomLookAndFeel::progressText (p).has_value()) << p;

    EXPECT_EQ (CustomLookAndFeel::buttonWidths (200), juce::Array<int> ({ 136, 136, 136 }));
    EXPECT_EQ (CustomLookAndFeel::buttonWidths (120), juce::Array<int> ({ 80, 80, 80 }));

    // The corner size is 0.45 of the height less one: for 30, 0.45 × 29.
    EXPECT_FLOAT_EQ (CustomLookAndFeel::buttonCornerSize (30), 0.45f * 29.0f);
    EXPECT_FLOAT_EQ (CustomLookAndFeel::buttonDrawHeight (10), 22.0f);

    // The segment sweeps from off the left edge to the right edge every 2 s.
    EXPECT_EQ (CustomLookAndFeel::indeterminateSegment (200, 0), juce::Range<float> (0.0f, 40.0f));
    // 1000 ms is half the 2 s sweep, so the segment on a 200-wide bar spans 80 to 120; 3000 ms
    // wraps to the same point, centring the segment at 10 on a 20-wide bar.
    EXPECT_EQ (CustomLookAndFeel::indeterminateSegment (200, 1000), juce::Range<float> (80.0f, 120.0f));
    EXPECT_EQ (CustomLookAndFeel::indeterminateSegment (20, 3000), juce::Range<float> (7.0f, 13.0f));
}

TEST_F (LookTest, ProgressBarDrawsTheFilledPartAndTheTrack)
{
    CustomLookAndFeel look;
    double value = 0.5;
    juce::ProgressBar bar (value);
    bar.setLookAndFeel (&look);

    // The image starts transparent, so untouched pixels keep alpha 0.
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    {
        juce::Graphics g (image);
        look.drawProgressBar (g, bar, 200, 30, 0.5, {});
    }

    // Rows 2 and 3 hold the line: left of the 50% mark is the foreground, right of it the track at
    // alpha 0x1f.
    for (int y : { 2, 3 })
    {
        for (int x : { 5, 50, 95 })
            EXPECT_TRUE (near (image.getPixelAt (x, y), foreground)) << x << "," << y;
        for (int x : { 105, 150, 195 })
            EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0x1f) << x << "," << y;
    }
    EXPECT_EQ (image.getPixelAt (150, 1).getAlpha(), 0) << "the line is two pixels high";

    // The "50%" text sits under the line, in the foreground colour.
    bool textFound = false;
    // The text counts as found at any nearly opaque pixel in a box under the middle of the line.
    for (int y = 8; y < 30 && ! textFound; ++y)
        for (int x = 80; x < 120 && ! textFound; ++x)
            textFound = image.getPixelAt (x, y).getAlpha() > 200;
    EXPECT_TRUE (textFound);

    bar.setLookAndFeel (nullptr);
}

TEST_F (LookTest, IndeterminateBarDrawsTheSegmentWhereTheClockSays)
{
    FixedClockLook look;
    // At 1000 ms the segment is mid-sweep, covering x = 100 while x = 50 and x = 150 show only the
    // track.
    look.now = 1000;
    double value = -1.0;
    juce::ProgressBar bar (value);
    bar.setLookAndFeel (&look);

    juce::Image image (juce::Image::ARGB, 200, 30, true);
    {
        juce::Graphics g (image);
        look.drawProgressBar (g, bar, 200, 30, -1.0, {});
    }

    EXPECT_TRUE (near (image.getPixelAt (100, 2), foreground));
    EXPECT_EQ (image.getPixelAt (50, 2).getAlpha(), 0x1f);
    EXPECT_EQ (image.getPixelAt (150, 2).getAlpha(), 0x1f);

    // No pixel below the line may be drawn, since an indeterminate bar shows no percentage.
    for (int y = 8; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << "no text when indeterminate";

    bar.setLookAndFeel (nullptr);
}

TEST_F (LookTest, AlertBoxDrawsTheTitleFromX32AndNoOutline)
{
    CustomLookAndFeel look;
    juce::AlertWindow window ("Downloading samples", "a message that is not drawn", juce::MessageBoxIconType::NoIcon);
    window.setLookAndFeel (&look);
    window.setSize (431, 276);

    juce::Image image (juce::Image::ARGB, 431, 276, true);
    {
        juce::Graphics g (image);
        juce::TextLayout layout;
        look.drawAlertBox (g, window, { 0, 0, 431, 276 }, layout);
    }

    const juce::Colour background (0xff171717);
    bool titleFound = false;

    for (int y = 0; y < 276; ++y)
    {
        for (int x = 0; x < 431; ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            if (pixel == background)
                continue;

            // Every pixel that is not the background belongs to the title, which must start at x =
            // 32 and lie in rows 10 to 33; no outline may be drawn anywhere.
            EXPECT_GE (x, 32) << "only the title differs from the background";
            EXPECT_TRUE (y >= 10 && y < 34) << y;
            titleFound = true;
            // Stops at the first misplaced pixel, detaching the look first, so one fault does not
            // flood the log.
            if (x < 32 || y < 10 || y >= 34)
                return window.setLookAndFeel (nullptr);
        }
    }

    EXPECT_TRUE (titleFound);
    window.setLookAndFeel (nullptr);
}
