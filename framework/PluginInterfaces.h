#pragma once

namespace brellix
{
/** Marks a processor built on this framework. It has no operations. */
class BrellixPluginProcessor
{
public:
    virtual ~BrellixPluginProcessor() = default;
};

/** The latest block levels of a processor's output, for a meter. The sample
    loader leaves it empty; the bridge's configuration fills it. */
class MeterSource
{
public:
    virtual ~MeterSource() = default;
};
} // namespace brellix
