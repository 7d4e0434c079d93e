#include "webui/EditorTypeface.h"

#include <PlomUiFont.h>

namespace plom::webui
{
namespace
{
/** Holds the typeface until the framework shuts down. A plain static would
    outlive the framework's leak checks (the glyphs it has loaded would be
    reported as leaked) and keep the typeface past the framework's life. */
class EditorTypefaceHolder : private juce::DeletedAtShutdown
{
public:
    ~EditorTypefaceHolder() override { clearSingletonInstance(); }

    const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (PlomUiFont::InterRegular_otf,
                                                                                  PlomUiFont::InterRegular_otfSize);

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (EditorTypefaceHolder)
};

JUCE_IMPLEMENT_SINGLETON (EditorTypefaceHolder)
} // namespace

juce::Typeface::Ptr editorTypeface()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return EditorTypefaceHolder::getInstance()->typeface;
}
} // namespace plom::webui
