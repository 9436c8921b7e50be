// Proves that the audio callbacks neither allocate nor lock: this executable replaces
// the global allocation functions, interposes the C allocator (JUCE's buffers allocate
// through it) and the pthread locking calls, and counts every call made while a block
// is being processed.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

// glibc's own allocator entry points, under the names that the interposed ones call.
extern "C" void* __libc_malloc (std::size_t size);
// Declared by hand so that the replacements below can reach glibc directly; calling std::calloc or
// std::realloc from them would land in the replacements again.
extern "C" void* __libc_calloc (std::size_t count, std::size_t size);
extern "C" void* __libc_realloc (void* p, std::size_t size);

namespace
{
// The flag belongs to the whole process, not to one thread: while it is set, a call made by a
// background thread counts too.
std::atomic<bool> counting { false };
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

// Runs inside malloc itself, so it must use nothing that could allocate. Calls made before main or
// between probes find the flag clear and pass uncounted.
void countAllocation()
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void* countedAllocation (std::size_t size)
{
    countAllocation();
    // Goes straight to glibc rather than to the malloc defined below, which would count the same
    // request a second time. Asking for at least one byte leaves null to mean failure alone.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAllocation (std::size_t size, std::align_val_t alignment)
{
    countAllocation();
    const auto align = (std::size_t) alignment;
    // aligned_alloc is given a size that is a multiple of the alignment, so the size is rounded
    // up: 100 bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}

using MutexFunction = int (*) (pthread_mutex_t*);
MutexFunction realMutexLock = nullptr;
MutexFunction realMutexTrylock = nullptr;

void resolveRealLockFunctions()
{
    // Resolved on the first lock rather than in main, because static initialisers can lock before
    // main runs. RTLD_NEXT skips this executable's own definitions; finding those would make the
    // interposed function call itself without end.
    if (realMutexLock == nullptr)
    {
        realMutexLock = reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        realMutexTrylock = reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
    }
}

void countLock()
{
    if (counting.load (std::memory_order_relaxed))
        locks.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form reports failure as null, so the bad_alloc from the shared helper has to
    // stop here; escaping a noexcept function would terminate the program.
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return countedAlignedAllocation (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return countedAlignedAllocation (size, alignment); }
// Blocks from both helpers come from glibc's heap, so plain free fits them all, aligned ones
// included. Frees leave the counters alone.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

extern "C" void* malloc (std::size_t size) noexcept
{
    countAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size) noexcept
{
    countAllocation();
    return __libc_calloc (count, size);
}

// Counts each call, whether or not glibc can resize the block in place.
extern "C" void* realloc (void* p, std::size_t size) noexcept
{
    countAllocation();
    return __libc_realloc (p, size);
}

// An uncontended lock counts just like one that waits, since the tests demand no locking at all.
// Unlocking is not counted.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    resolveRealLockFunctions();
    countLock();
    return realMutexLock (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    resolveRealLockFunctions();
    countLock();
    return realMutexTrylock (mutex);
}

using namespace phasewell;
using namespace phasewell::testing;

namespace
{
// Counts the allocations and locks made while it exists.
struct RealtimeProbe
{
    // The probe does not reset the totals, so several processBlocks calls in one test add up to
    // one result. Probes must not nest: the inner destructor would switch counting off for the
    // outer one.
    RealtimeProbe() { counting = true; }
    ~RealtimeProbe() { counting = false; }
};

void resetCounters()
{
    allocations = 0;
    locks = 0;
}

class RealtimeSafety : public ::testing::Test
{
protected:
    // Runs with counting off, so preparing the processor and filling the signals may allocate
    // freely.
    void SetUp() override
    {
        resetCounters();
        setParameter (processor, "groupId", 7.0f);
        prepare (processor, 48000.0, 64);
        processor.setPlayHead (&playHead);
        for (int ch = 0; ch < 2; ++ch)
        {
            input[(size_t) ch] = bandLimitedNoise (64 * 400, 20 + (uint32_t) ch);
            buffer.copyFrom (ch, 0, input[(size_t) ch].data(), 64);
        }
    }

    // The play head is declared after the processor and therefore destroyed before it, so it is
    // detached here while both still exist. The group's compare switch is set on the shared
    // coordinator and is put back for the tests that follow.
    void TearDown() override
    {
        processor.setPlayHead (nullptr);
        for (auto& capture : stateOf (processor).captures)
            capture.cancel();
        PhaseSessionCoordinator::instance().setGroupListenOriginal (7, false);
    }

    // Processes blocks of the prepared size, or of blockSize (up to three times that), and
    // a few shorter ones, as hosts send at the end of a loop, with the counters on.
    void processBlocks (int count, bool bypassedCallback = false, int blockSize = 64)
    {
        RealtimeProbe probe;
        for (int block = 0; block < count; ++block)
        {
            // Blocks 6, 13, 20 and so on of each call are short, so a call for 5 blocks has none
            // and a call for 10 has one.
            const int n = block % 7 == 6 ? 17 : blockSize;
            // The last argument makes JUCE keep its existing storage, so the changes of size
            // inside the probe add no allocation of their own.
            buffer.setSize (2, n, false, false, true);
            // Wrapping at 397 keeps the longest block inside the 25600 input samples: 396 * 64 +
            // 192 = 25536.
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input[(size_t) ch].data() + (size_t) (block % 397) * 64, n);
            if (bypassedCallback)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            playHead.advance (n);
        }
    }

    PhasewellProcessor processor;
    TestPlayHead playHead;
    std::array<std::vector<float>, 2> input;
    // Bigger than the blocks: a JUCE buffer grown back to exactly its constructed size
    // allocates again, which would be the test's allocation, not the processor's.
    juce::AudioBuffer<float> buffer { 2, 4 * 64 };
    juce::MidiBuffer midi;
};
} // namespace

TEST_F (RealtimeSafety, AtRest)
{
    processBlocks (200);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

TEST_F (RealtimeSafety, DuringDelayPolarityAndBypassCrossfades)
{
    // Parameters change only between calls, with counting off, so the cost of notifying the host
    // stays out of the totals; what counts is how the following blocks react.
    processBlocks (20);
    setParameter (processor, "timeAlignmentEnabled", 1.0f);
    setParameter (processor, "delayMilliseconds", 12.5f);
    setParameter (processor, "polarityInverted", 1.0f);
    processBlocks (5);
    setParameter (processor, "pluginBypassed", 1.0f);
    processBlocks (5);
    PhaseSessionCoordinator::instance().setGroupListenOriginal (7, true);
    setParameter (processor, "pluginBypassed", 0.0f);
    processBlocks (30);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

TEST_F (RealtimeSafety, WithAnalysedCorrectionsBeingApplied)
{
    // Writes the results straight into the shared state, so no analysis has to run first. The
    // delay has a fractional part, and both polarity fields are inverted.
    auto& state = stateOf (processor);
    state.autoCorrection = true;
    for (int ch = 0; ch < 2; ++ch)
    {
        state.delay[ch] = 173.25;
        state.delayAvailable[ch] = true;
        state.autoTime[ch] = true;
        state.autoPolarity[ch] = true;
        state.polarity[ch] = -1;
        state.polarityNoTime[ch] = -1;
    }
    processBlocks (60);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

TEST_F (RealtimeSafety, WhileCapturingRestartingAndCompleting)
{
    // Arming happens outside the probe, so anything it allocates or locks is not counted.
    for (auto& capture : stateOf (processor).captures)
        ASSERT_TRUE (capture.arm (48000 / 4));
    playHead.time = 480000;

    // 35 full and 5 short blocks make 35 * 64 + 5 * 17 = 2325 samples, well below the 12000 passed
    // to arm, so the capture must still be running.
    processBlocks (40);
    EXPECT_EQ (stateOf (processor).captures[0].currentState(), PhaseCaptureBuffer::State::capturing);
    playHead.time += 30000; // a jump restarts the capture and raises the group epoch
    // 258 full and 42 short blocks make 17226 samples, enough for 12000 even though the jump made
    // the capture start over.
    processBlocks (300);
    EXPECT_EQ (stateOf (processor).captures[0].currentState(), PhaseCaptureBuffer::State::complete);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

TEST_F (RealtimeSafety, BlocksLongerThanPreparedDuringBypassAndCompareCrossfades)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    setParameter (processor, "timeAlignmentEnabled", 1.0f);
    // Two and three times the prepared 64 samples. The delay differs per pass, so the second pass
    // changes it again, and the last run of each uses the bypassed callback.
    for (const int blockSize : { 128, 192 })
    {
        setParameter (processor, "delayMilliseconds", blockSize == 128 ? 4.0f : 9.0f);
        setParameter (processor, "pluginBypassed", 1.0f);
        processBlocks (10, false, blockSize);
        coordinator.setGroupListenOriginal (7, true);
        setParameter (processor, "pluginBypassed", 0.0f);
        processBlocks (10, false, blockSize);
        coordinator.setGroupListenOriginal (7, false);
        processBlocks (10, false, blockSize);
        processBlocks (10, true, blockSize);
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

TEST_F (RealtimeSafety, HostBypassedCallback)
{
    processBlocks (100, true);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

// Guards the other tests: if the interposed functions were not reached, their zero counts would
// prove nothing.
TEST_F (RealtimeSafety, TheCountersSeeAllocationsAndLocks)
{
    resetCounters();
    {
        RealtimeProbe probe;
        auto* p = new std::vector<float> (10);
        std::mutex mutex;
        mutex.lock();
        mutex.unlock();
        delete p;
        juce::HeapBlock<float> juceAllocated (64); // JUCE's buffers allocate this way
        // volatile keeps the compiler from removing the unused malloc and free pair, which would
        // lower the count.
        void* volatile cAllocated = std::malloc (8);
        std::free (cAllocated);
    }
    // Four allocations: the vector object, its storage, the HeapBlock and the malloc. The one lock
    // is mutex.lock().
    EXPECT_EQ (allocations.load(), 4);
    EXPECT_EQ (locks.load(), 1);
}
