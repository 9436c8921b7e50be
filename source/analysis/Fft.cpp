#include "analysis/Fft.h"

#include <fftw3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace phasewell::fft
{
namespace
{

enum class PlanKind
{
    realForward,
    realInverse,
    complexForward,
    complexInverse,
    complexInverseBatch
};

struct PlanKey
{
    PlanKind kind;
    std::size_t length;
    bool inPlace;
    bool aligned;
    std::size_t count = 1; // transforms of consecutive arrays (batches only)

    bool operator<(const PlanKey& other) const
    {
        return std::tie(kind, length, inPlace, aligned, count)
               < std::tie(other.kind, other.length, other.inPlace, other.aligned, other.count);
    }
};

// FFTW's planner is not thread-safe, executing a finished plan on new arrays is. Plans are
// made once under this cache's lock and then kept for the life of the process: the cache is
// never destroyed, so no analysis still running during shutdown can lose its plan.
class PlanCache
{
public:
    static PlanCache& instance()
    {
        static auto* cache = new PlanCache();
        return *cache;
    }

    fftw_plan get(const PlanKey& key)
    {
        const std::lock_guard lock(mutex);
        if (const auto found = plans.find(key); found != plans.end())
            return found->second;

        const auto plan = makePlan(key);
        if (plan == nullptr)
            throw std::bad_alloc();
        plans.emplace(key, plan);
        return plan;
    }

private:
    PlanCache()
    {
        // The host may load other code that plans with the same shared FFTW library on
        // its own threads; this makes FFTW serialise all planning, not only ours.
        fftw_make_planner_thread_safe();
    }

    static fftw_plan makePlan(const PlanKey& key)
    {
        // Plans are made on scratch arrays of the right shape: FFTW_ESTIMATE never touches
        // them, FFTW_MEASURE overwrites them while it times its candidates.
        const int n = static_cast<int>(key.length);
        const unsigned flags = (measuresPlan(key) ? FFTW_MEASURE : FFTW_ESTIMATE)
                               | (key.aligned ? 0u : static_cast<unsigned>(FFTW_UNALIGNED));
        const std::size_t complexCount = (key.kind == PlanKind::realForward || key.kind == PlanKind::realInverse)
                                             ? key.length / 2 + 1
                                             : key.length * key.count;
        AlignedBuffer<fftw_complex> a(complexCount);
        AlignedBuffer<fftw_complex> b(key.inPlace ? 0 : complexCount);
        auto* first = a.data();
        auto* second = key.inPlace ? a.data() : b.data();

        switch (key.kind)
        {
            case PlanKind::realForward:
                return fftw_plan_dft_r2c_1d(n, reinterpret_cast<double*>(first), second, flags);
            case PlanKind::realInverse:
                return fftw_plan_dft_c2r_1d(n, first, reinterpret_cast<double*>(second), flags);
            case PlanKind::complexForward:
                return fftw_plan_dft_1d(n, first, second, FFTW_FORWARD, flags);
            case PlanKind::complexInverse:
                return fftw_plan_dft_1d(n, first, second, FFTW_BACKWARD, flags);
            case PlanKind::complexInverseBatch:
            {
                const int count = static_cast<int>(key.count);
                return fftw_plan_many_dft(1, &n, count, first, nullptr, 1, n, second, nullptr, 1, n, FFTW_BACKWARD, flags);
            }
        }
        return nullptr;
    }

    // Short out-of-place batches (the bus tables run hundreds of thousands of them per
    // analysis) are planned by measurement: their estimated plans take a fifth to nearly half
    // longer, and measuring one costs some tens of milliseconds once per process. Long
    // transforms gain nothing from it and would take seconds to measure. A measured plan may
    // differ from one process to the next; every candidate computes the same transform, so
    // results differ only in the last bits.
    static bool measuresPlan(const PlanKey& key) noexcept
    {
        constexpr std::size_t longestMeasured = 1024;
        return key.kind == PlanKind::complexInverseBatch && !key.inPlace && key.length <= longestMeasured;
    }

    std::mutex mutex;
    std::map<PlanKey, fftw_plan> plans;
};

bool isSimdAligned(const void* memory)
{
    return fftw_alignment_of(static_cast<double*>(const_cast<void*>(memory))) == 0;
}

fftw_plan planFor(PlanKind kind, std::size_t n, const void* input, const void* output, std::size_t count = 1)
{
    constexpr auto largest = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (n > largest || count > largest || (count > 1 && n > largest / count))
        throw std::length_error("transform length out of range");
    return PlanCache::instance().get({kind, n, input == output, isSimdAligned(input) && isSimdAligned(output), count});
}

} // namespace

void* allocateAligned(std::size_t bytes)
{
    void* memory = fftw_malloc(bytes);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void freeAligned(void* memory) noexcept
{
    if (memory != nullptr)
        fftw_free(memory);
}

void forwardReal(std::size_t n, double* input, std::complex<double>* output)
{
    if (n == 0)
        return;
    const auto plan = planFor(PlanKind::realForward, n, input, output);
    fftw_execute_dft_r2c(plan, input, reinterpret_cast<fftw_complex*>(output));
}

void inverseReal(std::size_t n, std::complex<double>* input, double* output)
{
    if (n == 0)
        return;
    const auto plan = planFor(PlanKind::realInverse, n, input, output);
    fftw_execute_dft_c2r(plan, reinterpret_cast<fftw_complex*>(input), output);
}

void transformComplex(std::size_t n, std::complex<double>* data, bool inverse)
{
    if (n < 2)
        return;
    const auto plan = planFor(inverse ? PlanKind::complexInverse : PlanKind::complexForward, n, data, data);
    auto* array = reinterpret_cast<fftw_complex*>(data);
    fftw_execute_dft(plan, array, array);
}

void inverseComplexBatch(std::size_t n, std::size_t count, std::complex<double>* data)
{
    if (n < 2 || count == 0)
        return;
    const auto plan = planFor(PlanKind::complexInverseBatch, n, data, data, count);
    auto* array = reinterpret_cast<fftw_complex*>(data);
    fftw_execute_dft(plan, array, array);
}

void inverseComplexBatch(std::size_t n, std::size_t count, const std::complex<double>* input,
                         std::complex<double>* output)
{
    if (count == 0)
        return;
    if (n < 2)
    {
        std::copy(input, input + n * count, output);
        return;
    }
    const auto plan = planFor(PlanKind::complexInverseBatch, n, input, output, count);
    // Out-of-place complex plans leave their input as it was (FFTW_PRESERVE_INPUT is their
    // default), so the cast only meets FFTW's signature.
    fftw_execute_dft(plan, reinterpret_cast<fftw_complex*>(const_cast<std::complex<double>*>(input)),
                     reinterpret_cast<fftw_complex*>(output));
}

} // namespace phasewell::fft
