#include "analysis/BusTables.h"

namespace phasewell
{

bool BusTables::merge(const BusTables&)
{
    return false;
}

BusTables measureBusTables(std::span<const std::span<const float>>, double, const BusSolverSettings&)
{
    return {};
}

} // namespace phasewell
