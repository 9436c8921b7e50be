// Two projects open in one host process share the coordinator and its single worker. Each
// project here has its own group of real processors on its own host timeline.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace phasewell;
using namespace phasewell::testing;

namespace
{
constexpr double sampleRate = 24000.0;
constexpr int blockSize = 256;

struct Project
{
    Project (int groupNumber, uint32_t seed) : group (groupNumber)
    {
        const auto source = bandLimitedNoise ((size_t) (40 * sampleRate), seed);
        signals[0] = source;
        signals[1].assign (source.size(), 0.0f);
        for (size_t i = 23; i < source.size(); ++i)
            signals[1][i] = 0.7f * source[i - 23]; // the second microphone 23 samples later

        for (size_t t = 0; t < tracks.size(); ++t)
        {
            tracks[t] = std::make_unique<PhasewellProcessor>();
            setParameter (*tracks[t], "groupId", (float) group);
            setParameter (*tracks[t], "phaseReference", t == 0 ? 1.0f : 0.0f);
            prepare (*tracks[t], sampleRate, blockSize, 1);
            tracks[t]->setPlayHead (&playHead);
        }
    }

    ~Project()
    {
        for (auto& track : tracks)
            if (track != nullptr)
                track->setPlayHead (nullptr);
    }

    // One host cycle of this project's timeline.
    void play (double seconds)
    {
        juce::AudioBuffer<float> buffer (1, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < (int) (seconds * sampleRate / blockSize); ++block)
        {
            const auto position = (size_t) playHead.time;
            for (size_t t = 0; t < tracks.size(); ++t)
            {
                buffer.copyFrom (0, 0, signals[t].data() + position, blockSize);
                tracks[t]->processBlock (buffer, midi);
            }
            playHead.advance (blockSize);
        }
    }

    int group;
    TestPlayHead playHead;
    std::array<std::vector<float>, 2> signals;
    std::array<std::unique_ptr<PhasewellProcessor>, 2> tracks;
};

template <typename Condition>
bool waitFor (Condition condition, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (! condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return condition();
}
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
