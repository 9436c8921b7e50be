#pragma once

#include "analysis/GroupAnalysis.h"
#include "engine/PhaseGroupMemberSnapshot.h"
#include "engine/PhaseInstanceState.h"
#include "engine/ResultIdentity.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace phasewell
{

// Result code of PhaseSessionCoordinator::requestAnalysis.
enum class AnalysisRequestResult : int
{
    started = 0,            // captures armed, job queued
    noGroup = 1,            // group outside 0..7
    groupBusy = 2,          // a job of the group is queued or running
    noReadyTrack = 3,       // no prepared member
    noSingleReference = 4,  // the prepared members do not hold exactly one reference
    sampleRateMismatch = 5, // prepared members more than 0.5 Hz apart
    captureBusy = 6,        // a capture buffer is still in use, or could not be armed
    singleTrack = 7         // only one prepared member
};

// The one object through which all plug-in instances of a host process find each other:
// the registry of instance states, the eight groups, the analysis job queue and the worker
// thread that runs the jobs. The worker runs while an instance is registered: the first
// registration starts it, the unregistration of the last stops and joins it.
//
// Lock order: `workerMutex` before `mutex`, and `mutex` before `queueMutex` and before a
// member's stateMutex or resultsMutex. `mutex` is always released before a member's
// callbackMutex is taken. `publicationMutex` is taken before a member's captureMutex and
// resultsMutex, never with `mutex`. `historyMutex` is taken alone.
class PhaseSessionCoordinator
{
public:
    static constexpr int numGroups = 8;

    struct GroupAppearance
    {
        std::string name;      // UTF-8; empty = default name
        std::uint32_t colour = 0; // ARGB; 0 = default colour
        bool assigned = false; // set by the user or by a restored state
    };

    struct Job
    {
        std::int32_t group = 0;
        std::uint32_t referenceId = 0;
        double sampleRate = 0.0;
        std::int32_t captureSeconds = 0;
        bool autoRequested = false;
        std::vector<std::shared_ptr<PhaseInstanceState>> members; // registry order
    };

    // How long the worker waits for captures. The process-wide coordinator uses the
    // defaults; tests shorten them.
    struct WorkerTiming
    {
        std::chrono::milliseconds jobTimeout { 120000 };  // all captures complete within this
        std::chrono::milliseconds stallTimeout { 3000 };  // a member may stand still this long
        std::chrono::milliseconds pollInterval { 25 };
    };

    // The points of a job's analysis and publishing that may throw (allocation, entropy).
    // The worker calls the probe at each of them before it changes any member's results;
    // tests make it throw there, or hold the worker there. The process-wide coordinator has
    // none.
    enum class PublishStep
    {
        analysis, // the group analysis, after the captures were taken
        records,  // the per-member records and overviews
        excerpt,  // one transient excerpt
        entropy,  // the system entropy that seeds tokens and keys (a failure falls back)
        identity  // the job token and the results keys
    };
    using PublishProbe = std::function<void(PublishStep)>;

    // The process-wide coordinator, created on first use.
    static PhaseSessionCoordinator& instance();

    PhaseSessionCoordinator();
    explicit PhaseSessionCoordinator(WorkerTiming timing, PublishProbe probe = {});
    // Stops and joins a worker still running (instances that were never unregistered); its
    // jobs fail with analysisStopped.
    ~PhaseSessionCoordinator();

    PhaseSessionCoordinator(const PhaseSessionCoordinator&) = delete;
    PhaseSessionCoordinator& operator=(const PhaseSessionCoordinator&) = delete;

    // ---- Registry -----------------------------------------------------------------------
    // Starts the worker when it is not running; throws std::system_error when it cannot be
    // started, and then registers nothing.
    std::shared_ptr<PhaseInstanceState> registerInstance();
    // When no registered instance is left, stops the worker and waits for it: a job waiting
    // for its captures or queued fails with analysisStopped, an analysis under way finishes
    // first; its members are all closed by then.
    void unregisterInstance(const std::shared_ptr<PhaseInstanceState>& state);

    // ---- Group operations (message thread) ----------------------------------------------
    void setGroupAutoCorrection(int group, bool on);
    // Auto mode of one member only; an unknown id changes nothing.
    void setTrackAutoCorrection(unsigned instanceId, bool on);
    void setGroupReference(int group, unsigned instanceId);
    void resolveDuplicateReferences(int group);
    void setTrackCorrectionBypass(unsigned instanceId, bool bypass);
    void setTrackStereoSplit(unsigned instanceId, bool split);
    void setGroupParameter(int group, const char* parameterId, float normalisedValue);

    GroupAppearance groupAppearance(int group) const;
    void setGroupAppearance(int group, const std::string& name, std::uint32_t colour);
    void restoreGroupAppearance(int group, const std::string& name, std::uint32_t colour);
    static std::uint32_t defaultGroupColour(int group);

    bool isResultKeyInUse(std::uint64_t key, unsigned instanceId) const;
    // Gives `state` the results key unless another live, active instance holds it; the test
    // and the store are one step, so copies of one state restored on several threads at once
    // leave a single holder. Key 0 is never held and is always taken.
    bool claimResultKey(PhaseInstanceState& state, std::uint64_t key);

    void setGroupListenOriginal(int group, bool original);
    bool groupListenOriginal(int group) const;

    // Audio thread: the group's capture epoch keeps the members' captures in step.
    std::uint32_t captureEpoch(int group) const;
    std::uint32_t bumpCaptureEpoch(int group);

    // Once this returns, the group's job has either published already or publishes nothing.
    void cancelGroupAnalysis(int group);
    void clearGroupHistory(int group);

    // Returns an AnalysisRequestResult as int.
    int requestAnalysis(int group, bool enableAutoCorrection, int captureSeconds);

    std::vector<PhaseGroupMemberSnapshot> snapshotGroup(int group) const;

    // Read-only views for diagnostics and tests.
    bool isGroupBusy(int group) const;
    GroupHistory groupHistory(int group) const;
    bool isWorkerRunning() const;

    // The job token shared by all members of one job: the seed's low 16 bits above a value
    // derived from the job counter. Never 0; consecutive counter values give different tokens.
    static std::uint32_t jobToken(std::int32_t seed, std::int32_t counter);

    // A group number in 0..7 (negative numbers are outside).
    static bool isValidGroup(int group)
    {
        return static_cast<unsigned>(group) < static_cast<unsigned>(numGroups);
    }

private:
    struct Publication;
    struct ProcessWide;

    // Under workerMutex.
    void startWorkerLocked();
    void stopWorkerLocked();

    void workerLoop();
    void processJob(Job& job);
    void prepareRefusedCaptures(Job& job);
    bool awaitCaptures(Job& job);
    void failJob(Job& job, FailureReason reason);
    Publication preparePublication(const Job& job, const std::vector<CapturedLane>& lanes,
                                   const std::vector<bool>& splitBits, bool success);
    void publishResults(Job& job, const GroupAnalysisResult& result, Publication& publication);
    void finishMembers(Job& job, const Publication& publication);
    void probe(PublishStep step) const;
    void clearGroupBusy(int group);
    // Resets the appearance of every group that no live, active instance belongs to.
    void releaseUnusedAppearancesLocked();
    bool isResultKeyHeldLocked(std::uint64_t key, unsigned instanceId) const;
    bool anyInstanceActiveLocked() const;

    // Returns the alive, active members of a group; optionally drops dead registry entries.
    std::vector<std::shared_ptr<PhaseInstanceState>> collectMembersLocked(int group, bool compact);

    const WorkerTiming timing;
    const PublishProbe publishProbe;
    ResultIdentity identity;

    mutable std::mutex mutex;
    std::vector<std::weak_ptr<PhaseInstanceState>> instances;
    std::array<bool, numGroups> groupBusy {};
    std::array<GroupAppearance, numGroups> appearances {};
    std::array<std::atomic<bool>, numGroups> listenOriginal {};
    std::array<std::atomic<std::uint32_t>, numGroups> captureEpochs {};
    std::array<std::atomic<bool>, numGroups> cancelRequested {};

    mutable std::mutex historyMutex;
    std::array<GroupHistory, numGroups> histories {};
    std::array<std::uint32_t, numGroups> historyGeneration {};

    std::atomic<std::uint32_t> nextInstanceId { 1 };

    // A Reset's cancel and the worker's last look at it before publishing: held from that
    // look to the last published store.
    std::mutex publicationMutex;

    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<Job> jobs;
    std::atomic<bool> stopping { false };

    // Serialises starting and stopping the worker with registration and the analysis
    // request, so that a job is queued only while the worker runs.
    mutable std::mutex workerMutex;
    std::thread worker; // guarded by workerMutex
};

} // namespace phasewell
