#include "platform/WindowFrame.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace plom::platform
{
namespace
{
std::mutex& callsLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<WindowFrame::AttributeCall>& calls()
{
    static std::vector<WindowFrame::AttributeCall> list;
    return list;
}
} // namespace

bool WindowFrame::setAttribute (void* nativeWindow, int attribute, juce::uint32 value)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const std::lock_guard<std::mutex> guard (callsLock());
    calls().push_back ({ nativeWindow, attribute, value });
    return false;
}

std::vector<WindowFrame::AttributeCall> WindowFrame::getRecordedCalls()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const std::lock_guard<std::mutex> guard (callsLock());
    return calls();
}

void WindowFrame::clearRecordedCalls()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const std::lock_guard<std::mutex> guard (callsLock());
    calls().clear();
}
} // namespace plom::platform
