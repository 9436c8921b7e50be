#include "analysis/PairAnalysis.h"

#include <gtest/gtest.h>

TEST(PairAnalysis, DefaultIsInvalid)
{
    EXPECT_FALSE(phasewell::PairAnalysis{}.valid);
}
