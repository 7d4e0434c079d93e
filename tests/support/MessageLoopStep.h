#pragma once

namespace juce
{
/** JUCE's own message-loop step (juce_MessageManager.cpp), the one its
    dispatch loops are made of: handles one message or event; without
    returnIfNoPendingMessages it blocks until one arrives, so a wait adds no
    polling delay of its own. */
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
