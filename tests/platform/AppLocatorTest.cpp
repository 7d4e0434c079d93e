#include "platform/AppLocator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace plom::test
{
using plom::platform::AppLocator;

TEST (AppLocator, ConfigTable)
{
    const auto folder = makeTempFolder ("etc");
    const auto fallback = AppLocator::fallbackInstallFolder().getChildFile ("PLOM");

    struct Case
    {
        const char* name;
        juce::String content; // written when not null
        bool write;
        juce::File expected;
    };

    const Case cases[] = {
        { "a folder", "/srv/PLOM INC/PLOM", true, juce::File ("/srv/PLOM INC/PLOM/PLOM") },
        { "a folder and a newline", "/srv/plom\n", true, juce::File ("/srv/plom/PLOM") },
        { "white space around", "  /srv/plom  \r\n# comment\n", true, juce::File ("/srv/plom/PLOM") },
        { "special characters kept", "/srv/a b'c\"$d", true, juce::File ("/srv/a b'c\"$d/PLOM") },
        { "absent", {}, false, fallback },
        { "empty", "", true, fallback },
        { "blank first line", "\n/srv/plom\n", true, fallback },
        { "relative", "opt/plom", true, fallback },
        { "huge", juce::String::repeatedString ("/x", 10000), true, fallback },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto config = folder.getChildFile ("install-path");
        config.deleteFile();
        if (c.write)
        {
            ASSERT_TRUE (config.replaceWithText (c.content));
        }

        EXPECT_EQ (AppLocator::findDesktopApp (config).getFullPathName(), c.expected.getFullPathName());
    }

    EXPECT_EQ (fallback.getFullPathName(), "/opt/PLOM INC/PLOM/PLOM");
    EXPECT_EQ (AppLocator::installPathFile().getFullPathName(), "/etc/plom/install-path");
}
} // namespace plom::test
