// The resize corner end to end: a real editor on the desktop holding the page
// host with its real web view, a local test page with the real page script,
// and the pointer moved by xdotool. The editor grows by the drag; a press
// elsewhere changes nothing.

#include "ScreenControl.h"
#include "VirtualDisplay.h"
#include "sampler/BrellixAudioProcessor.h"
#include "support/TestEnvironment.h"
#include "webui/WebGUIComponent.h"
#include "webui/WebMessageHandler.h"
#include "webui/webview/WebView.h"

using namespace plom::sampler;
using namespace plom::webui;
using namespace plom::test;

namespace
{
const bool displayRegistered = (plom::test::requireVirtualDisplay(), true);

const char* const cornerTestPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#203040;color:white">PLOM corner test page</body></html>)";

class PageCornerResizeTest : public MessageLoopTest
{
protected:
    void SetUp() override
    {
        const auto pageFile = makeTempFolder ("pages").getChildFile ("corner.html");
        ASSERT_TRUE (pageFile.replaceWithText (cornerTestPage));
        WebGUIComponent::setStartURLForTesting (juce::URL (pageFile).toString (false));
        processor = std::make_unique<BrellixAudioProcessor>();
        editor.reset (processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        ASSERT_NE (processor->getWebGUIComponent(), nullptr);
        ASSERT_NE (processor->getWebGUIComponent()->getWebView(), nullptr);

        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_TRUE (runUntil ([this] {
            return pageHasScript();
        }));
        // Small enough that a drag of (100, 50) from its corner stays on the
        // 1280x800 screen; set once the page has settled the editor's scale
        // (posted before the page was asked for, so handled by now).
        editor->setBounds (0, 0, 1000, 600);
        ASSERT_TRUE (runUntil ([this] {
            return showsPageAt ({ 995, 300 }) && ! showsPageAt ({ 1005, 300 }) && showsPageAt ({ 500, 595 }) && ! showsPageAt ({ 500, 605 });
        })) << "the page is not on the screen at its new size";
    }

    void TearDown() override
    {
        // Deleted while still on the desktop: the view's embedding reads the
        // window's peer when it loses the focus, so the peer must still be there.
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());
        editor.reset();
        processor.reset();
        WebGUIComponent::setStartURLForTesting ({});
    }

    /** The page has its body and the start-up script's page script. */
    bool pageHasScript()
    {
        return evaluate ("document.body != null && typeof window.sendMessageToPlugin === 'function'");
    }

    static bool showsPageAt (juce::Point<int> position) { return plom::test::screenPixel (position) == 0x203040; }

    bool evaluate (const juce::String& condition)
    {
        auto done = std::make_shared<bool> (false);
        auto value = std::make_shared<juce::var>();
        auto view = processor->getWebGUIComponent()->getWebView();
        if (view == nullptr || ! view->evaluateJavascript (condition, [done, value] (const juce::String&, const juce::var& result) {
                *value = result;
                *done = true;
            }))
            return false;
        runUntil ([done] {
            return *done;
        });
        return (bool) *value;
    }

    /** Moves the pointer as a hand would, one step at a time. */
    void xdotool (const juce::StringArray& args)
    {
        plom::test::xdotool (args);
        runFor (150);
    }

    std::unique_ptr<BrellixAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST_F (PageCornerResizeTest, ADragFromTheCornerGrowsTheEditorByTheDragAndAPressElsewhereDoesNot)
{
    const auto before = editor->getBounds();
    ASSERT_EQ (before, juce::Rectangle<int> (0, 0, 1000, 600));

    // Elsewhere: the middle of the page, then just outside the 25 px corner square.
    xdotool ({ "mousemove", "500", "300", "mousedown", "1" });
    xdotool ({ "mousemove", "600", "350" });
    xdotool ({ "mouseup", "1" });
    xdotool ({ "mousemove", "970", "570", "mousedown", "1" });
    xdotool ({ "mousemove", "1070", "620" });
    xdotool ({ "mouseup", "1" });
    runFor (300);
    EXPECT_EQ (editor->getBounds(), before);

    // In the corner square, dragged by (100, 50) in steps as a hand would.
    xdotool ({ "mousemove", "990", "590", "mousedown", "1" });
    for (int step = 1; step <= 5; ++step)
        xdotool ({ "mousemove", juce::String (990 + 20 * step), juce::String (590 + 10 * step) });
    xdotool ({ "mouseup", "1" });

    EXPECT_TRUE (runUntil ([&] {
        return std::abs (editor->getWidth() - 1100) <= 3 && std::abs (editor->getHeight() - 650) <= 3;
    }))
        << editor->getBounds().toString();
    EXPECT_EQ (editor->getPosition(), before.getPosition());
    EXPECT_EQ (processor->getWebGUIComponent()->getBounds(), editor->getLocalBounds());
}
