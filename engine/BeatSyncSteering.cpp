#include "engine/BeatSyncSteering.h"

#include <algorithm>
#include <cmath>

namespace plom::engine
{

double BeatSyncSteering::factorFor (double aheadSeconds, double stretch) noexcept
{
    if (! std::isfinite (aheadSeconds) || ! std::isfinite (stretch) || stretch <= 0.0)
        return 1.0;

    // The output moves through the sound at 1 / stretch sound seconds per host
    // second; at stretch x factor it moves aheadSeconds less over the horizon
    // when 1 - 1 / factor = aheadSeconds x stretch / horizon.
    const auto share = std::clamp (aheadSeconds * stretch / horizonSeconds, -maxCorrection, maxCorrection);
    return 1.0 / (1.0 - share);
}

bool BeatSyncSteering::needsResync (double aheadSeconds) noexcept
{
    return ! (std::abs (aheadSeconds) <= resyncSeconds);
}
} // namespace plom::engine
