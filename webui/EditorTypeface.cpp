#include "webui/EditorTypeface.h"

#include <PlomUiFont.h>

namespace plom::webui
{
juce::Typeface::Ptr editorTypeface()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    static const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (PlomUiFont::InterRegular_otf,
                                                                                         PlomUiFont::InterRegular_otfSize);
    return typeface;
}
} // namespace plom::webui
