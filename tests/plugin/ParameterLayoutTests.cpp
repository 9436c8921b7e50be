#include "engine/plugin/PhasewellProcessor.h"

#include <gtest/gtest.h>

TEST (PhasewellProcessorIdentity, NameAndPrograms)
{
    PhasewellProcessor processor;
    EXPECT_EQ (processor.getName(), "Phasewell");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");
}
