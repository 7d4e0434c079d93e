/*
 * Answers at run time whether the code runs as the standalone program.
 */
#include "framework/ProgramKind.h"

#include <juce_events/juce_events.h>

namespace brellix
{
bool isStandaloneProgram()
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}
} // namespace brellix
