/*
 * Checks the correlation tables that measureBusTables computes from lanes of audio, how merge
 * blends two sets of them, and how readBusTable reads between their points. Signals with a known
 * delay, gain or spectrum go through measure, and the resulting tables are compared with peaks,
 * energies or whole tables worked out independently here. The reference computations use the
 * weights in lowWeight and midWeight and either a direct DFT or the radix2 transform, so these
 * must stay in step with the band shapes of the measurement. The merge tests mostly use small
 * constant tables, where the weighted mean can be done by hand.
 */
#include "analysis/BusTables.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace
{

using phasewell::BusSolverSettings;
using phasewell::BusTables;
using phasewell::measureBusTables;
namespace ts = phasewell::testsignals;

using Lanes = std::vector<std::vector<float>>;

BusTables measure(const Lanes& lanes, double sampleRate, double maxDelayMs = 5.0)
{
    // The spans only point into lanes, so the vectors have to stay alive and unchanged until the
    // measurement returns. Every setting but the delay range keeps its default.
    std::vector<std::span<const float>> views(lanes.begin(), lanes.end());
    BusSolverSettings settings;
    settings.maxDelayMs = maxDelayMs;
    return measureBusTables(views, sampleRate, settings);
}

// Tables lie row by row for ordered pairs: with three lanes, pair (1, 2) is entry 1 * 3 + 2 = 5. A
// peak above the middle index means lane j is later than lane i. The result refers into t, so t
// must outlive it.
const std::vector<double>& lowTable(const BusTables& t, std::size_t i, std::size_t j)
{
    return t.lowTables[i * t.laneCount + j];
}

const std::vector<double>& midTable(const BusTables& t, std::size_t i, std::size_t j)
{
    return t.midTables[i * t.laneCount + j];
}

// Looks for the largest signed value, not the largest magnitude, so it finds the peak of an
// upright copy but not the trough of an inverted one. Among equal values the lowest index wins.
std::size_t indexOfLargest(const std::vector<double>& table)
{
    return static_cast<std::size_t>(std::max_element(table.begin(), table.end()) - table.begin());
}

void expectEmpty(const BusTables& t)
{
    EXPECT_EQ(t.laneCount, 0u);
    EXPECT_EQ(t.radius, 0u);
    EXPECT_EQ(t.samples, 0.0);
    EXPECT_TRUE(t.lowTables.empty());
    EXPECT_TRUE(t.midTables.empty());
}

// Compares exactly, without a tolerance, because a refused merge has to leave each value untouched
// to the last bit.
void expectSameTables(const BusTables& a, const BusTables& b)
{
    EXPECT_EQ(a.laneCount, b.laneCount);
    EXPECT_EQ(a.radius, b.radius);
    EXPECT_EQ(a.rate, b.rate);
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.maxDelayMs, b.maxDelayMs);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.lowTables, b.lowTables);
    EXPECT_EQ(a.midTables, b.midTables);
}

TEST(BusTables, RefusesUnusableLanes)
{
    const double rate = 48000.0;
    const auto second = ts::drumHits(48000, rate, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // One lane has no partner to correlate with, so it is refused just like an empty list.
    expectEmpty(measure({second}, rate));
    expectEmpty(measure({}, rate));
    for (const double badRate : {0.0, -48000.0, nan, inf})
        expectEmpty(measure({second, second}, badRate));
    // Half a second at 48 kHz is 24000 samples, so these lanes are a single sample too short.
    const std::vector<float> justUnderHalfSecond(23999, 0.1f);
    expectEmpty(measure({justUnderHalfSecond, justUnderHalfSecond}, rate));
    // Both lanes are long enough here, but their lengths differ by one sample.
    expectEmpty(measure({second, std::vector<float>(second.begin(), second.end() - 1)}, rate));
    // Below 2 Hz half a second rounds to no samples at all; empty lanes measure nothing.
    expectEmpty(measure({{}, {}}, 1.0));
    // The lanes and the rate are usable here; only the delay range is at fault, since an infinite
    // one has no finite radius.
    expectEmpty(measure({second, second}, rate, inf));
}

// Pins the table step and radius. Each expected radius equals the delay range taken twice, in
// table steps and rounded up, plus 4: at 48 kHz, 5 ms is 240 samples, so 2 * 240 * 0.25 + 4 = 124;
// at 44.1 kHz, 2 * 220.5 * 0.5 = 220.5 becomes 221, plus 4 is 225.
TEST(BusTables, GeometryDependsOnlyOnRateAndDelay)
{
    struct Case
    {
        double sampleRate;
        double seconds;
        double maxDelayMs;
        double expectedRate;
        std::uint64_t expectedRadius;
    };
    // Table points per second come to 12000 at 48 and 96 kHz and 22050 at 44.1 kHz. The capture
    // length does not enter, as the 20 s and 1 s cases show.
    const Case cases[] = {
        {48000.0, 20.0, 5.0, 0.25, 124}, // N = 2^20, g = 2^18
        {48000.0, 1.0, 5.0, 0.25, 124},
        {44100.0, 1.0, 5.0, 0.5, 225},
        {96000.0, 1.0, 5.0, 0.125, 124},
        {48000.0, 1.0, 0.0, 0.25, 4},
        {48000.0, 1.0, -3.0, 0.25, 4}, // negative delays count as none
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.seconds << " s, " << c.maxDelayMs << " ms");
        const auto length = static_cast<std::size_t>(c.seconds * c.sampleRate);
        const Lanes lanes = {ts::drumHits(length, c.sampleRate, 1), ts::drumHits(length, c.sampleRate, 2),
                             ts::drumHits(length, c.sampleRate, 3)};
        const auto t = measure(lanes, c.sampleRate, c.maxDelayMs);
        EXPECT_EQ(t.laneCount, 3u);
        EXPECT_EQ(t.rate, c.expectedRate);
        EXPECT_EQ(t.radius, c.expectedRadius);
        EXPECT_EQ(t.sampleRate, c.sampleRate);
        // The range is stored as it was given, even -3 ms, although the radius treats that as
        // zero.
        EXPECT_EQ(t.maxDelayMs, c.maxDelayMs);
        EXPECT_EQ(t.samples, static_cast<double>(length));
        // Three lanes give nine ordered pairs: each lane with itself, and each pair in both
        // orders.
        ASSERT_EQ(t.lowTables.size(), 9u);
        ASSERT_EQ(t.midTables.size(), 9u);
        for (std::size_t k = 0; k < 9; ++k)
        {
            // Lags run from -radius to +radius, so lag 0 sits at index radius.
            EXPECT_EQ(t.lowTables[k].size(), 2 * c.expectedRadius + 1);
            EXPECT_EQ(t.midTables[k].size(), 2 * c.expectedRadius + 1);
        }
    }
}

// The overhead hears the close microphone 40 samples later: 10 table steps at rate 0.25.
TEST(BusTables, DelayedCopyPeaksAtItsLag)
{
    const double rate = 48000.0;
    // Noise from 40 to 5000 Hz puts energy into both bands, so the low and the mid table each have
    // a clear peak.
    const auto close = ts::bandNoise(20 * 48000, rate, 40.0, 5000.0, 7);
    auto overhead = ts::delayed(close, 40, 0.8f);
    ts::addNoise(overhead, 8, 0.01f);
    const auto t = measure({close, overhead}, rate);
    ASSERT_EQ(t.radius, 124u);
    const std::size_t R = t.radius;

    EXPECT_EQ(indexOfLargest(lowTable(t, 0, 1)), R + 10);
    EXPECT_EQ(indexOfLargest(midTable(t, 0, 1)), R + 10);
    // With the pair swapped, the close microphone is 40 samples early relative to the overhead, so
    // the peak moves to the other side of the middle.
    EXPECT_EQ(indexOfLargest(lowTable(t, 1, 0)), R - 10);
    EXPECT_EQ(indexOfLargest(midTable(t, 1, 0)), R - 10);
    EXPECT_EQ(indexOfLargest(lowTable(t, 0, 0)), R);

    // Swapping the lanes mirrors the table around lag 0. The comparison is exact, so computing the
    // two orders separately with different rounding would fail here.
    auto reversed = lowTable(t, 0, 1);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reversed, lowTable(t, 1, 0));

    // Fractional read at the true lag recovers the peak, and the autocorrelation's middle
    // is the band energy (the overhead carries 0.8^2 of it).
    EXPECT_NEAR(t.valueAt(lowTable(t, 0, 1), 40.0), 0.8 * lowTable(t, 0, 0)[R], 0.02 * lowTable(t, 0, 0)[R]);
    EXPECT_NEAR(lowTable(t, 1, 1)[R], 0.64 * lowTable(t, 0, 0)[R], 0.02 * lowTable(t, 0, 0)[R]);
}

// Power weight of the low band: half at the 30 Hz and 400 Hz corners and close to 1 between them,
// for example about 0.996 at 200 Hz. The test for f > 0 keeps 30 / f from dividing by zero and
// gives the constant component no weight.
double lowWeight(double f)
{
    return f > 0.0 ? 1.0 / (1.0 + std::pow(30.0 / f, 8)) / (1.0 + std::pow(f / 400.0, 8)) : 0.0;
}

// Shares the 400 Hz corner with lowWeight: there both are about 0.5, so content at the crossover
// counts half in each band.
double midWeight(double f)
{
    return f > 0.0 ? 1.0 / (1.0 + std::pow(400.0 / f, 8)) / (1.0 + std::pow(f / 4000.0, 8)) : 0.0;
}

// Straight from the definition, with a direct DFT: the band-weighted correlation per sample
// T(m) = (1 / (N * len)) * sum over kept bins k of 2 * w(k) * Re(conj(Xi) Xj e^(2 pi i k m / g)).
TEST(BusTables, ValuesMatchDirectBandLimitedCorrelation)
{
    const double rate = 2000.0; // N = 2048, g = 2048, R = 24: small enough for a direct DFT
    // Exactly half a second at 2 kHz, the shortest capture that is accepted. With 10 samples of
    // delay range, the radius is 2 * 10 + 4 = 24.
    const std::size_t length = 1000;
    // Lanes 0 and 1 share a seed, so they are the same noise shifted by 3 samples, halved and
    // inverted; lane 2 is unrelated. The tables therefore cover strong, negative and near-zero
    // correlation.
    const Lanes lanes = {ts::whiteNoise(length, 1), ts::delayed(ts::whiteNoise(length, 1), 3, -0.5f),
                         ts::whiteNoise(length, 3)};
    const auto t = measure(lanes, rate);
    ASSERT_EQ(t.laneCount, 3u);
    ASSERT_EQ(t.rate, 1.0);
    ASSERT_EQ(t.radius, 24u);

    const std::size_t N = 2048;
    const std::size_t g = 2048;
    std::vector<std::vector<std::complex<double>>> spectra;
    for (const auto& lane : lanes)
    {
        std::vector<std::complex<double>> spectrum(g / 2);
        // Taking k * n modulo N leaves the phase factor unchanged, since it repeats every N, but
        // keeps the angle below one turn, where it is computed more precisely.
        for (std::size_t k = 0; k < g / 2; ++k)
            for (std::size_t n = 0; n < lane.size(); ++n)
                spectrum[k] += static_cast<double>(lane[n])
                               * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * n % N) / N);
        spectra.push_back(spectrum);
    }

    // Signed, because the lag m runs below zero and would wrap around in an unsigned type.
    const auto R = static_cast<std::ptrdiff_t>(t.radius);
    double worst = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::ptrdiff_t m = -R; m <= R; ++m)
            {
                double low = 0.0, mid = 0.0;
                for (std::size_t k = 1; k < g / 2; ++k)
                {
                    const double f = static_cast<double>(k) * rate / N;
                    const auto phase = std::polar(1.0, 2.0 * std::numbers::pi * static_cast<double>(k) * m / g);
                    const double c = (std::conj(spectra[i][k]) * spectra[j][k] * phase).real();
                    // The lanes are real, so each negative-frequency bin is the conjugate of its
                    // positive partner; doubling the real part counts both.
                    low += 2.0 * lowWeight(f) * c;
                    mid += 2.0 * midWeight(f) * c;
                }
                const double norm = 1.0 / (static_cast<double>(N) * length);
                const auto k = static_cast<std::size_t>(m + R);
                worst = std::max({worst, std::abs(lowTable(t, i, j)[k] - low * norm), std::abs(midTable(t, i, j)[k] - mid * norm)});
                scale = std::max(scale, std::abs(low * norm));
            }
    EXPECT_LT(worst, 1e-9 * scale);
}

// In-place textbook radix-2 transform (positive exponent when `inverse`), no scaling.
void radix2(std::vector<std::complex<double>>& data, bool inverse)
{
    const std::size_t n = data.size();
    // Reorders the data by bit-reversed index, which the in-place butterflies below rely on. j
    // counts in reversed binary, carrying from the top bit down: for n = 8 it goes 4, 2, 6, 1 and
    // so on. The length must be a power of two.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair is met twice, once from either side; swapping only when i < j keeps the second
        // visit from undoing the first.
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
        for (std::size_t start = 0; start < n; start += len)
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                // Each factor is computed from its angle rather than by repeated multiplication,
                // so rounding errors do not build up along the long transforms.
                const auto w = std::polar(1.0, (inverse ? 2.0 : -2.0) * std::numbers::pi * static_cast<double>(k) / static_cast<double>(len));
                const auto even = data[start + k];
                const auto odd = data[start + k + len / 2] * w;
                data[start + k] = even + odd;
                data[start + k + len / 2] = even - odd;
            }
}

// Every table of realistic captures (drum-like lanes at the usual rates, with the stereo
// tables' geometry) against the plain computation: one N-point transform per lane, the
// weighted two-band spectrum Z of g points per pair, one full g-point inverse, 2R + 1 lags
// read around 0. Tolerance: 1e-9 of the geometric mean of the two lanes' band energies,
// which bounds every value of a table.
TEST(BusTables, TablesOfRealisticCapturesMatchFullLengthTransforms)
{
    struct Case
    {
        double sampleRate;
        double seconds;
    };
    for (const Case c : {Case{48000.0, 2.5}, Case{44100.0, 2.5}, Case{96000.0, 1.5}})
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz");
        const auto length = static_cast<std::size_t>(c.seconds * c.sampleRate);
        auto source = ts::drumHits(length, c.sampleRate, 3);
        const auto room = ts::bandNoise(length, c.sampleRate, 60.0, 5000.0, 4, 0.25f);
        for (std::size_t i = 0; i < length; ++i)
            source[i] += room[i];
        // At 48 kHz a table step is 4 samples, so shifts of 23 and -51 fall between table points.
        // One copy is inverted and one is early, which covers both signs of gain and lag.
        Lanes lanes = {source, ts::delayed(source, 23, -0.7f), ts::delayed(source, -51, 0.5f)};
        ts::addNoise(lanes[1], 5, 0.02f);
        ts::addNoise(lanes[2], 6, 0.02f);
        const auto t = measure(lanes, c.sampleRate);
        ASSERT_EQ(t.laneCount, 3u);

        // The zero padding leaves room for the delay range on both sides, so lags do not wrap
        // round into the other end of the audio. For 2.5 s at 48 kHz, 120000 + 480 + 64 rounds up
        // to 131072, and a rate of 0.25 makes g 32768.
        std::size_t N = 1;
        while (N < length + 2 * static_cast<std::size_t>(std::ceil(5.0 * c.sampleRate * 0.001)) + 64)
            N *= 2;
        const auto g = static_cast<std::size_t>(t.rate * static_cast<double>(N));
        const auto R = static_cast<std::ptrdiff_t>(t.radius);

        std::vector<std::vector<std::complex<double>>> spectra;
        for (const auto& lane : lanes)
        {
            std::vector<std::complex<double>> x(N);
            std::copy(lane.begin(), lane.end(), x.begin());
            radix2(x, false);
            spectra.push_back(x);
        }

        const double norm = 1.0 / (static_cast<double>(N) * static_cast<double>(length));
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
            {
                std::vector<std::complex<double>> z(g);
                for (std::size_t k = 1; k < g / 2; ++k)
                {
                    const double f = static_cast<double>(k) * c.sampleRate / static_cast<double>(N);
                    const auto cross = std::conj(spectra[i][k]) * spectra[j][k];
                    // Each band's correlation is real, so one inverse transform can carry both:
                    // the low band comes out in the real part and the mid band in the imaginary
                    // part.
                    z[k] = lowWeight(f) * cross + std::complex<double>(0.0, 1.0) * midWeight(f) * cross;
                    // The mirror bin conjugates each band on its own before multiplying by i.
                    // Conjugating the whole of z[k] instead would flip the sign of the mid part
                    // and mix the two bands. Bins 0 and g / 2 stay zero.
                    z[g - k] = std::conj(lowWeight(f) * cross) + std::complex<double>(0.0, 1.0) * std::conj(midWeight(f) * cross);
                }
                radix2(z, true);

                const double lowScale = std::sqrt(lowTable(t, i, i)[t.radius] * lowTable(t, j, j)[t.radius]);
                const double midScale = std::sqrt(midTable(t, i, i)[t.radius] * midTable(t, j, j)[t.radius]);
                double lowWorst = 0.0, midWorst = 0.0;
                for (std::ptrdiff_t m = -R; m <= R; ++m)
                {
                    // The inverse transform is periodic in g, so negative lags sit at its end:
                    // with g = 32768, lag -1 is read from index 32767.
                    const auto value = z[static_cast<std::size_t>((m + static_cast<std::ptrdiff_t>(g)) % static_cast<std::ptrdiff_t>(g))];
                    const auto k = static_cast<std::size_t>(m + R);
                    lowWorst = std::max(lowWorst, std::abs(lowTable(t, i, j)[k] - value.real() * norm));
                    midWorst = std::max(midWorst, std::abs(midTable(t, i, j)[k] - value.imag() * norm));
                }
                EXPECT_LT(lowWorst, 1e-9 * lowScale) << "table " << i << ", " << j;
                EXPECT_LT(midWorst, 1e-9 * midScale) << "table " << i << ", " << j;
            }
    }
}

// A 200 Hz tone of amplitude A has a band energy of about A^2 / 2 per sample however long the
// capture is, so measurements over different lengths agree and can be blended.
TEST(BusTables, ValuesArePerSampleWhateverTheCaptureLength)
{
    const double rate = 48000.0;
    const double amplitude = 0.5;
    std::vector<double> energies;
    for (const double seconds : {1.0, 3.0, 21.0}) // transform lengths 2^16, 2^18, 2^21
    {
        const auto length = static_cast<std::size_t>(seconds * rate);
        std::vector<float> tone(length);
        for (std::size_t n = 0; n < length; ++n)
            tone[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 200.0 * n / rate));
        // The tone is passed twice because a single lane is refused; only the first lane's table
        // with itself is read.
        const auto t = measure({tone, tone}, rate);
        energies.push_back(lowTable(t, 0, 0)[t.radius]);
    }
    // The weight at 200 Hz is about 0.996, so the expected energy is about 0.1245. Each capture
    // holds whole periods of 240 samples, which makes the tone's mean square exactly A^2 / 2.
    const double expected = lowWeight(200.0) * amplitude * amplitude / 2.0;
    for (const double energy : energies)
        EXPECT_NEAR(energy, expected, 0.01 * expected);
}

// Builds constant tables of 2 * 2 + 1 = 5 values. The mid tables hold twice the fill, so a merge
// that confused the two bands would show. Radius and rate need not fit a real measurement, as
// merge only compares them.
BusTables syntheticTables(std::uint64_t lanes, double samples, double fill, double sampleRate = 48000.0)
{
    BusTables t;
    t.laneCount = lanes;
    t.radius = 2;
    t.rate = 0.25;
    t.sampleRate = sampleRate;
    t.maxDelayMs = 5.0;
    t.samples = samples;
    t.lowTables.assign(lanes * lanes, std::vector<double>(5, fill));
    t.midTables.assign(lanes * lanes, std::vector<double>(5, 2.0 * fill));
    return t;
}

TEST(BusTables, MergeWeighsByAudioLength)
{
    auto history = syntheticTables(2, 10 * 48000.0, 4.0);
    const auto measurement = syntheticTables(2, 30 * 48000.0, 8.0);
    // The history holds 10 s and the measurement 30 s, so they weigh 0.25 and 0.75: the low tables
    // go from 4 to 7 and the mid tables from 8 to 14.
    ASSERT_TRUE(history.merge(measurement));
    EXPECT_EQ(history.samples, 40 * 48000.0);
    for (const auto& table : history.lowTables)
        for (const double v : table)
            EXPECT_DOUBLE_EQ(v, 0.25 * 4.0 + 0.75 * 8.0);
    for (const auto& table : history.midTables)
        for (const double v : table)
            EXPECT_DOUBLE_EQ(v, 0.25 * 8.0 + 0.75 * 16.0);

    // A sample rate within half a hertz still counts as the same.
    EXPECT_TRUE(history.merge(syntheticTables(2, 48000.0, 1.0, 48000.4)));
}

TEST(BusTables, MergeRefusesIncompatibleTablesAndKeepsTheHistory)
{
    const auto original = syntheticTables(2, 48000.0, 1.0);
    struct Case
    {
        const char* name;
        BusTables history;
        BusTables measurement;
    };
    std::vector<Case> cases;
    // The tolerance excludes its limit: exactly 0.5 Hz apart is refused, while the 0.4 Hz of the
    // previous test is accepted.
    cases.push_back({"sample rates 0.5 Hz apart", original, syntheticTables(2, 48000.0, 3.0, 48000.5)});
    cases.push_back({"lane counts differ", original, syntheticTables(3, 48000.0, 3.0)});
    auto otherRadius = syntheticTables(2, 48000.0, 3.0);
    // Only the stated radius changes; the tables keep their 5 values, so comparing table lengths
    // alone would not notice the mismatch.
    otherRadius.radius = 3;
    cases.push_back({"radii differ", original, otherRadius});
    auto otherDelay = syntheticTables(2, 48000.0, 3.0);
    otherDelay.maxDelayMs = 4.0;
    cases.push_back({"delay ranges differ", original, otherDelay});
    auto otherRate = syntheticTables(2, 48000.0, 3.0);
    otherRate.rate = 0.5;
    cases.push_back({"table rates differ", original, otherRate});
    cases.push_back({"measurement empty", original, BusTables{}});
    cases.push_back({"history empty", BusTables{}, original});
    auto noAudio = syntheticTables(2, 0.0, 3.0);
    cases.push_back({"measurement without audio", original, noAudio});
    // Only the last mid table is short: the low set must not be blended before that is seen.
    auto shortMid = syntheticTables(2, 48000.0, 3.0);
    shortMid.midTables.back().pop_back();
    cases.push_back({"a table of different length", original, shortMid});

    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // merge writes into the history itself, so the copy has to be taken before the call.
        const auto before = c.history;
        EXPECT_FALSE(c.history.merge(c.measurement));
        expectSameTables(c.history, before);
    }
}

// Real measurements of one passage over 10 s and 30 s blend into the same tables.
TEST(BusTables, MeasurementsOfDifferentLengthsMerge)
{
    const double rate = 48000.0;
    const auto a = ts::bandNoise(30 * 48000, rate, 40.0, 5000.0, 31);
    const auto b = ts::delayed(a, 40, -0.7f);
    const Lanes shortLanes = {std::vector<float>(a.begin(), a.begin() + 10 * 48000),
                              std::vector<float>(b.begin(), b.begin() + 10 * 48000)};
    auto history = measure(shortLanes, rate);
    const auto longer = measure({a, b}, rate);
    ASSERT_TRUE(history.merge(longer));
    EXPECT_EQ(history.samples, 40 * 48000.0);
    const auto& merged = lowTable(history, 0, 1);
    const auto& fresh = lowTable(longer, 0, 1);
    // The copy is inverted, so its peak, 40 samples or 10 steps above the middle, is negative; the
    // tolerance needs its magnitude.
    const double peak = std::abs(fresh[history.radius + 10]);
    // The merged table is a quarter the short measurement and three quarters the long one, so it
    // strays from the long one by only a quarter of their difference.
    for (std::size_t k = 0; k < merged.size(); ++k)
        EXPECT_NEAR(merged[k], fresh[k], 0.05 * peak) << k;
}

TEST(BusTables, FractionalReadIsCatmullRomWithClampedEnds)
{
    const std::uint64_t R = 4;
    // With value k * k at index k, the right answer at any position is simply its square, and the
    // table runs from 0 to 64.
    std::vector<double> squares(2 * R + 1);
    for (std::size_t k = 0; k < squares.size(); ++k)
        squares[k] = static_cast<double>(k * k);
    const double rate = 0.25; // four input samples per table step

    // Exact at the table points and for a quadratic in between (away from the clamped ends).
    for (const double position : {1.0, 1.5, 2.25, 4.0, 5.7, 6.9})
    {
        // Turns a table position into a lag in input samples, with lag 0 at index R: position 1.5
        // gives (1.5 - 4) / 0.25 = -10.
        const double lag = (position - static_cast<double>(R)) / rate;
        EXPECT_NEAR(phasewell::readBusTable(squares, R, rate, lag), position * position, 1e-12) << position;
    }
    // A step or more beyond either end every tap is clamped: the end value repeats.
    for (const double lag : {-20.0, -1e6, -1e300})
        EXPECT_EQ(phasewell::readBusTable(squares, R, rate, lag), 0.0) << lag;
    // Lag 20 is 5 steps, which is position 9, one past the last index. The huge and infinite lags
    // must be limited before they become an index, as converting them to an integer is undefined.
    for (const double lag : {20.0, 1e6, 1e300, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(phasewell::readBusTable(squares, R, rate, lag), 64.0) << lag;
    // Only a finite result is required for NaN; which value comes back is left open.
    EXPECT_TRUE(std::isfinite(phasewell::readBusTable(squares, R, rate, std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(phasewell::readBusTable({}, R, rate, 0.0), 0.0);

    // Between the last two points only one tap is clamped: the cubic, spelled out.
    const double x = 0.5, y0 = 36.0, y1 = 49.0, y2 = 64.0, y3 = 64.0;
    // Position 7.5 lies between 49 and 64, and the tap at index 8 is used twice in place of a
    // missing ninth. The cubic gives 49 + 0.25 * 33.25 = 57.3125, not the 56.25 of the true
    // square, so the clamping is visible in the result.
    const double expected = y1 + 0.5 * x * ((y2 - y0) + x * ((2 * y0 - 5 * y1 + 4 * y2 - y3) + x * (3 * (y1 - y2) + y3 - y0)));
    EXPECT_DOUBLE_EQ(phasewell::readBusTable(squares, R, rate, (7.5 - 4.0) / rate), expected);
}

} // namespace
