/*
 * Turns one set of seeds into a coordinator's job tokens and results keys. The first request for
 * either draws the seeds, and both sequences start from that single draw. After that, tokens
 * advance a counter and keys advance the generator, both under one mutex.
 */
#include "engine/ResultIdentity.h"

#include "engine/PhaseSessionCoordinator.h"

#include <chrono>
#include <thread>

namespace phasewell
{

namespace
{
// splitmix64's finaliser: spreads every input bit over the whole word.
std::uint64_t mixBits(std::uint64_t x) noexcept
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::array<std::uint32_t, 3> drawRandomDevice()
{
    std::random_device device;
    return { device(), device(), device() };
}
} // namespace

ResultIdentity::Seeds ResultIdentity::fallbackSeeds() noexcept
{
    // Separates calls that read the same clock values on the same thread.
    static std::atomic<std::uint64_t> calls { 0 };
    static const int anchor = 0;
    const int local = 0;

    std::uint64_t h = mixBits(calls.fetch_add(1, std::memory_order_relaxed));
    const auto add = [&h](std::uint64_t value) { h = mixBits(h ^ value); };
    add(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    add(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    add(static_cast<std::uint64_t>(std::hash<std::thread::id> {}(std::this_thread::get_id())));
    add(reinterpret_cast<std::uintptr_t>(&anchor)); // where the module was loaded
    add(reinterpret_cast<std::uintptr_t>(&local));  // where this thread's stack lies

    Seeds seeds;
    seeds.token = static_cast<std::int32_t>(static_cast<std::uint32_t>(h >> 32));
    // The token is the upper half of the hash, so the key is mixed once more rather than repeating
    // those bits.
    seeds.key = mixBits(h);
    return seeds;
}

ResultIdentity::Seeds ResultIdentity::drawSeeds(const Entropy& entropy) noexcept
{
    try
    {
        const std::array<std::uint32_t, 3> draws = entropy ? entropy() : drawRandomDevice();
        Seeds seeds;
        seeds.token = static_cast<std::int32_t>(draws[0]);
        // Draws of 1 and 2 here give the key 0x100000002.
        seeds.key = (static_cast<std::uint64_t>(draws[1]) << 32) | draws[2];
        return seeds;
    }
    catch (...)
    {
        return fallbackSeeds();
    }
}

// The caller must hold the mutex, because the flag and the seeds are plain fields.
void ResultIdentity::seedOnce()
{
    if (seeded)
        return;
    const Seeds seeds = drawSeeds(entropy);
    tokenSeed = seeds.token;
    keyGenerator.seed(seeds.key);
    seeded = true;
}

std::uint32_t ResultIdentity::nextToken()
{
    std::lock_guard<std::mutex> lock(mutex);
    seedOnce();
    return PhaseSessionCoordinator::jobToken(tokenSeed, static_cast<std::int32_t>(tokenCounter++));
}

std::uint64_t ResultIdentity::nextKey()
{
    std::lock_guard<std::mutex> lock(mutex);
    seedOnce();
    // Setting the low bit turns a draw of 6 into 7, so no key is 0, which claimResultKey treats as
    // never held.
    return keyGenerator() | 1u;
}

} // namespace phasewell
