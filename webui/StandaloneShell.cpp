/*
 * Keeps one registered shell in a function-local static pointer, which is read and replaced only
 * while the message manager is locked.
 */
#include "webui/StandaloneShell.h"

namespace plom::webui
{
namespace
{
StandaloneShell*& registeredShell()
{
    static StandaloneShell* shell = nullptr;
    return shell;
}
} // namespace

StandaloneShell* StandaloneShell::get()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    return registeredShell();
}

void StandaloneShell::set (StandaloneShell* shell)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    registeredShell() = shell;
}
} // namespace plom::webui
