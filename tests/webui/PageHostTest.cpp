// The page host's native side: binding input, event sending, readiness and
// the periodic check of the view.

#include "PageTestSupport.h"
#include "sampler/BrellixAudioProcessor.h"
#include "sampler/SampleLoaderIds.h"
#include "support/TestEnvironment.h"
#include "webui/WebGUIComponent.h"

#include <optional>

using namespace plom::sampler;
using namespace plom::webui;

using namespace plom::test;

class PageHostTest : public MessageLoopTest
{
protected:
    void SetUp() override
    {
        // The script sink is a static setting, so it applies to every host made during the test,
        // and TearDown clears it.
        WebGUIComponent::setScriptSinkForTesting ([this] (const juce::String& script) {
            capture (script);
        });
        processor = std::make_unique<BrellixAudioProcessor>();
    }

    void TearDown() override
    {
        // The host is released before the processor; the static sink and the check period, which
        // tests may change, are then put back.
        host.reset();
        processor.reset();
        WebGUIComponent::setScriptSinkForTesting ({});
        WebGUIComponent::setCheckPeriodTicksForTesting (1000);
    }

    EventCapture capture;
    std::unique_ptr<BrellixAudioProcessor> processor;
    std::shared_ptr<WebGUIComponent> host;
};

TEST_F (PageHostTest, BindingTakesOnlyAnObjectAsFirstArgument)
{
    host = std::make_shared<WebGUIComponent> (*processor);

    // onSendMessageToPlugin takes an argument list: anything other than an array whose first
    // element is an object is ignored, and that includes a bare object.
    for (const char* args : { "\"text\"", "5", "[]", "[1]", "[\"Plugin::init\"]", "null", "{\"eventType\":\"Plugin::init\"}" })
        host->onSendMessageToPlugin (juce::JSON::parse (args));
    EXPECT_TRUE (capture.events().empty());

    // Arguments after the object are ignored; init is answered with Web::init and then
    // Web::setScale.
    host->onSendMessageToPlugin (juce::JSON::parse ("[{\"eventType\":\"Plugin::init\"}, 5]"));
    EXPECT_EQ (capture.names(), (std::vector<juce::String> { "Web::init", "Web::setScale" }));
    // The scale goes to the page as the string "0.5", not as a number.
    EXPECT_EQ (capture.events()[1].json, "{\"eventType\":\"Web::setScale\",\"data\":\"0.5\"}");
}

TEST_F (PageHostTest, ScaleFollowsTheStateAndErrorsArePlainText)
{
    // The scale stored in the state before the host exists is what pageIsReady sends, as the
    // string "1.25".
    processor->getParameterManager().getValueTreeState().state.setProperty (statekey::scaleFactor, 1.25, nullptr);
    host = std::make_shared<WebGUIComponent> (*processor);
    host->pageIsReady();
    // sendError sends its text as it is, with no [code] prefix.
    host->sendError ("Error processing message from client: x");

    const auto events = capture.events();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].data.toString(), "1.25");
    EXPECT_EQ (events[1].json, "{\"eventType\":\"Web::onError\",\"data\":\"Error processing message from client: x\"}");
}

TEST_F (PageHostTest, StartAddressIsUnderAReservedDomain)
{
    EXPECT_EQ (WebGUIComponent::getStartURL(), "https://app.plom.example/");
    WebGUIComponent::setStartURLForTesting ("http://127.0.0.1:1/test.html");
    EXPECT_EQ (WebGUIComponent::getStartURL(), "http://127.0.0.1:1/test.html");
    WebGUIComponent::setStartURLForTesting ({});
}

TEST_F (PageHostTest, ResolutionZeroGivesZoomOne)
{
    // The resolution preference is read when the host is built: 0 gives zoom 1.0, and 150 is taken
    // as a percentage, giving 1.5.
    processor->getPreferences().setValue (prefkey::resolution, 0.0);
    host = std::make_shared<WebGUIComponent> (*processor);
    EXPECT_DOUBLE_EQ (host->getZoom(), 1.0);

    processor->getPreferences().setValue (prefkey::resolution, 150.0);
    auto second = std::make_shared<WebGUIComponent> (*processor);
    EXPECT_DOUBLE_EQ (second->getZoom(), 1.5);
}

TEST_F (PageHostTest, AFailedCheckRebuildsAndTheHostIsHandedBackToTheProcessor)
{
    LogCapture log;
    // With a check every 2 ticks, the view that cannot answer is checked almost at once.
    WebGUIComponent::setCheckPeriodTicksForTesting (2);
    host = std::make_shared<WebGUIComponent> (*processor);
    processor->setWebGUIComponent (host);
    ASSERT_EQ (log.countContaining ("WebView:"), 1); // this folder has no helper

    // The view that cannot answer fails the check; recovery runs (its new
    // view cannot start either, and says so), and whatever it yields, the
    // processor keeps its page host.
    ASSERT_TRUE (runUntil ([&] {
        // One WebView: line comes from building the host; waiting for two more lets both the
        // failed check and the recovery report.
        return log.countContaining ("WebView:") >= 3;
    }));
    EXPECT_EQ (processor->getWebGUIComponent(), host);
}

TEST_F (PageHostTest, ProcessorViewOperationsWithoutAUsableView)
{
    host = std::make_shared<WebGUIComponent> (*processor);
    processor->setWebGUIComponent (host);

    std::optional<bool> answer;
    processor->validateWebViewAsync ([&answer] (bool valid) {
        answer = valid;
    });
    // Checked only when the processor has no usable view; in that case the callback must already
    // have run before validateWebViewAsync returned.
    if (! processor->isWebViewValid())
    {
        EXPECT_EQ (answer, std::optional<bool> (false)) << "answered at once";
    }

    // Making a view drops the page host, whatever the outcome.
    auto view = processor->createWebView();
    EXPECT_EQ (processor->getWebGUIComponent(), nullptr);
    // createWebView returns a view exactly when the processor then reports a valid one.
    EXPECT_EQ (view != nullptr, processor->isWebViewValid());
}
