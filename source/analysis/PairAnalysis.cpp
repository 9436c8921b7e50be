#include "analysis/PairAnalysis.h"

namespace phasewell
{

PairAnalysis analyzePair(std::span<const float>, std::span<const float>, double, std::size_t)
{
    return {};
}

} // namespace phasewell
