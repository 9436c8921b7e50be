// Each benchmark times one analysis function and, in the same iterations, the "floor": the
// forward and inverse transforms that function performs (same sizes, same count, same
// in-place or out-of-place shapes) done alone. The ratio of the two is the cost of
// everything around the transforms. A summary of all ratios (medians over repetitions with
// --benchmark_repetitions) is printed at the end, followed by the first analysis of a fresh
// process (transform planning included) and the peak memory of one analysis, both measured
// in a child process of this program.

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
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using namespace phasewell;
namespace ts = phasewell::testsignals;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr std::size_t captureLength = 20 * 48000;
constexpr std::size_t laneCount = 16;
constexpr std::size_t pairMaxLag = 2400;
// The group analysed by the fresh process below, and its peak memory before the transforms
// were pruned to the lags the tables keep, measured the same way: the bound for today's.
constexpr std::size_t freshSeconds = 30;
constexpr std::size_t freshBusLanes = 16;
constexpr double peakBytesBound = 105.2e6;
// Planning on the first analysis of a process may add at most this to a warm analysis.
constexpr double firstCallExtraSeconds = 0.2;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Targets
{
    double ratio = 0.0;
    double seconds = 0.0;           // 0: no absolute target
    bool ratioToFullLength = false; // the ratio target holds against the full-length transforms
};

// Targets by benchmark label, in the order the benchmarks first ran.
std::vector<std::pair<std::string, Targets>>& targets()
{
    static std::vector<std::pair<std::string, Targets>> all;
    return all;
}

// `fullLengthSeconds` (per call; 0 for none): the transforms of computing the same result
// in full, against which the ratio target then holds.
void report(benchmark::State& state, const std::string& name, double functionSeconds, double floorSeconds,
            double targetRatio, double targetSeconds = 0.0, double fullLengthSeconds = 0.0)
{
    const auto n = static_cast<double>(state.iterations());
    state.counters["ms"] = 1e3 * functionSeconds / n;
    state.counters["floor_ms"] = 1e3 * floorSeconds / n;
    state.counters["ratio"] = functionSeconds / floorSeconds;
    if (fullLengthSeconds > 0.0)
    {
        state.counters["full_ms"] = 1e3 * fullLengthSeconds;
        state.counters["full_ratio"] = functionSeconds / n / fullLengthSeconds;
    }
    state.SetLabel(name);
    auto& all = targets();
    if (std::none_of(all.begin(), all.end(), [&](const auto& entry) { return entry.first == name; }))
        all.emplace_back(name, Targets{targetRatio, targetSeconds, fullLengthSeconds > 0.0});
}

// Keeps the counters of every finished repetition (not the runs that only size the
// iteration count), by label, for the summary; when Google Benchmark reports only
// aggregates, their medians.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    struct Figures
    {
        std::vector<double> ms, floorMs, ratio, fullMs, fullRatio;
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred || run.report_label.empty())
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            auto& figures = run.run_type == Run::RT_Iteration ? byLabel[run.report_label] : medians[run.report_label];
            figures.ms.push_back(run.counters.at("ms").value);
            figures.floorMs.push_back(run.counters.at("floor_ms").value);
            figures.ratio.push_back(run.counters.at("ratio").value);
            if (const auto full = run.counters.find("full_ratio"); full != run.counters.end())
            {
                figures.fullMs.push_back(run.counters.at("full_ms").value);
                figures.fullRatio.push_back(full->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Figures* find(const std::string& label) const
    {
        if (const auto found = medians.find(label); found != medians.end())
            return &found->second;
        const auto found = byLabel.find(label);
        return found != byLabel.end() ? &found->second : nullptr;
    }

private:
    std::map<std::string, Figures> byLabel;
    std::map<std::string, Figures> medians;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// A kit of microphones on one source: each lane is the source a few samples later, some of
// them inverted, each with its own noise. Made once per length, with as many lanes as the
// largest group needs.
const std::vector<std::vector<float>>& kitLanes(std::size_t length = captureLength)
{
    constexpr std::size_t mostLanes = 33;
    static std::map<std::size_t, std::vector<std::vector<float>>> byLength;
    auto& lanes = byLength[length];
    if (lanes.empty())
    {
        auto source = ts::drumHits(length, sampleRate, 1);
        const auto room = ts::bandNoise(length, sampleRate, 60.0, 5000.0, 2, 0.25f);
        for (std::size_t i = 0; i < length; ++i)
            source[i] += room[i];
        for (std::size_t lane = 0; lane < mostLanes; ++lane)
        {
            const auto delay = static_cast<std::ptrdiff_t>((lane * 37) % 200);
            auto mic = ts::delayed(source, delay, lane % 5 == 3 ? -0.8f : 0.9f);
            ts::addNoise(mic, static_cast<std::uint32_t>(100 + lane), 0.02f);
            lanes.push_back(std::move(mic));
        }
    }
    return lanes;
}

std::size_t nextPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The bus tables' forward length N (the capture padded for the delays, a power of two) and
// kept length g (the spectrum up to 12 kHz, at least 1024 points).
std::pair<std::size_t, std::size_t> tableTransformLengths(std::size_t length, double maxDelaySamples)
{
    const std::size_t N = nextPowerOfTwo(length + 2 * static_cast<std::size_t>(std::ceil(maxDelaySamples)) + 64);
    std::size_t g = N;
    while (g > 1024 && static_cast<double>(g / 2) * sampleRate / static_cast<double>(N) >= 12000.0)
        g /= 2;
    return {N, g};
}

// The bus tables' transforms. Forward: per lane, D = N / (g/2) in-place real transforms of
// g/2 points (the lane's polyphase rows). Inverse: per lane pair (the diagonal included),
// g / P out-of-place complex transforms of P points (P the smallest power of two that holds
// the 2R + 1 kept lags): one batch of the two columns that mirror themselves, then batches of
// 2·b columns (b column pairs, as many as keep the block's bins of all lanes within 256 kB,
// at most 8).
double busTableTransformSeconds(std::size_t lanes, std::size_t length, double maxDelayMs)
{
    const double maxDelaySamples = maxDelayMs * sampleRate * 0.001;
    const auto [N, g] = tableTransformLengths(length, maxDelaySamples);
    const std::size_t rowLength = g / 2;
    const std::size_t rows = N / rowLength;
    const double rate = static_cast<double>(g) / static_cast<double>(N);
    const auto radius = static_cast<std::size_t>(std::ceil(2.0 * maxDelaySamples * rate)) + 4;
    const std::size_t P = std::min(nextPowerOfTwo(2 * radius + 1), g);
    const std::size_t Q = g / P;
    const std::size_t blockPairs = std::clamp<std::size_t>(256 * 1024 / (lanes * P * 16), 1, 8);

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

    const std::size_t rowStride = (rowLength + 2 + 7) / 8 * 8;
    fft::RealBuffer forward(rows * rowStride);
    for (std::size_t lane = 0; lane < lanes; ++lane)
    {
        const auto& audio = kitLanes(length)[lane % kitLanes(length).size()];
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t m = 0; m < rowLength; ++m)
            {
                const std::size_t i = m * rows + r;
                forward[r * rowStride + m] = i < audio.size() && i < length ? audio[i] : 0.0;
            }
        const auto start = Clock::now();
        for (std::size_t r = 0; r < rows; ++r)
        {
            double* row = forward.data() + r * rowStride;
            fft::forwardReal(rowLength, row, reinterpret_cast<std::complex<double>*>(row));
        }
        seconds += secondsSince(start);
    }

    fft::ComplexBuffer inverse(g), transformed(g);
    std::copy(noiseSpectrum.begin(), noiseSpectrum.begin() + static_cast<std::ptrdiff_t>(g), inverse.begin());
    for (std::size_t pair = 0; pair < lanes * (lanes + 1) / 2; ++pair)
    {
        const auto start = Clock::now();
        const std::size_t selfMirrored = std::min<std::size_t>(Q, 2);
        fft::inverseComplexBatch(P, selfMirrored, inverse.data(), transformed.data());
        std::size_t at = selfMirrored * P;
        for (std::size_t q0 = 1; q0 < Q / 2; q0 += blockPairs)
        {
            // A whole block in one batch, the last, shorter block two columns at a time.
            const std::size_t count = 2 * std::min(blockPairs, Q / 2 - q0);
            const std::size_t batch = count == 2 * blockPairs ? count : 2;
            for (std::size_t c = 0; c < count; c += batch)
                fft::inverseComplexBatch(P, batch, inverse.data() + at + c * P, transformed.data() + at + c * P);
            at += count * P;
        }
        seconds += secondsSince(start);
        benchmark::DoNotOptimize(transformed.data());
    }
    return seconds;
}

// The transforms of the same tables computed in full: per lane one in-place real forward
// transform of N points, per lane pair one in-place complex inverse transform of g points, all
// of whose lags the tables would then read only 2R + 1. This was the bus tables' floor before
// their transforms were pruned, and the one their ratio targets were set against. Measured
// once per shape (three times, the median): it does not change with the function's speed.
double fullLengthTableTransformSeconds(std::size_t lanes, std::size_t length, double maxDelayMs)
{
    static std::map<std::pair<std::size_t, std::size_t>, double> measured;
    const auto key = std::make_pair(lanes, length);
    if (const auto found = measured.find(key); found != measured.end())
        return found->second;

    const auto [N, g] = tableTransformLengths(length, maxDelayMs * sampleRate * 0.001);

    fft::ComplexBuffer forward(N / 2 + 1), inverse(g);
    auto* samples = reinterpret_cast<double*>(forward.data());
    std::mt19937 rng(7);
    std::normal_distribution<double> noise;
    std::vector<std::complex<double>> spectrum(g);
    for (auto& bin : spectrum)
        bin = {noise(rng), noise(rng)};

    std::vector<double> runs;
    for (int run = 0; run < 3; ++run)
    {
        double seconds = 0.0;
        for (std::size_t lane = 0; lane < lanes; ++lane)
        {
            const auto& audio = kitLanes(length)[lane % kitLanes(length).size()];
            for (std::size_t i = 0; i < N; ++i)
                samples[i] = i < audio.size() && i < length ? audio[i] : 0.0;
            const auto start = Clock::now();
            fft::forwardReal(N, samples, forward.data());
            seconds += secondsSince(start);
        }
        for (std::size_t pair = 0; pair < lanes * (lanes + 1) / 2; ++pair)
        {
            std::copy(spectrum.begin(), spectrum.end(), inverse.begin());
            const auto start = Clock::now();
            fft::transformComplex(g, inverse.data(), true);
            seconds += secondsSince(start);
            benchmark::DoNotOptimize(inverse.data());
        }
        runs.push_back(seconds);
    }
    std::sort(runs.begin(), runs.end());
    return measured[key] = runs[1];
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
    report(state, "measureBusTables (16 lanes, 20 s)", functionSeconds, floorSeconds, 1.5, 0.0,
           fullLengthTableTransformSeconds(laneCount, captureLength, settings.maxDelayMs));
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

// A group with `busLanes` bus lanes: a stereo reference (averaged into one bus lane), stereo
// members with their split on (two bus lanes each) and one mono member, all captured from
// the same host time. 16 bus lanes: 7 stereo members, 17 captured lanes.
std::vector<CapturedLane> groupLanes(std::size_t length, std::size_t busLanes)
{
    std::vector<CapturedLane> lanes;
    for (std::size_t lane = 0; lane < busLanes + 1; ++lane)
    {
        CapturedLane captured;
        captured.instanceId = static_cast<std::uint32_t>(1 + lane / 2); // the last lane: the mono member
        captured.channel = static_cast<std::uint8_t>(lane % 2);
        captured.group = 0;
        captured.startTime = 480000;
        captured.samples = kitLanes(length)[lane];
        captured.linkedStereo = false;
        captured.blockSize = 512;
        lanes.push_back(captured);
    }
    return lanes;
}

std::string groupName(std::size_t seconds, std::size_t busLanes)
{
    return "analyzeGroup (" + std::to_string(busLanes) + " bus lanes, " + std::to_string(seconds) + " s)";
}

// Arguments: capture seconds, bus lanes, the largest time per analysis in milliseconds.
void BM_AnalyzeGroup(benchmark::State& state)
{
    const auto seconds = static_cast<std::size_t>(state.range(0));
    const auto busLaneCount = static_cast<std::size_t>(state.range(1));
    const double targetSeconds = 1e-3 * static_cast<double>(state.range(2));
    const std::size_t length = seconds * static_cast<std::size_t>(sampleRate);
    const auto lanes = groupLanes(length, busLaneCount);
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
        floorSeconds += busTableTransformSeconds(static_cast<std::size_t>(busLanes), length, settings.maxDelayMs);
        for (std::size_t i = 0; i < pairMeasured; ++i)
            floorSeconds += pairTransformSeconds(captureLength, pairMaxLag);
    }
    state.counters["pair_measured"] = static_cast<double>(pairMeasured);
    state.counters["bus_lanes"] = static_cast<double>(busLanes);
    report(state, groupName(seconds, busLaneCount), functionSeconds, floorSeconds, 1.5, targetSeconds,
           fullLengthTableTransformSeconds(static_cast<std::size_t>(busLanes), length, settings.maxDelayMs)
               + static_cast<double>(pairMeasured) * pairTransformSeconds(captureLength, pairMaxLag));
}
BENCHMARK(BM_AnalyzeGroup)
    ->Args({20, 16, 300})
    ->Args({30, 16, 600})
    ->Args({20, 32, 600})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Resident memory in bytes from one line of /proc/self/status ("VmRSS", "VmHWM").
std::optional<double> statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t fieldLength = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, fieldLength, field) == 0 && line.size() > fieldLength && line[fieldLength] == ':')
            return 1024.0 * std::stod(line.substr(fieldLength + 1));
    return std::nullopt;
}

// Child process: one analysis in a process that has planned no transform yet. Prints its
// time, the memory it added to the process at its peak, and the time of the same analysis
// again on a new thread: the transforms are planned by then, but the new thread has none of
// the buffers the first one kept, so the difference is what planning and the other
// once-per-process costs add.
int runFreshAnalysis()
{
    const std::size_t length = freshSeconds * static_cast<std::size_t>(sampleRate);
    const auto lanes = groupLanes(length, freshBusLanes);
    const BusSolverSettings settings;
    GroupHistory history;

    // Resets the peak to the current resident size, so the peak below is the analysis's own.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto before = statusBytes("VmRSS");
    const auto start = Clock::now();
    const auto result = analyzeGroup(lanes, 0, 1, sampleRate, pairMaxLag, settings, &history);
    const double elapsed = secondsSince(start);
    const auto peak = statusBytes("VmHWM");
    benchmark::DoNotOptimize(result.lanes.data());
    if (!before || !peak)
        return 1;

    double againElapsed = 0.0;
    std::thread again([&] {
        GroupHistory otherHistory;
        const auto againStart = Clock::now();
        const auto againResult = analyzeGroup(lanes, 0, 1, sampleRate, pairMaxLag, settings, &otherHistory);
        againElapsed = secondsSince(againStart);
        benchmark::DoNotOptimize(againResult.lanes.data());
    });
    again.join();
    std::printf("%.6f %.0f %.6f\n", elapsed, *peak - *before, againElapsed);
    return 0;
}

struct FreshAnalysis
{
    double seconds = 0.0;
    double peakBytes = 0.0;
    double secondsOnFreshThread = 0.0;
};

std::optional<FreshAnalysis> measureFreshAnalysis()
{
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return std::nullopt;
    char command[sizeof(self) + 32];
    std::snprintf(command, sizeof(command), "'%s' --fresh-analysis", self);
    FILE* child = popen(command, "r");
    if (child == nullptr)
        return std::nullopt;
    FreshAnalysis fresh;
    const int read = std::fscanf(child, "%lf %lf %lf", &fresh.seconds, &fresh.peakBytes, &fresh.secondsOnFreshThread);
    if (pclose(child) != 0 || read != 3)
        return std::nullopt;
    return fresh;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--fresh-analysis") == 0)
        return runFreshAnalysis();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatio of each function to the bare transforms it performs (medians of the repetitions).\n"
                "The bus tables perform pruned transforms (short rows forward, short columns out of place\n"
                "inverse); their ratio to those is shown without a target, and their ratio target holds\n"
                "against the full-length transforms of computing the same tables directly (the floor before\n"
                "the pruning).\n");
    bool allMet = true;
    const auto verdict = [&](bool met) {
        allMet = allMet && met;
        return met ? "met" : "MISSED";
    };
    for (const auto& [name, target] : targets())
    {
        const auto* figures = reporter.find(name);
        if (figures == nullptr)
            continue;
        const double ms = median(figures->ms);
        const double ratio = median(figures->ratio);
        const bool inTime = target.seconds <= 0.0 || ms < 1e3 * target.seconds;
        if (!target.ratioToFullLength || figures->fullRatio.empty())
        {
            std::printf("  %-36s %8.2f ms  floor %8.2f ms  ratio %.3f (target <= %.2f", name.c_str(), ms,
                        median(figures->floorMs), ratio, target.ratio);
            if (target.seconds > 0.0)
                std::printf(", under %.0f ms", 1e3 * target.seconds);
            std::printf(") %s\n", verdict(ratio <= target.ratio && inTime));
            continue;
        }
        if (target.seconds > 0.0)
            std::printf("  %-36s %8.2f ms (target under %.0f ms) %s\n", name.c_str(), ms, 1e3 * target.seconds,
                        verdict(inTime));
        else
            std::printf("  %-36s %8.2f ms\n", name.c_str(), ms);
        const double fullRatio = median(figures->fullRatio);
        std::printf("      pruned transforms performed    %8.2f ms  ratio %.3f (no target)\n",
                    median(figures->floorMs), ratio);
        std::printf("      full-length transforms         %8.2f ms  ratio %.3f (target <= %.2f) %s\n",
                    median(figures->fullMs), fullRatio, target.ratio, verdict(fullRatio <= target.ratio));
    }

    const auto fresh = measureFreshAnalysis();
    const std::string freshName = groupName(freshSeconds, freshBusLanes);
    if (!fresh)
    {
        std::printf("  first analysis of a fresh process: could not be measured MISSED\n");
        allMet = false;
    }
    else
    {
        if (const auto* warm = reporter.find(freshName))
        {
            const double extra = fresh->seconds - 1e-3 * median(warm->ms);
            const bool met = extra < firstCallExtraSeconds;
            allMet = allMet && met;
            std::printf("  first %-30s %8.2f ms, %.0f ms above the warm median (target under %.0f ms above) %s\n",
                        freshName.c_str(), 1e3 * fresh->seconds, 1e3 * extra, 1e3 * firstCallExtraSeconds,
                        met ? "met" : "MISSED");
        }
        else
        {
            std::printf("  first %-30s %8.2f ms (run the %s benchmark to compare)\n", freshName.c_str(),
                        1e3 * fresh->seconds, freshName.c_str());
        }
        // The warm runs above reuse the buffers their thread kept; the first analysis of a
        // process also touches its buffers for the first time. Against the same analysis on a
        // fresh thread of that process only planning and other once-per-process costs remain.
        const double planning = fresh->seconds - fresh->secondsOnFreshThread;
        const bool planningMet = planning < firstCallExtraSeconds;
        allMet = allMet && planningMet;
        std::printf("  first %-30s %8.2f ms, %.0f ms above the same analysis on a fresh thread of that process\n"
                    "        (%.2f ms; planning and once-per-process costs; target under %.0f ms above) %s\n",
                    freshName.c_str(), 1e3 * fresh->seconds, 1e3 * planning, 1e3 * fresh->secondsOnFreshThread,
                    1e3 * firstCallExtraSeconds, planningMet ? "met" : "MISSED");
        const bool memoryMet = fresh->peakBytes <= peakBytesBound;
        allMet = allMet && memoryMet;
        std::printf("  peak memory of one %-26s %8.1f MB (target at most %.1f MB) %s\n", freshName.c_str(),
                    fresh->peakBytes / 1048576.0, peakBytesBound / 1048576.0, memoryMet ? "met" : "MISSED");
    }
    std::printf("%s\n", allMet ? "All targets met." : "Some targets missed.");
    return 0;
}
