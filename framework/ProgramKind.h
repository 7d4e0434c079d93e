#pragma once

namespace brellix
{
/** True in the standalone program, false inside a plug-in host. Asked at run
    time: the same code runs in both. Any thread. */
bool isStandaloneProgram();
} // namespace brellix
