/*
 * Keeps the process-wide registry of plug-in instances, the settings each group shares and the
 * lifetime of the analysis worker. Registering an instance starts the worker if needed, and
 * removing the last active one stops it, both under workerMutex. The registry holds weak pointers,
 * so each walk locks an entry before using it. Operations that call into processors collect the
 * members under mutex and make the calls after releasing it. Where workerMutex and mutex are both
 * needed, workerMutex comes first.
 */
#include "engine/PhaseSessionCoordinator.h"

#include <algorithm>
#include <random>

namespace phasewell
{

namespace
{
constexpr std::array<std::uint32_t, PhaseSessionCoordinator::numGroups> palette {
    0xFFE8A444u, 0xFF6AA7E8u, 0xFFE8615Au, 0xFF8FD16Au,
    0xFFB38BE8u, 0xFFE87FB0u, 0xFF7DD6C8u, 0xFFD9CF6Au
};

std::size_t groupIndex(int group)
{
    // The group must already be validated or clamped; a negative number would turn into a huge
    // index.
    return static_cast<std::size_t>(group);
}

bool isMemberOf(const PhaseInstanceState& state, int group)
{
    return state.active.load(std::memory_order_acquire)
           && state.groupId.load(std::memory_order_acquire) == group;
}
} // namespace

// Owns the process-wide coordinator. Its destructor runs among the static destructors at
// module unload or process exit, on Windows under the loader lock, where waiting for a
// thread to end deadlocks the host. The worker stopped with the last instance, so normally
// there is nothing to wait for and the coordinator goes. Should an instance never have been
// destroyed, the worker still runs: then the coordinator is left allocated and the worker
// untouched, neither joined nor detached nor woken, so that it never meets freed memory;
// the end of the process takes it.
struct PhaseSessionCoordinator::ProcessWide
{
    ProcessWide() : coordinator(new PhaseSessionCoordinator()) {}

    ~ProcessWide()
    {
        if (! workerMayBeRunning())
            delete coordinator;
    }

    ProcessWide(const ProcessWide&) = delete;
    ProcessWide& operator=(const ProcessWide&) = delete;

    // Without waiting: a thread that holds the lock at this point may be starting it.
    bool workerMayBeRunning() const
    {
        std::unique_lock<std::mutex> lock(coordinator->workerMutex, std::try_to_lock);
        // A thread stays joinable until it is joined, even when its function has returned, so
        // false here means that it never started or was fully stopped.
        return ! lock.owns_lock() || coordinator->worker.joinable();
    }

    PhaseSessionCoordinator* const coordinator;
};

PhaseSessionCoordinator& PhaseSessionCoordinator::instance()
{
    // Built on the first call; the language makes concurrent first calls wait for that one
    // construction.
    static ProcessWide processWide;
    return *processWide.coordinator;
}

PhaseSessionCoordinator::PhaseSessionCoordinator() : PhaseSessionCoordinator(WorkerTiming {}) {}

PhaseSessionCoordinator::PhaseSessionCoordinator(WorkerTiming workerTiming, PublishProbe probe)
    : timing(workerTiming),
      publishProbe(std::move(probe)),
      identity([this]() -> std::array<std::uint32_t, 3> {
          this->probe(PublishStep::entropy);
          std::random_device device;
          return { device(), device(), device() };
      })
{
}

PhaseSessionCoordinator::~PhaseSessionCoordinator()
{
    std::lock_guard<std::mutex> lock(workerMutex);
    stopWorkerLocked();
}

// ---- Worker lifetime --------------------------------------------------------------------

void PhaseSessionCoordinator::startWorkerLocked()
{
    // The caller holds workerMutex. A second registration ends here, because the first worker is
    // still joinable.
    if (worker.joinable())
        return;
    {
        // An earlier stop left the flag true. It has to be cleared before the thread exists, or
        // the new loop could read the old value.
        std::lock_guard<std::mutex> lock(queueMutex);
        stopping.store(false, std::memory_order_release);
    }
    worker = std::thread([this] { workerLoop(); });
}

// A job still waiting for its captures and every job queued behind it fail with
// analysisStopped; an analysis already under way finishes and publishes first.
void PhaseSessionCoordinator::stopWorkerLocked()
{
    if (! worker.joinable())
        return;
    {
        // Changing the flag under the queue's mutex keeps a worker that has just checked it, but
        // is not yet waiting, from missing the notification.
        std::lock_guard<std::mutex> lock(queueMutex);
        stopping.store(true, std::memory_order_release);
    }
    queueCondition.notify_all();
    // The caller still holds workerMutex, so nothing the worker runs may take that mutex, or this
    // join would never return. Afterwards the thread is no longer joinable, which lets
    // startWorkerLocked create a new one.
    worker.join();
}

bool PhaseSessionCoordinator::anyInstanceActiveLocked() const
{
    return std::any_of(instances.begin(), instances.end(), [](const auto& entry) {
        const auto state = entry.lock();
        return state != nullptr && state->active.load(std::memory_order_acquire);
    });
}

bool PhaseSessionCoordinator::isWorkerRunning() const
{
    std::lock_guard<std::mutex> lock(workerMutex);
    return worker.joinable();
}

// ---- Registry ---------------------------------------------------------------------------

std::shared_ptr<PhaseInstanceState> PhaseSessionCoordinator::registerInstance()
{
    // Held until the new state is in the list. Otherwise a concurrent unregisterInstance could
    // find no active instance and stop the worker between its start and the push_back.
    std::lock_guard<std::mutex> workerLock(workerMutex);
    startWorkerLocked();
    const std::uint32_t id = nextInstanceId.fetch_add(1, std::memory_order_relaxed);
    auto state = std::make_shared<PhaseInstanceState>(id);
    std::lock_guard<std::mutex> lock(mutex);
    instances.push_back(state);
    return state;
}

void PhaseSessionCoordinator::unregisterInstance(const std::shared_ptr<PhaseInstanceState>& state)
{
    if (state == nullptr)
        return;
    // Cleared first, so that walks which test active pass over this instance from here on, even
    // while its weak pointer can still be locked.
    state->active.store(false, std::memory_order_release);
    {
        // Waits for a callback in progress to return; later callers find the functions empty. For
        // the same reason a callback must not unregister its own instance: it would wait for
        // itself.
        std::lock_guard<std::mutex> lock(state->callbackMutex);
        state->applyAutoCorrection = nullptr;
        state->applyReference = nullptr;
        state->applyParameter = nullptr;
    }
    for (auto& capture : state->captures)
        capture.cancel();

    // Decided and done under workerMutex, as registration is: an instance registered
    // meanwhile is either seen here or starts the worker again once it has stopped.
    std::lock_guard<std::mutex> workerLock(workerMutex);
    bool lastOneGone = false;
    {
        // Released before the worker is stopped, since a worker that needs this mutex could
        // otherwise never reach its end and be joined.
        std::lock_guard<std::mutex> lock(mutex);
        releaseUnusedAppearancesLocked();
        lastOneGone = ! anyInstanceActiveLocked();
    }
    if (lastOneGone)
        stopWorkerLocked();
}

// A group's name and colour belong to the instances that use it. Once none is left (a
// host closes a project and keeps the module loaded), the group goes back to its
// defaults, so the first restored instance of the next project decides them again.
void PhaseSessionCoordinator::releaseUnusedAppearancesLocked()
{
    std::array<bool, numGroups> used {};
    for (const auto& entry : instances)
    {
        const auto state = entry.lock();
        if (state == nullptr || ! state->active.load(std::memory_order_acquire))
            continue;
        const int group = state->groupId.load(std::memory_order_acquire);
        if (isValidGroup(group))
            used[groupIndex(group)] = true;
    }
    // With active instances only in groups 0 and 3, the other entries are reset. That includes
    // their assigned mark, which is what restoreGroupAppearance tests.
    for (std::size_t g = 0; g < appearances.size(); ++g)
        if (! used[g])
            appearances[g] = GroupAppearance {};
}

std::vector<std::shared_ptr<PhaseInstanceState>>
PhaseSessionCoordinator::collectMembersLocked(int group, bool compact)
{
    // The caller holds mutex. The shared pointers returned keep the members alive after it is
    // released, though a member may turn inactive in the meantime.
    std::vector<std::shared_ptr<PhaseInstanceState>> members;
    // Compaction works in place, with keep marking the next slot to fill. For entries A, expired,
    // B: A stays, B moves to the second slot, and the erase at the end drops the third. No caller
    // may hold an iterator into the list across this.
    auto keep = instances.begin();
    for (auto& entry : instances)
    {
        auto state = entry.lock();
        const bool alive = state != nullptr && state->active.load(std::memory_order_acquire);
        if (compact)
        {
            if (! alive)
                continue;
            // Until a gap has opened, keep and entry are the same slot and nothing needs to move.
            // The move empties the entry, but state was locked before it.
            if (&*keep != &entry)
                *keep = std::move(entry);
            ++keep;
        }
        // Reads active a second time: an instance that was unregistered since the first check is
        // left out here, and its entry goes at the next compaction.
        if (alive && isMemberOf(*state, group))
            members.push_back(std::move(state));
    }
    if (compact)
        instances.erase(keep, instances.end());
    return members;
}

// ---- Group operations -------------------------------------------------------------------

namespace
{
// Tells each member's processor of its new auto mode; called without the coordinator mutex.
void notifyAutoCorrection(const std::vector<std::shared_ptr<PhaseInstanceState>>& members, bool on)
{
    for (auto& member : members)
    {
        std::lock_guard<std::mutex> lock(member->callbackMutex);
        // The list was gathered earlier, so the member may have been unregistered since then.
        // Testing under callbackMutex ensures that the function is not cleared between the test
        // and the call.
        if (member->active.load(std::memory_order_acquire) && member->applyAutoCorrection)
            member->applyAutoCorrection(on);
    }
}
} // namespace

void PhaseSessionCoordinator::setGroupAutoCorrection(int group, bool on)
{
    if (! isValidGroup(group))
        return;
    std::vector<std::shared_ptr<PhaseInstanceState>> members;
    {
        std::lock_guard<std::mutex> lock(mutex);
        members = collectMembersLocked(group, true);
        for (auto& member : members)
            member->autoCorrection.store(on, std::memory_order_release);
    }
    notifyAutoCorrection(members, on);
}

void PhaseSessionCoordinator::setTrackAutoCorrection(unsigned instanceId, bool on)
{
    // Holds one member at most, or none for an unknown id; it is a vector so that
    // notifyAutoCorrection can serve both the group and the single track.
    std::vector<std::shared_ptr<PhaseInstanceState>> member;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : instances)
            if (auto state = entry.lock(); state != nullptr && state->instanceId == instanceId)
            {
                state->autoCorrection.store(on, std::memory_order_release);
                member.push_back(std::move(state));
                break;
            }
    }
    notifyAutoCorrection(member, on);
}

void PhaseSessionCoordinator::setGroupReference(int group, unsigned instanceId)
{
    std::vector<std::shared_ptr<PhaseInstanceState>> members;
    {
        std::lock_guard<std::mutex> lock(mutex);
        members = collectMembersLocked(group, false);
    }

    // With a callback set, the change is left to the processor; the flag is written directly only
    // when there is none. Each call locks just that member's callbackMutex, one member at a time.
    const auto applyTo = [](PhaseInstanceState& member, bool reference) {
        std::lock_guard<std::mutex> lock(member.callbackMutex);
        if (member.applyReference)
            member.applyReference(reference);
        else
            member.isReference.store(reference, std::memory_order_release);
    };

    // Everyone else loses the reference before the chosen one gains it.
    for (auto& member : members)
        if (member->instanceId != instanceId)
            applyTo(*member, false);
    // If the id belongs to no member of the group, this loop changes nothing and the group is left
    // with every member told that it is not the reference.
    for (auto& member : members)
        if (member->instanceId == instanceId)
            applyTo(*member, true);
}

void PhaseSessionCoordinator::resolveDuplicateReferences(int group)
{
    if (! isValidGroup(group))
        return;
    // Only ids are collected under the lock, because setGroupReference takes the same
    // non-recursive mutex itself.
    std::vector<std::uint32_t> referenceIds;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& member : collectMembersLocked(group, false))
            if (member->isReference.load(std::memory_order_acquire))
                referenceIds.push_back(member->instanceId);
    }
    // The lowest id wins: with references 4 and 9, instance 4 stays and 9 gives way. A group with
    // one reference or none is left alone.
    if (referenceIds.size() >= 2)
        setGroupReference(group, *std::min_element(referenceIds.begin(), referenceIds.end()));
}

void PhaseSessionCoordinator::setTrackCorrectionBypass(unsigned instanceId, bool bypass)
{
    // An unknown id changes nothing. Only the atomic is stored; no processor callback is made.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& entry : instances)
        if (auto state = entry.lock(); state != nullptr && state->instanceId == instanceId)
        {
            state->correctionBypass.store(bypass, std::memory_order_release);
            return;
        }
}

void PhaseSessionCoordinator::setTrackStereoSplit(unsigned instanceId, bool split)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& entry : instances)
        if (auto state = entry.lock(); state != nullptr && state->instanceId == instanceId)
        {
            state->stereoSplit.store(split, std::memory_order_release);
            return;
        }
}

void PhaseSessionCoordinator::setGroupParameter(int group, const char* parameterId, float normalisedValue)
{
    if (! isValidGroup(group))
        return;
    std::vector<std::shared_ptr<PhaseInstanceState>> members;
    {
        std::lock_guard<std::mutex> lock(mutex);
        members = collectMembersLocked(group, false);
    }
    for (auto& member : members)
    {
        // No test of active is needed: unregistering empties the function under this same mutex.
        std::lock_guard<std::mutex> lock(member->callbackMutex);
        if (member->applyParameter)
            member->applyParameter(parameterId, normalisedValue);
    }
}

PhaseSessionCoordinator::GroupAppearance PhaseSessionCoordinator::groupAppearance(int group) const
{
    GroupAppearance appearance;
    if (isValidGroup(group))
    {
        std::lock_guard<std::mutex> lock(mutex);
        appearance = appearances[groupIndex(group)];
    }
    // Defaults are filled into the returned copy and never stored, so a group with no name of its
    // own still counts as unnamed. Group 2 reads as "Group 3".
    if (appearance.name.empty())
        appearance.name = "Group " + std::to_string(static_cast<long long>(group) + 1);
    if (appearance.colour == 0)
        appearance.colour = defaultGroupColour(group);
    return appearance;
}

void PhaseSessionCoordinator::setGroupAppearance(int group, const std::string& name, std::uint32_t colour)
{
    if (! isValidGroup(group))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    auto& appearance = appearances[groupIndex(group)];
    appearance.name = name;
    appearance.colour = colour;
    // Set even for an empty name and colour 0, so a later restore cannot replace what was set
    // here, although readers then see the defaults.
    appearance.assigned = true;
}

void PhaseSessionCoordinator::restoreGroupAppearance(int group, const std::string& name, std::uint32_t colour)
{
    // An instance with nothing to restore must not mark the group as assigned, or it would shut
    // out the next one that does carry a name or colour.
    if (! isValidGroup(group) || (name.empty() && colour == 0))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    auto& appearance = appearances[groupIndex(group)];
    // The first restore or explicit set decides; instances restored later into the same group do
    // not override it.
    if (appearance.assigned)
        return;
    appearance.name = name;
    appearance.colour = colour;
    appearance.assigned = true;
}

std::uint32_t PhaseSessionCoordinator::defaultGroupColour(int group)
{
    // Clamping makes any number usable: -1 gets the first colour, and a number past the end gets
    // the last.
    return palette[groupIndex(std::clamp(group, 0, numGroups - 1))];
}

bool PhaseSessionCoordinator::isResultKeyInUse(std::uint64_t key, unsigned instanceId) const
{
    if (key == 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    return isResultKeyHeldLocked(key, instanceId);
}

bool PhaseSessionCoordinator::claimResultKey(PhaseInstanceState& state, std::uint64_t key)
{
    // Zero means no key and any number of instances may have it, so there is no clash to look for
    // and no lock to take.
    if (key == 0)
    {
        state.key.store(0, std::memory_order_release);
        return true;
    }
    // The search and the store share one lock, so of two instances claiming the same key at the
    // same time only one succeeds.
    std::lock_guard<std::mutex> lock(mutex);
    if (isResultKeyHeldLocked(key, state.instanceId))
        return false;
    state.key.store(key, std::memory_order_release);
    return true;
}

bool PhaseSessionCoordinator::isResultKeyHeldLocked(std::uint64_t key, unsigned instanceId) const
{
    for (const auto& entry : instances)
    {
        const auto state = entry.lock();
        // An instance does not clash with itself, so claiming its own key again works. The key of
        // an inactive instance counts as free.
        if (state != nullptr && state->active.load(std::memory_order_acquire)
            && state->instanceId != instanceId && state->key.load(std::memory_order_acquire) == key)
            return true;
    }
    return false;
}

void PhaseSessionCoordinator::setGroupListenOriginal(int group, bool original)
{
    if (isValidGroup(group))
        listenOriginal[groupIndex(group)].store(original, std::memory_order_release);
}

bool PhaseSessionCoordinator::groupListenOriginal(int group) const
{
    return isValidGroup(group) && listenOriginal[groupIndex(group)].load(std::memory_order_acquire);
}

std::uint32_t PhaseSessionCoordinator::captureEpoch(int group) const
{
    // Just an atomic load, with no mutex, because the audio thread calls this for each playing
    // block.
    return isValidGroup(group) ? captureEpochs[groupIndex(group)].load(std::memory_order_acquire) : 0u;
}

std::uint32_t PhaseSessionCoordinator::bumpCaptureEpoch(int group)
{
    if (! isValidGroup(group))
        return 0;
    // fetch_add returns the value before the addition, so adding 1 gives the caller the epoch now
    // stored: 5 becomes 6 and 6 is returned. Two members bumping at once get different values.
    return captureEpochs[groupIndex(group)].fetch_add(1, std::memory_order_acq_rel) + 1u;
}

void PhaseSessionCoordinator::cancelGroupAnalysis(int group)
{
    if (! isValidGroup(group))
        return;
    // A publication under way finishes first, so the rest of a Reset comes after it.
    std::lock_guard<std::mutex> lock(publicationMutex);
    // This only leaves a request behind; the method returns without waiting for the analysis to
    // end.
    cancelRequested[groupIndex(group)].store(true, std::memory_order_release);
}

void PhaseSessionCoordinator::clearGroupHistory(int group)
{
    if (! isValidGroup(group))
        return;
    std::lock_guard<std::mutex> lock(historyMutex);
    histories[groupIndex(group)] = GroupHistory {};
    // Raised under the same lock as the clearing, so code that noted the earlier number can tell
    // that the history was emptied since.
    ++historyGeneration[groupIndex(group)];
}

bool PhaseSessionCoordinator::isGroupBusy(int group) const
{
    if (! isValidGroup(group))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    return groupBusy[groupIndex(group)];
}

GroupHistory PhaseSessionCoordinator::groupHistory(int group) const
{
    if (! isValidGroup(group))
        return {};
    // The result is copied under the lock, so the caller can read it freely while the stored
    // history changes.
    std::lock_guard<std::mutex> lock(historyMutex);
    return histories[groupIndex(group)];
}

} // namespace phasewell
