// Two projects open in one host process share the coordinator and its single worker. Each
// project here has its own group of real processors on its own host timeline.

#include "TwoTrackProject.h"

#include <gtest/gtest.h>

using namespace phasewell;
using namespace phasewell::testing;

namespace
{
struct Project : TwoTrackProject
{
    Project (int groupNumber, uint32_t seed) : TwoTrackProject (groupNumber, seed, 40.0) {}
};
} // namespace

// The first project's job captures while the second project's job waits behind it; the
// first project is closed. Its job ends and lets go of the closed instances, and the
// second project's analysis runs and publishes into its own tracks only.
TEST (SeveralProjects, ClosingAProjectMidCaptureLetsTheOtherProjectsAnalysisRun)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    auto closing = std::make_unique<Project> (3, 31);
    Project staying (4, 41);

    ASSERT_EQ (coordinator.requestAnalysis (closing->group, true, 15), (int) AnalysisRequestResult::started);
    ASSERT_EQ (coordinator.requestAnalysis (staying.group, true, 15), (int) AnalysisRequestResult::started);

    closing->play (2.0);
    staying.play (2.0);
    ASSERT_TRUE (waitFor ([&] { return stateOf (*closing->tracks[0]).status.load() == AnalysisStatus::capturing; }, 2000));

    const std::weak_ptr<PhaseInstanceState> closedState = closing->tracks[1]->instanceState;
    closing.reset();

    EXPECT_TRUE (waitFor ([&] { return ! coordinator.isGroupBusy (3); }, 2000)) << "the closed project's group";
    EXPECT_TRUE (waitFor ([&] { return closedState.expired(); }, 2000)) << "the job keeps no closed instance";

    staying.play (15.0);
    ASSERT_TRUE (waitFor ([&] { return ! coordinator.isGroupBusy (staying.group); }, 30000));

    auto& reference = stateOf (*staying.tracks[0]);
    auto& other = stateOf (*staying.tracks[1]);
    for (auto* state : { &reference, &other })
    {
        EXPECT_EQ (state->status.load(), AnalysisStatus::complete);
        EXPECT_EQ (state->members.load(), 2);
    }
    EXPECT_NE (reference.token.load(), 0u);
    EXPECT_EQ (reference.token.load(), other.token.load());
    EXPECT_NE (reference.key.load(), other.key.load());
    EXPECT_NEAR (other.offset[0].load(), 23.0, 0.5);
    EXPECT_FALSE (coordinator.isGroupBusy (3));
}
