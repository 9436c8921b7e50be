#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>

namespace phasewell
{

// The job tokens and results keys a coordinator hands out: a job counter and a 64-bit key
// generator, seeded on first use from the system's entropy or, where that fails (it can in
// sandboxed hosts), from the clocks and a few addresses, so that publishing never depends on
// std::random_device working.
class ResultIdentity
{
public:
    // Three 32-bit draws of entropy; may throw. Empty: std::random_device.
    using Entropy = std::function<std::array<std::uint32_t, 3>()>;

    struct Seeds
    {
        std::int32_t token = 0;
        std::uint64_t key = 0;
    };

    explicit ResultIdentity(Entropy entropy = {}) : entropy(std::move(entropy)) {}

    // The next job's token: never 0, different from the previous job's.
    std::uint32_t nextToken();

    // The next results key: odd, so never 0.
    std::uint64_t nextKey();

    // Seeds from `entropy` (std::random_device when empty), or from the fallback when it throws.
    static Seeds drawSeeds(const Entropy& entropy) noexcept;

    // Seeds from the clocks, the thread, a few addresses and a process-wide call counter: two
    // calls never give the same seeds.
    static Seeds fallbackSeeds() noexcept;

private:
    void seedOnce();

    Entropy entropy;
    std::mutex mutex;
    bool seeded = false;
    std::int32_t tokenSeed = 0;
    std::uint32_t tokenCounter = 0; // jobs that reached publishing
    std::mt19937_64 keyGenerator;
};

} // namespace phasewell
