// Each benchmark times one analysis function and, in the same iterations, the "floor": the
// forward and inverse transforms that function performs (same sizes, same count, same
// in-place or out-of-place shapes) done alone. The ratio of the two is the cost of
// everything around the transforms. A summary of all ratios is printed at the end.

#include "analysis/BusTables.h"
#include "analysis/Fft.h"
#include "analysis/GroupAnalysis.h"
#include "analysis/PairAnalysis.h"

#include "TestSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace phasewell;
namespace ts = phasewell::testsignals;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr std::size_t captureLength = 20 * 48000;
constexpr std::size_t laneCount = 16;
// The group: a stereo reference (averaged into one bus lane), seven stereo members with
// their split on (two bus lanes each) and one mono member: 17 captured lanes, 16 bus lanes.
constexpr std::size_t groupLaneCount = 17;
constexpr std::size_t pairMaxLag = 2400;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Ratio
{
    double functionSeconds = 0.0;
    double floorSeconds = 0.0;
    std::int64_t iterations = 0;
    double targetRatio = 0.0;
    double targetSeconds = 0.0; // 0: no absolute target
};

std::map<std::string, Ratio>& ratios()
{
    static std::map<std::string, Ratio> all;
    return all;
}

void report(benchmark::State& state, const std::string& name, double functionSeconds, double floorSeconds,
            double targetRatio, double targetSeconds = 0.0)
{
    const auto n = static_cast<double>(state.iterations());
    state.counters["ms"] = 1e3 * functionSeconds / n;
    state.counters["floor_ms"] = 1e3 * floorSeconds / n;
    state.counters["ratio"] = functionSeconds / floorSeconds;
    ratios()[name] = {functionSeconds, floorSeconds, state.iterations(), targetRatio, targetSeconds};
}

// A kit of microphones on one source: each lane is the source a few samples later, some of
// them inverted, each with its own noise.
const std::vector<std::vector<float>>& kitLanes()
{
    static const auto lanes = [] {
        auto source = ts::drumHits(captureLength, sampleRate, 1);
        const auto room = ts::bandNoise(captureLength, sampleRate, 60.0, 5000.0, 2, 0.25f);
        for (std::size_t i = 0; i < captureLength; ++i)
            source[i] += room[i];
        std::vector<std::vector<float>> out;
        for (std::size_t lane = 0; lane < groupLaneCount; ++lane)
        {
            const auto delay = static_cast<std::ptrdiff_t>((lane * 37) % 200);
            auto mic = ts::delayed(source, delay, lane % 5 == 3 ? -0.8f : 0.9f);
            ts::addNoise(mic, static_cast<std::uint32_t>(100 + lane), 0.02f);
            out.push_back(std::move(mic));
        }
        return out;
    }();
    return lanes;
}

std::size_t nextPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The bus tables' transforms: one in-place real forward transform of length N per lane and
// one in-place complex inverse transform of length g per lane pair (the diagonal included).
double busTableTransformSeconds(std::size_t lanes, std::size_t length, double maxDelayMs)
{
    const double maxDelaySamples = maxDelayMs * sampleRate * 0.001;
    const std::size_t N = nextPowerOfTwo(length + 2 * static_cast<std::size_t>(std::ceil(maxDelaySamples)) + 64);
    std::size_t g = N;
    while (g > 1024 && static_cast<double>(g / 2) * sampleRate / static_cast<double>(N) >= 12000.0)
        g /= 2;

    // Spectra to invert: noise, made once per length (the transform's cost does not depend
    // on the data).
    static std::map<std::size_t, std::vector<std::complex<double>>> noiseSpectra;
    auto& noiseSpectrum = noiseSpectra[g];
    if (noiseSpectrum.empty())
    {
        std::mt19937 rng(5);
        std::normal_distribution<double> noise;
        noiseSpectrum.resize(g);
        for (auto& bin : noiseSpectrum)
            bin = {noise(rng), noise(rng)};
    }
    double seconds = 0.0;

    fft::ComplexBuffer forward(N / 2 + 1);
    auto* samples = reinterpret_cast<double*>(forward.data());
    for (std::size_t lane = 0; lane < lanes; ++lane)
    {
        const auto& audio = kitLanes()[lane % kitLanes().size()];
        for (std::size_t i = 0; i < N; ++i)
            samples[i] = i < audio.size() && i < length ? audio[i] : 0.0;
        const auto start = Clock::now();
        fft::forwardReal(N, samples, forward.data());
        seconds += secondsSince(start);
    }

    fft::ComplexBuffer inverse(g);
    for (std::size_t pair = 0; pair < lanes * (lanes + 1) / 2; ++pair)
    {
        std::copy(noiseSpectrum.begin(), noiseSpectrum.begin() + static_cast<std::ptrdiff_t>(g), inverse.begin());
        const auto start = Clock::now();
        fft::transformComplex(g, inverse.data(), true);
        seconds += secondsSince(start);
    }
    return seconds;
}

// The pair analysis's transforms: two in-place real forward transforms of length N per
// half-overlapping frame, one real inverse transform of length N for the correlation.
double pairTransformSeconds(std::size_t length, std::size_t maxLag)
{
    const std::size_t radius = std::min(length / 4, maxLag);
    std::size_t N = 8192;
    while (N < std::min<std::size_t>(4 * radius, 32768))
        N *= 2;
    while (N > std::max<std::size_t>(length / 2, 4096))
        N /= 2;

    const auto& reference = kitLanes()[0];
    const auto& lane = kitLanes()[1];
    fft::ComplexBuffer spectrum(N / 2 + 1);
    auto* frame = reinterpret_cast<double*>(spectrum.data());
    double seconds = 0.0;
    for (std::size_t start = 0; start + N <= length; start += N / 2)
        for (const auto* source : {&reference, &lane})
        {
            for (std::size_t k = 0; k < N; ++k)
                frame[k] = (*source)[start + k];
            const auto begin = Clock::now();
            fft::forwardReal(N, frame, spectrum.data());
            seconds += secondsSince(begin);
        }

    fft::RealBuffer correlation(N);
    for (std::size_t k = 0; k <= N / 2; ++k)
        spectrum[k] = std::polar(1.0, 0.001 * static_cast<double>(k));
    const auto begin = Clock::now();
    fft::inverseReal(N, spectrum.data(), correlation.data());
    return seconds + secondsSince(begin);
}

void BM_MeasureBusTables(benchmark::State& state)
{
    std::vector<std::span<const float>> views(kitLanes().begin(), kitLanes().begin() + laneCount);
    const BusSolverSettings settings;
    double functionSeconds = 0.0, floorSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto tables = measureBusTables(views, sampleRate, settings);
        benchmark::DoNotOptimize(tables.lowTables.data());
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        functionSeconds += elapsed;
        floorSeconds += busTableTransformSeconds(laneCount, captureLength, settings.maxDelayMs);
    }
    report(state, "measureBusTables (16 lanes, 20 s)", functionSeconds, floorSeconds, 1.5);
}
BENCHMARK(BM_MeasureBusTables)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AnalyzePair(benchmark::State& state)
{
    const auto& reference = kitLanes()[0];
    const auto& lane = kitLanes()[1];
    double functionSeconds = 0.0, floorSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto result = analyzePair(reference, lane, sampleRate, pairMaxLag);
        benchmark::DoNotOptimize(result);
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        functionSeconds += elapsed;
        floorSeconds += pairTransformSeconds(captureLength, pairMaxLag);
    }
    report(state, "analyzePair (20 s, radius 2400)", functionSeconds, floorSeconds, 1.5);
}
BENCHMARK(BM_AnalyzePair)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

std::vector<CapturedLane> groupLanes()
{
    std::vector<CapturedLane> lanes;
    for (std::size_t lane = 0; lane < groupLaneCount; ++lane)
    {
        CapturedLane captured;
        captured.instanceId = static_cast<std::uint32_t>(1 + lane / 2); // lane 16: mono member 9
        captured.channel = static_cast<std::uint8_t>(lane % 2);
        captured.group = 0;
        captured.startTime = 480000;
        captured.samples = kitLanes()[lane];
        captured.linkedStereo = false;
        captured.blockSize = 512;
        lanes.push_back(captured);
    }
    return lanes;
}

void BM_AnalyzeGroup(benchmark::State& state)
{
    const auto lanes = groupLanes();
    const BusSolverSettings settings;
    double functionSeconds = 0.0, floorSeconds = 0.0;
    std::size_t pairMeasured = 0;
    std::uint64_t busLanes = 0;
    for (auto _ : state)
    {
        GroupHistory history;
        const auto start = Clock::now();
        auto result = analyzeGroup(lanes, 0, 1, sampleRate, pairMaxLag, settings, &history);
        benchmark::DoNotOptimize(result.lanes.data());
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        functionSeconds += elapsed;
        busLanes = history.tables.laneCount;

        // Every lane here is settled by the bus; any lane left to the pair measurement would
        // add its transforms to the floor.
        pairMeasured = 0;
        for (const auto& recommendation : result.lanes)
            if (!recommendation.busSolved && recommendation.status == LaneStatus::measured)
                ++pairMeasured;
        floorSeconds += busTableTransformSeconds(static_cast<std::size_t>(busLanes), captureLength, settings.maxDelayMs);
        for (std::size_t i = 0; i < pairMeasured; ++i)
            floorSeconds += pairTransformSeconds(captureLength, pairMaxLag);
    }
    state.counters["pair_measured"] = static_cast<double>(pairMeasured);
    state.counters["bus_lanes"] = static_cast<double>(busLanes);
    report(state, "analyzeGroup (16 bus lanes, 20 s)", functionSeconds, floorSeconds, 1.5, 0.6);
}
BENCHMARK(BM_AnalyzeGroup)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nRatio of each function to the bare transforms it performs:\n");
    bool allMet = true;
    for (const auto& [name, r] : ratios())
    {
        const double ratio = r.functionSeconds / r.floorSeconds;
        const double perCall = r.functionSeconds / static_cast<double>(r.iterations);
        const bool met = ratio <= r.targetRatio && (r.targetSeconds <= 0.0 || perCall < r.targetSeconds);
        allMet = allMet && met;
        std::printf("  %-36s %8.2f ms  floor %8.2f ms  ratio %.3f (target <= %.2f", name.c_str(), 1e3 * perCall,
                    1e3 * r.floorSeconds / static_cast<double>(r.iterations), ratio, r.targetRatio);
        if (r.targetSeconds > 0.0)
            std::printf(", under %.0f ms", 1e3 * r.targetSeconds);
        std::printf(") %s\n", met ? "met" : "MISSED");
    }
    std::printf("%s\n", allMet ? "All speed targets met." : "Some speed targets missed.");
    return 0;
}
