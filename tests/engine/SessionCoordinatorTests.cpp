/*
 * Checks the coordinator's bookkeeping on the test thread, with no audio fed and no analysis
 * requested: appearance, ids, references, group-wide settings and snapshots. Each test gets a
 * fresh fixture with its own coordinator, so ids start at 1 and the expected values can name them.
 * Tests keep the shared_ptr of the instances they add, so a state can still be inspected after it
 * was unregistered. Callbacks write to one log, which shows who was called and in which order.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace phasewell
{
namespace
{
using namespace enginetest;

class SessionCoordinatorTest : public ::testing::Test
{
protected:
    // Leaves the instance unprepared: a test that needs channels or captures sets them up itself.
    std::shared_ptr<PhaseInstanceState> add(int group, bool reference = false)
    {
        auto state = coordinator.registerInstance();
        state->groupId.store(group);
        state->isReference.store(reference);
        return state;
    }

    // Installs callbacks that record what the coordinator asks of this instance and, like a
    // processor setting its parameter and notifying the host, call back into the coordinator.
    void installCallbacks(const std::shared_ptr<PhaseInstanceState>& state)
    {
        std::lock_guard<std::mutex> lock(state->callbackMutex);
        const unsigned id = state->instanceId;
        // The lambda is stored inside the state it points to, so capturing a shared_ptr would make
        // the state own itself while the callback is installed. The call to snapshotGroup() could
        // hang if the coordinator ran this callback while holding a lock that snapshotGroup()
        // takes.
        state->applyReference = [this, id, raw = state.get()](bool on) {
            calls.push_back(std::to_string(id) + (on ? "+ref" : "-ref"));
            raw->isReference.store(on);
            coordinator.snapshotGroup(raw->groupId.load());
        };
        // Unlike applyReference this does not set the flag, so a test that finds autoCorrection
        // true knows that the coordinator stored it itself.
        state->applyAutoCorrection = [this, id](bool on) {
            calls.push_back(std::to_string(id) + (on ? "+auto" : "-auto"));
            coordinator.groupAppearance(0);
        };
        state->applyParameter = [this, id](const char* parameterId, float value) {
            calls.push_back(std::to_string(id) + ":" + parameterId + "=" + std::to_string(value));
        };
    }

    PhaseSessionCoordinator coordinator { fastTiming() };
    std::vector<std::string> calls;
};

TEST_F(SessionCoordinatorTest, AppearanceDefaultsAndRestoreRules)
{
    const auto fourth = coordinator.groupAppearance(3);
    EXPECT_EQ(fourth.name, "Group 4");
    EXPECT_EQ(fourth.colour, 0xFF8FD16Au);
    EXPECT_FALSE(fourth.assigned);
    // Names count from 1 and are also made for indices out of range. The colour differs from that
    // of group 1, so index 9 is not wrapped to 9 - 8 = 1.
    const auto outside = coordinator.groupAppearance(9);
    EXPECT_EQ(outside.name, "Group 10");
    EXPECT_EQ(outside.colour, 0xFFD9CF6Au);
    EXPECT_EQ(coordinator.groupAppearance(-1).colour, 0xFFE8A444u);
    EXPECT_EQ(PhaseSessionCoordinator::defaultGroupColour(1), 0xFF6AA7E8u);

    coordinator.restoreGroupAppearance(2, "", 0);
    EXPECT_FALSE(coordinator.groupAppearance(2).assigned);
    // A name is enough to assign the group. The colour 0 is not taken over; 0xFFE8615A comes back
    // instead.
    coordinator.restoreGroupAppearance(2, "Drums", 0);
    auto restored = coordinator.groupAppearance(2);
    EXPECT_EQ(restored.name, "Drums");
    EXPECT_EQ(restored.colour, 0xFFE8615Au);
    EXPECT_TRUE(restored.assigned);
    coordinator.restoreGroupAppearance(2, "Toms", 0xFF112233u);
    EXPECT_EQ(coordinator.groupAppearance(2).name, "Drums") << "the first restored instance decides";
    // A restore is dropped once the group is assigned, but an explicit set still replaces name and
    // colour.
    coordinator.setGroupAppearance(2, "Kit", 0xFF112233u);
    EXPECT_EQ(coordinator.groupAppearance(2).name, "Kit");
    EXPECT_EQ(coordinator.groupAppearance(2).colour, 0xFF112233u);

    coordinator.setGroupAppearance(8, "Nowhere", 1);
    EXPECT_EQ(coordinator.groupAppearance(8).name, "Group 9");
}

TEST_F(SessionCoordinatorTest, InstanceIdsCountUpAndAreNeverReused)
{
    auto first = coordinator.registerInstance();
    auto second = coordinator.registerInstance();
    auto third = coordinator.registerInstance();
    EXPECT_EQ(first->instanceId, 1u);
    EXPECT_EQ(second->instanceId, 2u);
    EXPECT_EQ(third->instanceId, 3u);
    coordinator.unregisterInstance(second);
    // Id 2 is now both unregistered and freed, yet the next instance gets 4.
    second.reset();
    EXPECT_EQ(coordinator.registerInstance()->instanceId, 4u);
}

TEST_F(SessionCoordinatorTest, UnregisterClearsCallbacksAndCancelsCaptures)
{
    auto state = add(0);
    installCallbacks(state);
    prepareInstance(*state, 8000.0, 2);
    // Arming must succeed first, or the idle state checked below would say nothing about
    // cancelling.
    ASSERT_TRUE(state->captures[0].arm(0));
    ASSERT_TRUE(state->captures[1].arm(0));
    coordinator.unregisterInstance(state);
    coordinator.unregisterInstance(nullptr);

    EXPECT_FALSE(state->active.load());
    EXPECT_FALSE(state->applyReference);
    EXPECT_FALSE(state->applyAutoCorrection);
    EXPECT_FALSE(state->applyParameter);
    EXPECT_EQ(state->captures[0].currentState(), PhaseCaptureBuffer::State::idle);
    EXPECT_EQ(state->captures[1].currentState(), PhaseCaptureBuffer::State::idle);

    // The state is still alive with groupId 0, so it is the unregistering that keeps the group
    // setting away from it.
    coordinator.setGroupAutoCorrection(0, true);
    EXPECT_FALSE(state->autoCorrection.load()) << "an inactive instance is no member";
}

TEST_F(SessionCoordinatorTest, ReferenceMovesThroughCallbacksWithoutDeadlock)
{
    auto a = add(0, true);
    auto b = add(0);
    auto c = add(0);
    auto elsewhere = add(1, true);
    // Here c goes without callbacks and so leaves no entry in the log, while elsewhere, id 4 in
    // group 1, shows that another group's reference is untouched.
    installCallbacks(a);
    installCallbacks(b);

    coordinator.setGroupReference(0, b->instanceId);
    EXPECT_EQ(calls, (std::vector<std::string> { "1-ref", "2+ref" })) << "others lose it before";
    EXPECT_FALSE(a->isReference.load());
    EXPECT_TRUE(b->isReference.load());
    EXPECT_FALSE(c->isReference.load()) << "without callbacks the flag is set directly";
    EXPECT_TRUE(elsewhere->isReference.load());

    // Id 4 is no member of group 0, so b loses the flag and nobody gains it.
    coordinator.setGroupReference(0, elsewhere->instanceId);
    EXPECT_FALSE(b->isReference.load()) << "an id outside the group leaves no reference";
    EXPECT_TRUE(elsewhere->isReference.load());
}

TEST_F(SessionCoordinatorTest, DuplicateReferencesResolveToTheLowestId)
{
    std::vector<std::shared_ptr<PhaseInstanceState>> states;
    for (int i = 0; i < 7; ++i)
        states.push_back(add(4));
    states[6]->isReference.store(true); // id 7
    coordinator.resolveDuplicateReferences(4);
    EXPECT_TRUE(states[6]->isReference.load()) << "a single reference stays";

    // Ids 3 and 7 now both claim the role. The lowest id wins, not the one that held it first.
    states[2]->isReference.store(true); // id 3
    coordinator.resolveDuplicateReferences(4);
    for (const auto& state : states)
        EXPECT_EQ(state->isReference.load(), state->instanceId == 3u);
}

TEST_F(SessionCoordinatorTest, GroupWideSettingsReachEveryMember)
{
    auto a = add(2);
    auto b = add(2);
    auto other = add(3);
    installCallbacks(a);
    installCallbacks(b);
    installCallbacks(other);

    coordinator.setGroupAutoCorrection(2, true);
    EXPECT_TRUE(a->autoCorrection.load());
    EXPECT_TRUE(b->autoCorrection.load());
    EXPECT_FALSE(other->autoCorrection.load());
    coordinator.setGroupParameter(2, "alignTime", 1.0f);
    // Members are called in id order. An entry starting with 3 would mean that a setting leaked
    // into group 3.
    EXPECT_EQ(calls, (std::vector<std::string> { "1+auto", "2+auto", "1:alignTime=1.000000", "2:alignTime=1.000000" }));

    calls.clear();
    coordinator.setGroupAutoCorrection(9, true);
    coordinator.setGroupParameter(-1, "alignTime", 0.0f);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SessionCoordinatorTest, TrackFlagsFindTheInstanceById)
{
    auto a = add(0);
    auto b = add(5);
    coordinator.unregisterInstance(b);
    // The lookup by id still finds b, because the test keeps it alive. Id 999 was never given out
    // and matches nothing.
    coordinator.setTrackStereoSplit(b->instanceId, true);
    coordinator.setTrackCorrectionBypass(a->instanceId, true);
    coordinator.setTrackStereoSplit(999, true);
    EXPECT_TRUE(b->stereoSplit.load()) << "an inactive but living instance is still found";
    EXPECT_TRUE(a->correctionBypass.load());
    EXPECT_FALSE(a->stereoSplit.load());
}

TEST_F(SessionCoordinatorTest, LockFreeGroupFlags)
{
    // A bump returns the new value, counting up from 0 for each group. An index out of range
    // returns 0 and stores nothing.
    EXPECT_EQ(coordinator.bumpCaptureEpoch(2), 1u);
    EXPECT_EQ(coordinator.bumpCaptureEpoch(2), 2u);
    EXPECT_EQ(coordinator.captureEpoch(2), 2u);
    EXPECT_EQ(coordinator.captureEpoch(3), 0u);
    EXPECT_EQ(coordinator.bumpCaptureEpoch(8), 0u);
    EXPECT_EQ(coordinator.bumpCaptureEpoch(-1), 0u);
    EXPECT_EQ(coordinator.captureEpoch(8), 0u);

    coordinator.setGroupListenOriginal(6, true);
    EXPECT_TRUE(coordinator.groupListenOriginal(6));
    EXPECT_FALSE(coordinator.groupListenOriginal(5));
    coordinator.setGroupListenOriginal(8, true);
    EXPECT_FALSE(coordinator.groupListenOriginal(8));
}

TEST_F(SessionCoordinatorTest, ResultKeysInUseByAnotherLiveInstance)
{
    auto a = add(0);
    auto b = add(0);
    a->key.store(0xABCDu);
    // The second argument is the asking instance, which is left out of the comparison: the key
    // counts as used for b, but not for a itself.
    EXPECT_TRUE(coordinator.isResultKeyInUse(0xABCDu, b->instanceId));
    EXPECT_FALSE(coordinator.isResultKeyInUse(0xABCDu, a->instanceId)) << "its own key";
    EXPECT_FALSE(coordinator.isResultKeyInUse(0, b->instanceId));
    coordinator.unregisterInstance(a);
    EXPECT_FALSE(coordinator.isResultKeyInUse(0xABCDu, b->instanceId));
}

// ---- Snapshot ---------------------------------------------------------------------------

TEST_F(SessionCoordinatorTest, SnapshotListsTheReferenceFirstThenByInstanceId)
{
    std::vector<std::shared_ptr<PhaseInstanceState>> states;
    for (int i = 0; i < 9; ++i)
        states.push_back(add(i == 3 ? 1 : 0)); // ids 1..9; id 4 elsewhere
    // The dropped instances stay alive in states, so the snapshot has to leave them out for being
    // unregistered, not for being gone.
    for (std::size_t i = 0; i < states.size(); ++i)
        if (i != 1 && i != 4 && i != 8) // keep ids 2, 5 and 9 in group 0
            coordinator.unregisterInstance(states[i]);
    states[4]->isReference.store(true);

    const auto ids = [this] {
        std::vector<std::uint32_t> result;
        for (const auto& snapshot : coordinator.snapshotGroup(0))
            result.push_back(snapshot.instanceId);
        return result;
    };
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 5, 2, 9 }));

    auto late = add(0, true); // id 10, a second reference
    // References come first in id order, then the others in id order: 5 and 10, then 2 and 9.
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 5, 10, 2, 9 }));
    EXPECT_TRUE(coordinator.snapshotGroup(8).empty());
    EXPECT_TRUE(coordinator.snapshotGroup(-1).empty());
}

TEST_F(SessionCoordinatorTest, SnapshotCopiesOnlyTheMembersChannels)
{
    auto mono = add(0);
    auto unprepared = add(0);
    auto stereo = add(0);
    mono->numChannels.store(1);
    stereo->numChannels.store(2);
    {
        std::lock_guard<std::mutex> lock(mono->stateMutex);
        mono->trackName = "Bass DI";
    }
    // Both channels are filled for all three instances, the unprepared one included, so what the
    // snapshot omits below is omitted because of numChannels.
    for (const auto& state : { mono, unprepared, stereo })
        for (std::size_t c = 0; c < 2; ++c)
        {
            state->offset[c].store(3.5 + static_cast<double>(c));
            state->polarity[c].store(-1);
            state->delay[c].store(12.0);
            state->waveAvailable[c].store(true);
            state->waveMax[c].fill(0.5f);
            state->transient[c].assign(10, 0.25f);
        }
    mono->autoTime[1].store(true); // stale, from an earlier stereo life
    mono->autoPolarity[0].store(true);
    mono->status.store(AnalysisStatus::complete);
    stereo->polarity[1].store(0);
    stereo->status.store(AnalysisStatus::complete);
    stereo->identicalSeen.store(true);
    mono->token.store(5);
    CorrectionOptions options;
    options.alignTime = false;
    options.polarityMode = CorrectionOptions::polarityInvert;
    options.baseDelay = 288.0;
    stereo->correctionOptions.store(options);

    // No member is a reference, so the order is by id: mono, unprepared, stereo.
    const auto snapshots = coordinator.snapshotGroup(0);
    ASSERT_EQ(snapshots.size(), 3u);
    const auto& m = snapshots[0];
    EXPECT_EQ(m.trackName, "Bass DI");
    EXPECT_EQ(m.channels, 1);
    EXPECT_EQ(m.offset[0], 3.5);
    EXPECT_EQ(m.offset[1], 0.0);
    EXPECT_EQ(m.polarity[1], 0);
    EXPECT_EQ(m.delay[1], 0.0);
    // A valid result needs the status complete and a polarity other than 0. The mono track's
    // second channel is not copied and reads as polarity 0.
    EXPECT_TRUE(m.resultValid[0]);
    EXPECT_FALSE(m.resultValid[1]);
    EXPECT_TRUE(m.waveAvailable[0]);
    EXPECT_FALSE(m.waveAvailable[1]);
    EXPECT_EQ(m.waveMax[0][10], 0.5f);
    EXPECT_EQ(m.waveMax[1][10], 0.0f);
    EXPECT_EQ(m.transient[0].size(), 10u);
    EXPECT_TRUE(m.transient[1].empty());
    EXPECT_TRUE(m.autoApplied) << "any channel counts, whatever the channel count";
    EXPECT_TRUE(m.autoPolarity[0]);
    EXPECT_FALSE(m.autoTime[1]);
    EXPECT_EQ(m.correctionOptions, CorrectionOptions {});
    EXPECT_EQ(m.token, 5u);
    EXPECT_FALSE(m.identicalStereo);

    const auto& u = snapshots[1];
    EXPECT_EQ(u.channels, 0);
    EXPECT_EQ(u.offset[0], 0.0);
    EXPECT_FALSE(u.resultValid[0]);
    EXPECT_TRUE(u.transient[0].empty());

    const auto& s = snapshots[2];
    EXPECT_EQ(s.channels, 2);
    EXPECT_TRUE(s.resultValid[0]);
    EXPECT_FALSE(s.resultValid[1]) << "polarity 0 is no result";
    EXPECT_TRUE(s.identicalStereo);
    EXPECT_EQ(s.correctionOptions, options);

    stereo->channelsDiffer.store(true);
    stereo->status.store(AnalysisStatus::armed);
    // The stored polarity is still -1; it is the armed status that takes the validity away.
    const auto later = coordinator.snapshotGroup(0);
    EXPECT_FALSE(later[2].identicalStereo);
    EXPECT_FALSE(later[2].resultValid[0]) << "no result is valid while the member is busy";
}

} // namespace
} // namespace phasewell
