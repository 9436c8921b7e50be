#include "analysis/BusTables.h"

#include "analysis/Fft.h"
#include "analysis/SampleLoops.h"

#include <algorithm>
#include <bit>
#include <complex>
#include <cstring>
#include <cstddef>
#include <numbers>

namespace phasewell
{
namespace
{

using Complex = std::complex<double>;
using Table = std::vector<double>;

constexpr double lowBandLowHz = 30.0;
constexpr double lowBandHighHz = 400.0;
constexpr double midBandLowHz = 400.0;
constexpr double midBandHighHz = 4000.0;
// The kept part of the spectrum reaches at least half of this (the tables' own Nyquist).
constexpr double keptSpectrumHz = 12000.0;
constexpr std::size_t smallestKeptLength = 1024;
constexpr std::size_t paddingSamples = 64;
constexpr std::uint64_t extraRadius = 4;
// Guards the transform sizes: far beyond any capture (several hours of audio).
constexpr double largestForwardLength = 1073741824.0; // 2^30

double toThe8th(double x) noexcept
{
    const double x2 = x * x;
    const double x4 = x2 * x2;
    return x4 * x4;
}

// Eighth-order band-pass weight, 0 at DC.
double bandWeight(double f, double lowHz, double highHz) noexcept
{
    if (!(f > 0.0))
        return 0.0;
    return 1.0 / (1.0 + toThe8th(lowHz / f)) * (1.0 / (1.0 + toThe8th(f / highHz)));
}

struct TableGeometry
{
    std::size_t laneLength = 0;
    std::size_t forwardLength = 0; // N
    std::size_t keptLength = 0;    // g
    std::uint64_t radius = 0;      // R
    double rate = 0.0;             // g / N
};

bool geometryFor(std::span<const std::span<const float>> lanes, double sampleRate, double maxDelayMs, TableGeometry& geometry)
{
    if (lanes.size() < 2 || !std::isfinite(sampleRate) || !(sampleRate > 0.0))
        return false;

    const std::size_t length = lanes.front().size();
    if (length == 0 || static_cast<double>(length) < std::trunc(0.5 * sampleRate))
        return false;
    for (const auto& lane : lanes)
        if (lane.size() != length)
            return false;

    const double delayMs = maxDelayMs > 0.0 ? maxDelayMs : 0.0;
    const double maxDelaySamples = delayMs * sampleRate * 0.001;
    const double required = static_cast<double>(length) + 2.0 * std::ceil(maxDelaySamples) + static_cast<double>(paddingSamples);
    if (!(required <= largestForwardLength))
        return false;

    const auto minimumLength = static_cast<std::size_t>(required);
    std::size_t forwardLength = 1;
    while (forwardLength < minimumLength)
        forwardLength *= 2;

    std::size_t keptLength = forwardLength;
    while (keptLength > smallestKeptLength
           && static_cast<double>(keptLength / 2) * sampleRate / static_cast<double>(forwardLength) >= keptSpectrumHz)
        keptLength /= 2;

    geometry.laneLength = length;
    geometry.forwardLength = forwardLength;
    geometry.keptLength = keptLength;
    geometry.rate = static_cast<double>(keptLength) / static_cast<double>(forwardLength);
    geometry.radius = static_cast<std::uint64_t>(std::ceil(2.0 * maxDelaySamples * geometry.rate)) + extraRadius;
    return true;
}

// The lag tables read only 2R + 1 values around lag 0 of each pair's inverse transform, and
// only the bins below g/2 of each lane's forward transform. Both transforms are arranged to
// compute little more than that, in pieces that stay in the cache:
//
// Forward: with D = N / (g/2), the lane's bins k < g/2 are sums over its D polyphase
// components x_r[m] = x[D·m + r], each transformed alone at length g/2:
// X[k] = Σ_r e^(−2πi·k·r/N)·F_r[k].
//
// Inverse: with g = P·Q, P the smallest power of two ≥ 2R + 1, bin k = q + Q·p splits the
// spectrum Z into Q columns of P bins. Lag n of the inverse is
// z[n] = Σ_q e^(2πi·q·n/g)·Y_q[n mod P], Y_q being the P-point inverse of column q, so each
// pair needs Q short transforms and a weighted sum per lag instead of one transform of g.
//
// Spectra are stored by column: bin q + Q·p (p < P/2) at index q·(P/2) + p, so that a
// column's bins lie next to each other.
struct SpectrumLayout
{
    std::size_t forwardLength = 0; // N
    std::size_t keptLength = 0;    // g
    std::size_t keptBins = 0;      // g / 2
    std::size_t phases = 0;        // D = N / (g / 2)
    std::size_t columnLength = 0;  // P
    std::size_t columns = 0;       // Q = g / P
    std::size_t rowStride = 0;     // doubles between the polyphase rows of the work buffer

    std::size_t columnShift = 0;   // log2(Q)

    std::size_t halfColumn() const noexcept { return columnLength / 2; }
    std::size_t storedIndex(std::size_t k) const noexcept
    {
        return (k & (columns - 1)) * halfColumn() + (k >> columnShift);
    }
};

std::size_t nextPowerOfTwo(std::size_t n) noexcept
{
    std::size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

SpectrumLayout layoutFor(const TableGeometry& geometry) noexcept
{
    SpectrumLayout layout;
    layout.forwardLength = geometry.forwardLength;
    layout.keptLength = geometry.keptLength;
    layout.keptBins = geometry.keptLength / 2;
    layout.phases = geometry.forwardLength / layout.keptBins;
    const auto tableLength = static_cast<std::size_t>(2 * geometry.radius + 1);
    layout.columnLength = std::min(nextPowerOfTwo(tableLength), geometry.keptLength);
    layout.columns = geometry.keptLength / layout.columnLength;
    layout.columnShift = static_cast<std::size_t>(std::countr_zero(layout.columns));
    // Room for an in-place real transform of g/2 points, rounded to whole cache lines.
    layout.rowStride = (layout.keptBins + 2 + 7) / 8 * 8;
    return layout;
}

// e^(sign·2πi·j/n) for integer j, reduced exactly before the angle is formed.
Complex unitRoot(std::int64_t j, std::int64_t n, double sign) noexcept
{
    std::int64_t reduced = j % n;
    if (reduced < 0)
        reduced += n;
    return std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(reduced) / static_cast<double>(n));
}

// Plain complex product: the operands are finite, so the standard's recovery of infinite
// results (a library call per product) is not needed.
inline Complex multiply(Complex a, Complex b) noexcept
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// to[m] = from[m·stride] as doubles, non-finite samples as 0.
PHASEWELL_VECTOR_CLONES void copyEveryNth(const float* from, std::size_t stride, std::size_t count, double* to) noexcept
{
    for (std::size_t m = 0; m < count; ++m)
        to[m] = static_cast<double>(finiteOrZero(from[m * stride]));
}

// Splits the lane into its D polyphase rows, zero-padded to g/2 samples each.
void splitIntoPhases(std::span<const float> lane, const SpectrumLayout& layout, double* rows) noexcept
{
    const std::size_t D = layout.phases;
    const std::size_t M = layout.keptBins;
    const std::size_t whole = lane.size() / D;
    // A stretch of the lane at a time (D·block floats, a few kilobytes), row by row: each row is
    // written in order, and the strided reads of a row come from the cache.
    constexpr std::size_t block = 512;
    for (std::size_t m0 = 0; m0 < whole; m0 += block)
    {
        const std::size_t count = std::min(block, whole - m0);
        for (std::size_t r = 0; r < D; ++r)
            copyEveryNth(lane.data() + D * m0 + r, D, count, rows + r * layout.rowStride + m0);
    }
    for (std::size_t r = 0; r < D; ++r)
    {
        double* row = rows + r * layout.rowStride;
        const std::size_t last = whole * D + r;
        std::size_t m = whole;
        if (last < lane.size())
            row[m++] = static_cast<double>(finiteOrZero(lane[last]));
        std::fill(row + m, row + M, 0.0);
    }
}

// e^(sign·2πi·j/n) for every integer j and a power of two n, from two short tables of
// exactly formed roots.
class UnitRoots
{
public:
    UnitRoots(std::size_t n, double sign) : n(static_cast<std::int64_t>(n)), mask(n - 1)
    {
        fine.resize(std::min(n, fineLength));
        for (std::size_t j = 0; j < fine.size(); ++j)
            fine[j] = unitRoot(static_cast<std::int64_t>(j), this->n, sign);
        coarse.resize((n + fineLength - 1) / fineLength);
        for (std::size_t j = 0; j < coarse.size(); ++j)
            coarse[j] = unitRoot(static_cast<std::int64_t>(j * fineLength), this->n, sign);
    }

    Complex operator()(std::int64_t j) const noexcept
    {
        const std::size_t index = static_cast<std::size_t>(j) & mask; // j mod n, also for j < 0
        return multiply(coarse[index / fineLength], fine[index % fineLength]);
    }

private:
    static constexpr std::size_t fineLength = 1024;
    std::int64_t n;
    std::size_t mask;
    std::vector<Complex> fine, coarse;
};

// One polyphase row's share of a run of bins k0 + δ: with u = e^(−2πi·k·r/N)·F_r[k], the twiddle
// formed as base·roots[δ], low[δ] += u and high[δ] += phaseRoot·conj(u).
PHASEWELL_FMA_CLONES void addPhaseRow(const Complex* row, const Complex* roots, Complex base, Complex phaseRoot,
                                      std::size_t count, Complex* low, Complex* high) noexcept
{
    const auto* f = reinterpret_cast<const double*>(row);
    const auto* e = reinterpret_cast<const double*>(roots);
    auto* lo = reinterpret_cast<double*>(low);
    auto* hi = reinterpret_cast<double*>(high);
    const double br = base.real(), bi = base.imag();
    const double wr = phaseRoot.real(), wi = phaseRoot.imag();
    for (std::size_t d = 0; d < count; ++d)
    {
        const double er = e[2 * d], ei = e[2 * d + 1];
        const double tr = br * er - bi * ei;
        const double ti = br * ei + bi * er;
        const double fr = f[2 * d], fi = f[2 * d + 1];
        const double ur = tr * fr - ti * fi;
        const double ui = tr * fi + ti * fr;
        lo[2 * d] += ur;
        lo[2 * d + 1] += ui;
        hi[2 * d] += wr * ur + wi * ui;
        hi[2 * d + 1] += wi * ur - wr * ui;
    }
}

// The twiddles of the polyphase sums: e^(−2πi·k·r/N) = e^(−2πi·k0·r/N)·e^(−2πi·δ·r/N) for bins
// k = k0 + δ in runs of `run` bins.
struct PhaseTwiddles
{
    static constexpr std::size_t run = 256;

    explicit PhaseTwiddles(const SpectrumLayout& layout)
        : roots(layout.forwardLength, -1.0), withinRun(layout.phases * run), phaseRoots(layout.phases)
    {
        for (std::size_t r = 0; r < layout.phases; ++r)
        {
            for (std::size_t d = 0; d < run; ++d)
                withinRun[r * run + d] = roots(static_cast<std::int64_t>(r * d));
            phaseRoots[r] = unitRoot(static_cast<std::int64_t>(r), static_cast<std::int64_t>(layout.phases), -1.0);
        }
    }

    UnitRoots roots;
    std::vector<Complex> withinRun;  // e^(−2πi·δ·r/N) by row r
    std::vector<Complex> phaseRoots; // e^(−2πi·r/D)
};

// Bins 0 .. g/2 − 1 of the zero-padded lane's N-point forward transform, stored by column.
void keptSpectrum(std::span<const float> lane, const SpectrumLayout& layout, const PhaseTwiddles& twiddles,
                  fft::RealBuffer& work, Complex* spectrum)
{
    const std::size_t D = layout.phases;
    const std::size_t M = layout.keptBins;
    splitIntoPhases(lane, layout, work.data());
    for (std::size_t r = 0; r < D; ++r)
    {
        double* row = work.data() + r * layout.rowStride;
        fft::forwardReal(M, row, reinterpret_cast<Complex*>(row));
    }

    // Each real row's spectrum holds bins 0 .. M/2; bin M − k is the conjugate of bin k, so
    // one pass over k ≤ M/2 gives X[k] and X[M − k] together:
    // X[M − k] = Σ_r e^(−2πi·r/D)·conj(e^(−2πi·k·r/N)·F_r[k]).
    constexpr std::size_t run = PhaseTwiddles::run;
    Complex low[run], high[run];
    for (std::size_t k0 = 0; k0 <= M / 2; k0 += run)
    {
        const std::size_t count = std::min(run, M / 2 + 1 - k0);
        // Row 0 needs no twiddle: it starts both sums.
        const auto* first = reinterpret_cast<const Complex*>(work.data());
        for (std::size_t d = 0; d < count; ++d)
        {
            low[d] = first[k0 + d];
            high[d] = std::conj(first[k0 + d]);
        }
        for (std::size_t r = 1; r < D; ++r)
        {
            const auto* row = reinterpret_cast<const Complex*>(work.data() + r * layout.rowStride);
            addPhaseRow(row + k0, twiddles.withinRun.data() + r * run, twiddles.roots(static_cast<std::int64_t>(k0 * r)),
                        twiddles.phaseRoots[r], count, low, high);
        }
        // Straight into the stored order: the bins of a run land in different cache lines,
        // but those lines are filled by the runs that follow while they are still cached.
        for (std::size_t d = 0; d < count; ++d)
        {
            const std::size_t k = k0 + d;
            spectrum[layout.storedIndex(k)] = low[d];
            if (k > 0 && k < M - k)
                spectrum[layout.storedIndex(M - k)] = high[d];
        }
    }
}

// Both bands go through one inverse transform per pair. With the complex weight
// w = wL + i·wM the packed spectrum is Z[k] = w·C[k] and Z[g − k] = w·conj(C[k]) for
// k = 1 .. g/2 − 1, C = conj(Xi)·Xj, and Z[0] = Z[g/2] = 0 (both weights are 0 at DC). Each
// band's spectrum is Hermitian, so the low band comes back as the real part of the inverse,
// the mid band as its imaginary part.
//
// Column q of Z (bins q + Q·p) holds the stored bins of column q in its rows p < P/2. Its
// other rows mirror the stored bins of column Q − q: bin g − ((Q − q) + Q·p) is row P − 1 − p
// of column q. Columns q and Q − q (0 < q < Q/2) are therefore made together from the same
// two cross-spectra. Columns 0 and Q/2 mirror themselves.
//
// Their roots are related as well: e^(2πi·(Q − q)·n/g) = e^(2πi·n/P)·conj(ρ) with
// ρ = e^(2πi·q·n/g) = c + i·s. With A the inverse of column q and B' = e^(2πi·n/P)·B, B the
// inverse of column Q − q (B' is the inverse of that column moved down by one row), the two
// columns add c·(A + B') + i·s·(A − B') to lag n. A + B' and A − B' are the inverses of the sum
// and the difference of the two columns, so a column pair costs two transforms and one real
// rotation per lag.

// The sum and the difference of columns q and m = Q − q (0 < q < Q/2), the latter moved down
// by one row, from the two lanes' stored bins (H = P/2 of each column). With D = w·C and
// E = w·conj(C) per stored bin, column q is D_q[r] in rows r < H and E_m[P − 1 − r] above;
// column m is D_m[r] below and E_q[P − 1 − r] above. Moved down by one row, the two columns
// meet as:
//   row 0:                  D_q[0]         and E_q[0]
//   rows r = 1 .. H − 1:    D_q[r]         and D_m[r − 1]
//   row H:                  E_m[H − 1]     and D_m[H − 1]
//   rows r = H + 1 .. P − 1: E_m[P − 1 − r] and E_q[P − r]
// `scratch` holds 4·H values (used where the loops run in passes).
#if defined(__GNUC__) && !defined(__clang__)
// The vectors never cross a call that is not inlined, so the note about their calling
// convention without AVX does not apply.
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wpsabi"

// Two complex values (re, im, re, im) in one vector.
using ComplexPair = double __attribute__((vector_size(32)));
using PairIndex = long long __attribute__((vector_size(32)));

// The same in one pass, two rows at a time, in GCC's vector types: step p makes rows p and p + 1 below
// H from D_q[p..p+1] and D_m[p−1..p], and rows P − p and P − p − 1 from E_m[p−1..p] and
// E_q[p..p+1].
PHASEWELL_FMA_CLONES void packColumnPair(const Complex* xiq, const Complex* xjq, const Complex* wq, const Complex* xim,
                                         const Complex* xjm, const Complex* wm, std::size_t H, Complex* scratch,
                                         Complex* sum, Complex* difference) noexcept
{
    const auto loadPair = [](const Complex* at) {
        ComplexPair v;
        std::memcpy(&v, static_cast<const void*>(at), sizeof v);
        return v;
    };
    const auto storePair = [](Complex* at, ComplexPair v) { std::memcpy(static_cast<void*>(at), &v, sizeof v); };
    // D = w·C and E = w·conj(C), C = conj(x)·y, for two bins.
    const auto weighPair = [](ComplexPair x, ComplexPair y, ComplexPair w, ComplexPair& d, ComplexPair& e) {
        constexpr ComplexPair minusIm = {1.0, -1.0, 1.0, -1.0};
        constexpr ComplexPair minusRe = {-1.0, 1.0, -1.0, 1.0};
        const ComplexPair c = __builtin_shuffle(x, PairIndex{0, 0, 2, 2}) * y
                              + __builtin_shuffle(x, PairIndex{1, 1, 3, 3}) * __builtin_shuffle(y, PairIndex{1, 0, 3, 2})
                                    * minusIm;
        const ComplexPair wc = __builtin_shuffle(w, PairIndex{0, 0, 2, 2}) * c;
        const ComplexPair ws = __builtin_shuffle(w, PairIndex{1, 1, 3, 3}) * __builtin_shuffle(c, PairIndex{1, 0, 3, 2});
        d = wc + ws * minusRe;
        e = wc * minusIm + ws;
    };

    const std::size_t P = 2 * H;
    std::size_t p = 1;
    for (; p + 1 < H; p += 2)
    {
        ComplexPair dq, eq, dm, em;
        weighPair(loadPair(xiq + p), loadPair(xjq + p), loadPair(wq + p), dq, eq);
        weighPair(loadPair(xim + p - 1), loadPair(xjm + p - 1), loadPair(wm + p - 1), dm, em);
        storePair(sum + p, dq + dm);
        storePair(difference + p, dq - dm);
        const ComplexPair upperSum = em + eq, upperDifference = em - eq;
        storePair(sum + P - p - 1, __builtin_shuffle(upperSum, PairIndex{2, 3, 0, 1}));
        storePair(difference + P - p - 1, __builtin_shuffle(upperDifference, PairIndex{2, 3, 0, 1}));
    }

    // Rows 0 and H, and the last step when H − 1 is odd, value by value.
    const auto weigh = [](Complex x, Complex y, Complex w, Complex& d, Complex& e) {
        const Complex c = multiply(std::conj(x), y);
        d = multiply(w, c);
        e = multiply(w, std::conj(c));
    };
    Complex dq, eq, dm, em;
    for (; p < H; ++p)
    {
        weigh(xiq[p], xjq[p], wq[p], dq, eq);
        weigh(xim[p - 1], xjm[p - 1], wm[p - 1], dm, em);
        sum[p] = dq + dm;
        difference[p] = dq - dm;
        sum[P - p] = em + eq;
        difference[P - p] = em - eq;
    }
    weigh(xiq[0], xjq[0], wq[0], dq, eq);
    sum[0] = dq + eq;
    difference[0] = dq - eq;
    weigh(xim[H - 1], xjm[H - 1], wm[H - 1], dm, em);
    sum[H] = em + dm;
    difference[H] = em - dm;
    (void) scratch;
}
    #pragma GCC diagnostic pop
#else

// D = w·C and E = w·conj(C), C = conj(x)·y, for `count` stored bins.
PHASEWELL_FMA_CLONES void weighBins(const Complex* x, const Complex* y, const Complex* weights, std::size_t count,
                                    Complex* direct, Complex* mirrored) noexcept
{
    const auto* __restrict a = reinterpret_cast<const double*>(x);
    const auto* __restrict b = reinterpret_cast<const double*>(y);
    const auto* __restrict w = reinterpret_cast<const double*>(weights);
    auto* __restrict d = reinterpret_cast<double*>(direct);
    auto* __restrict e = reinterpret_cast<double*>(mirrored);
    for (std::size_t p = 0; p < count; ++p)
    {
        const double ar = a[2 * p], ai = a[2 * p + 1], br = b[2 * p], bi = b[2 * p + 1];
        const double cr = ar * br + ai * bi;
        const double ci = ar * bi - ai * br;
        const double wr = w[2 * p], wi = w[2 * p + 1];
        const double rr = wr * cr, ii = wi * ci, ri = wr * ci, ir = wi * cr;
        d[2 * p] = rr - ii;
        d[2 * p + 1] = ri + ir;
        e[2 * p] = rr + ii;
        e[2 * p + 1] = ir - ri;
    }
}

// sum[r] = x[r] + y[r], difference[r] = x[r] − y[r] for `count` values.
PHASEWELL_VECTOR_CLONES void addAndSubtract(const Complex* x, const Complex* y, std::size_t count, Complex* sum,
                                            Complex* difference) noexcept
{
    const auto* __restrict a = reinterpret_cast<const double*>(x);
    const auto* __restrict b = reinterpret_cast<const double*>(y);
    auto* __restrict s = reinterpret_cast<double*>(sum);
    auto* __restrict d = reinterpret_cast<double*>(difference);
    for (std::size_t r = 0; r < 2 * count; ++r)
    {
        s[r] = a[r] + b[r];
        d[r] = a[r] - b[r];
    }
}

// In passes: the E values are reversed first so that every loop runs forwards.
void packColumnPair(const Complex* xiq, const Complex* xjq, const Complex* wq, const Complex* xim, const Complex* xjm,
                    const Complex* wm, std::size_t H, Complex* scratch, Complex* sum, Complex* difference) noexcept
{
    Complex* dq = scratch;
    Complex* eq = scratch + H;
    Complex* dm = scratch + 2 * H;
    Complex* em = scratch + 3 * H;
    weighBins(xiq, xjq, wq, H, dq, eq);
    weighBins(xim, xjm, wm, H, dm, em);
    std::reverse(eq, eq + H); // eq[j] = E_q[H − 1 − j]
    std::reverse(em, em + H);

    sum[0] = dq[0] + eq[H - 1];
    difference[0] = dq[0] - eq[H - 1];
    addAndSubtract(dq + 1, dm, H - 1, sum + 1, difference + 1);
    sum[H] = em[0] + dm[H - 1];
    difference[H] = em[0] - dm[H - 1];
    // Row H + 1 + j: E_m[H − 2 − j] = em[j + 1] and E_q[H − 1 − j] = eq[j].
    addAndSubtract(em + 1, eq, H - 1, sum + H + 1, difference + H + 1);
}

#endif

// Column 0 (`firstColumn`) or column Q/2 of Z: rows p < H = P/2 are w·C of its stored bins;
// column 0 mirrors row p into row P − p and holds bin g/2 (0) in row H, column Q/2 mirrors
// row p into row P − 1 − p.
void packSelfMirrored(const Complex* xi, const Complex* xj, const Complex* w, std::size_t H, bool firstColumn,
                      Complex* z) noexcept
{
    const std::size_t P = 2 * H;
    for (std::size_t p = 0; p < H; ++p)
    {
        const Complex c = multiply(std::conj(xi[p]), xj[p]);
        z[p] = multiply(w[p], c);
        if (firstColumn && p == 0)
            continue;
        z[firstColumn ? P - p : P - 1 - p] = multiply(w[p], std::conj(c));
    }
    if (firstColumn)
        z[H] = {};
}

// Writes e^(iφ) as the pairs (cos φ, cos φ) and (−sin φ, sin φ).
void storeRootPairs(Complex root, double* cosPair, double* sinPair) noexcept
{
    cosPair[0] = cosPair[1] = root.real();
    sinPair[0] = -root.imag();
    sinPair[1] = root.imag();
}

// lags[t] += roots[t]·column[(t − R) mod P] for t = 0 .. 2R, with 2R + 1 ≤ P: the lags below
// 0 sit at the column's end, the others at its start. Each root e^(iφ) comes as the pairs
// (cos φ, cos φ) and (−sin φ, sin φ).
PHASEWELL_FMA_CLONES void addRotated(const Complex* column, const double* cosPairs, const double* sinPairs,
                                     std::size_t radius, std::size_t columnLength, Complex* lags) noexcept
{
    const auto multiplyAdd = [](const double* y, const double* c, const double* s, double* out, std::size_t count) {
        for (std::size_t t = 0; t < count; ++t)
        {
            const double yr = y[2 * t], yi = y[2 * t + 1];
            out[2 * t] += c[2 * t] * yr + s[2 * t] * yi;
            out[2 * t + 1] += c[2 * t + 1] * yi + s[2 * t + 1] * yr;
        }
    };
    const auto* y = reinterpret_cast<const double*>(column);
    auto* out = reinterpret_cast<double*>(lags);
    multiplyAdd(y + 2 * (columnLength - radius), cosPairs, sinPairs, out, radius);
    multiplyAdd(y, cosPairs + 2 * radius, sinPairs + 2 * radius, out + 2 * radius, radius + 1);
}

// The same for any P (a lag range longer than the column wraps around it).
void addRotatedWrapping(const Complex* column, const double* cosPairs, const double* sinPairs,
                        const std::size_t* lagIndex, std::size_t tableLength, Complex* lags) noexcept
{
    for (std::size_t t = 0; t < tableLength; ++t)
        lags[t] += multiply({cosPairs[2 * t], sinPairs[2 * t + 1]}, column[lagIndex[t]]);
}

// lags[t] += c·sum[n] + i·s·difference[n] for t = 0 .. 2R, n = (t − R) mod P, 2R + 1 ≤ P, with
// the root c + i·s of column q given as the pairs (c, c) and (−s, s).
PHASEWELL_FMA_CLONES void addPairRotated(const Complex* sum, const Complex* difference, const double* cosPairs,
                                         const double* sinPairs, std::size_t radius, std::size_t columnLength,
                                         Complex* lags) noexcept
{
    const auto multiplyAdd = [](const double* u, const double* v, const double* c, const double* s, double* out,
                                std::size_t count) {
        for (std::size_t t = 0; t < count; ++t)
        {
            out[2 * t] += c[2 * t] * u[2 * t] + s[2 * t] * v[2 * t + 1];
            out[2 * t + 1] += c[2 * t + 1] * u[2 * t + 1] + s[2 * t + 1] * v[2 * t];
        }
    };
    const auto* u = reinterpret_cast<const double*>(sum);
    const auto* v = reinterpret_cast<const double*>(difference);
    auto* out = reinterpret_cast<double*>(lags);
    const std::size_t wrapped = 2 * (columnLength - radius);
    multiplyAdd(u + wrapped, v + wrapped, cosPairs, sinPairs, out, radius);
    multiplyAdd(u, v, cosPairs + 2 * radius, sinPairs + 2 * radius, out + 2 * radius, radius + 1);
}

// Column pairs per block: the block's bins of all lanes stay within a few hundred kilobytes
// (half of a typical per-core cache), so that every pair reads them from the cache.
std::size_t columnPairsPerBlock(std::size_t laneCount, std::size_t halfColumn) noexcept
{
    constexpr std::size_t blockBytes = 256 * 1024;
    constexpr std::size_t mostPairs = 8;
    const std::size_t bytesPerPair = laneCount * 2 * halfColumn * sizeof(Complex);
    return std::clamp<std::size_t>(blockBytes / std::max<std::size_t>(bytesPerPair, 1), 1, mostPairs);
}

// Lags −R .. R of the unscaled length-g inverse of every pair's packed spectrum, pair (i, j)
// with i ≤ j at index (i·(2L − i + 1)) / 2 + j − i of the result, 2R + 1 values each. The
// columns go in blocks; each block is packed, transformed and summed for every pair while its
// bins of all lanes are still in the cache.
std::vector<Complex> pairLags(const std::vector<const Complex*>& spectra, const Complex* weights,
                              const SpectrumLayout& layout, std::uint64_t radius)
{
    const std::size_t laneCount = spectra.size();
    const std::size_t P = layout.columnLength;
    const std::size_t H = layout.halfColumn();
    const std::size_t Q = layout.columns;
    const auto R = static_cast<std::int64_t>(radius);
    const auto tableLength = static_cast<std::size_t>(2 * radius + 1);
    const std::size_t pairCount = laneCount * (laneCount + 1) / 2;
    const std::size_t blockPairs = columnPairsPerBlock(laneCount, H);
    // The short transforms' plans are measured once per shape (see fft::inverseComplexBatch),
    // so the columns go in two shapes only: a whole block, or one or two columns; the last,
    // shorter block goes two columns at a time.
    const auto transformColumns = [&](std::size_t count, const Complex* from, Complex* to) {
        if (count <= 2 || count == 2 * blockPairs)
        {
            fft::inverseComplexBatch(P, count, from, to);
            return;
        }
        for (std::size_t c = 0; c < count; c += 2)
            fft::inverseComplexBatch(P, 2, from + c * P, to + c * P);
    };

    std::vector<std::size_t> lagIndex(tableLength);
    for (std::size_t t = 0; t < tableLength; ++t)
    {
        const std::int64_t n = (static_cast<std::int64_t>(t) - R) % static_cast<std::int64_t>(P);
        lagIndex[t] = static_cast<std::size_t>(n < 0 ? n + static_cast<std::int64_t>(P) : n);
    }
    // e^(2πi·q·n/g) for the columns of a block, n = t − R.
    const UnitRoots roots(layout.keptLength, 1.0);
    std::vector<double> rootCos(2 * std::max<std::size_t>(blockPairs, 2) * tableLength);
    std::vector<double> rootSin(rootCos.size());
    const auto storeRoots = [&](std::size_t slot, std::size_t q) {
        for (std::size_t t = 0; t < tableLength; ++t)
            storeRootPairs(roots(static_cast<std::int64_t>(q) * (static_cast<std::int64_t>(t) - R)),
                           rootCos.data() + 2 * (slot * tableLength + t), rootSin.data() + 2 * (slot * tableLength + t));
    };

    std::vector<Complex> lags(pairCount * tableLength);
    fft::ComplexBuffer columns(2 * blockPairs * P), transformed(2 * blockPairs * P);
    std::vector<Complex> scratch(4 * H);
    const Complex* w = weights;
    const auto bins = [H](const Complex* spectrum, std::size_t q) { return spectrum + q * H; };

    // Columns 0 and Q/2.
    const std::size_t selfMirrored = Q >= 2 ? 2 : 1;
    for (std::size_t c = 0; c < selfMirrored; ++c)
        storeRoots(c, c * (Q / 2));
    const bool lagsFitColumn = tableLength <= P;
    std::size_t pair = 0;
    for (std::size_t i = 0; i < laneCount; ++i)
        for (std::size_t j = i; j < laneCount; ++j, ++pair)
        {
            for (std::size_t c = 0; c < selfMirrored; ++c)
            {
                const std::size_t q = c * (Q / 2);
                packSelfMirrored(bins(spectra[i], q), bins(spectra[j], q), w + q * H, H, c == 0, columns.data() + c * P);
            }
            transformColumns(selfMirrored, columns.data(), transformed.data());
            for (std::size_t c = 0; c < selfMirrored; ++c)
            {
                const double* cosPairs = rootCos.data() + 2 * c * tableLength;
                const double* sinPairs = rootSin.data() + 2 * c * tableLength;
                Complex* out = lags.data() + pair * tableLength;
                if (lagsFitColumn)
                    addRotated(transformed.data() + c * P, cosPairs, sinPairs, static_cast<std::size_t>(radius), P, out);
                else
                    addRotatedWrapping(transformed.data() + c * P, cosPairs, sinPairs, lagIndex.data(), tableLength, out);
            }
        }

    // Columns q and Q − q for 0 < q < Q/2; here the lags always fit a column (Q ≥ 4, so P is
    // the smallest power of two that holds them).
    for (std::size_t q0 = 1; q0 < Q / 2; q0 += blockPairs)
    {
        const std::size_t count = std::min(blockPairs, Q / 2 - q0);
        for (std::size_t c = 0; c < count; ++c)
            storeRoots(c, q0 + c);

        pair = 0;
        for (std::size_t i = 0; i < laneCount; ++i)
            for (std::size_t j = i; j < laneCount; ++j, ++pair)
            {
                for (std::size_t c = 0; c < count; ++c)
                {
                    const std::size_t q = q0 + c, m = Q - q;
                    packColumnPair(bins(spectra[i], q), bins(spectra[j], q), w + q * H, bins(spectra[i], m),
                                   bins(spectra[j], m), w + m * H, H, scratch.data(), columns.data() + 2 * c * P,
                                   columns.data() + (2 * c + 1) * P);
                }
                transformColumns(2 * count, columns.data(), transformed.data());
                Complex* out = lags.data() + pair * tableLength;
                for (std::size_t c = 0; c < count; ++c)
                    addPairRotated(transformed.data() + 2 * c * P, transformed.data() + (2 * c + 1) * P,
                                   rootCos.data() + 2 * c * tableLength, rootSin.data() + 2 * c * tableLength,
                                   static_cast<std::size_t>(radius), P, out);
            }
    }
    return lags;
}

// The large buffers of a measurement, kept by each thread from one measurement to the next:
// the analysis worker measures one group after another, and fresh buffers of this size would
// cost a page fault per page every time. They grow to the largest measurement so far, but are
// kept only up to about what a 16-lane group of the longest captures needs; a larger group
// gives them back when it is done.
struct Workspace
{
    static constexpr std::size_t mostKeptBytes = std::size_t{96} << 20;

    fft::ComplexBuffer spectra;
    fft::RealBuffer rows;

    std::size_t bytes() const noexcept { return spectra.size() * sizeof(Complex) + rows.size() * sizeof(double); }

    void releaseIfLarge() noexcept
    {
        if (bytes() > mostKeptBytes)
            *this = {};
    }
};

Workspace& workspace()
{
    thread_local Workspace kept;
    return kept;
}

template <typename T>
fft::AlignedBuffer<T>& keptBuffer(fft::AlignedBuffer<T>& buffer, std::size_t count)
{
    if (buffer.size() < count)
    {
        buffer = {};
        buffer = fft::AlignedBuffer<T>(count);
    }
    return buffer;
}

} // namespace

BusTables measureBusTables(std::span<const std::span<const float>> lanes, double sampleRate, const BusSolverSettings& settings)
{
    TableGeometry geometry;
    if (!geometryFor(lanes, sampleRate, settings.maxDelayMs, geometry))
        return {};

    const std::size_t laneCount = lanes.size();
    const std::uint64_t R = geometry.radius;
    const std::size_t tableLength = static_cast<std::size_t>(2 * R + 1);
    const SpectrumLayout layout = layoutFor(geometry);

    // The lanes' kept spectra and the weights, in one block of memory. Consecutive arrays start
    // an odd number of cache lines apart, so that the same bin of different lanes does not
    // fall on the same cache set (arrays of a power-of-two size would).
    const std::size_t spectrumStride = layout.keptBins + 36;
    fft::ComplexBuffer& bins = keptBuffer(workspace().spectra, (laneCount + 1) * spectrumStride);
    std::vector<const Complex*> spectra(laneCount);
    for (std::size_t lane = 0; lane < laneCount; ++lane)
        spectra[lane] = bins.data() + lane * spectrumStride;
    Complex* weights = bins.data() + laneCount * spectrumStride;
    {
        const PhaseTwiddles twiddles(layout);
        fft::RealBuffer& work = keptBuffer(workspace().rows, layout.phases * layout.rowStride);
        for (std::size_t lane = 0; lane < laneCount; ++lane)
            keptSpectrum(lanes[lane], layout, twiddles, work, bins.data() + lane * spectrumStride);
    }

    // Per bin the complex weight wL + i·wM, stored like the spectra.
    for (std::size_t k = 0; k < layout.keptBins; ++k)
    {
        const double f = static_cast<double>(k) * sampleRate / static_cast<double>(geometry.forwardLength);
        weights[layout.storedIndex(k)] = {bandWeight(f, lowBandLowHz, lowBandHighHz), bandWeight(f, midBandLowHz, midBandHighHz)};
    }

    const std::vector<Complex> lags = pairLags(spectra, weights, layout, R);
    workspace().releaseIfLarge();

    BusTables tables;
    tables.laneCount = laneCount;
    tables.radius = R;
    tables.rate = geometry.rate;
    tables.sampleRate = sampleRate;
    tables.maxDelayMs = settings.maxDelayMs;
    tables.samples = static_cast<double>(geometry.laneLength);
    tables.lowTables.assign(laneCount * laneCount, Table(tableLength, 0.0));
    tables.midTables.assign(laneCount * laneCount, Table(tableLength, 0.0));

    // The unscaled inverse of N-point spectra carries a factor N; dividing it out with the
    // lane length makes every value a per-sample correlation, so tables measured over
    // captures of different lengths (and so different N) can be blended.
    const double norm = 1.0 / (static_cast<double>(geometry.forwardLength) * static_cast<double>(geometry.laneLength));
    std::size_t pair = 0;
    for (std::size_t i = 0; i < laneCount; ++i)
    {
        for (std::size_t j = i; j < laneCount; ++j, ++pair)
        {
            const Complex* values = lags.data() + pair * tableLength;
            Table& low = tables.lowTables[i * laneCount + j];
            Table& mid = tables.midTables[i * laneCount + j];
            Table& lowReversed = tables.lowTables[j * laneCount + i];
            Table& midReversed = tables.midTables[j * laneCount + i];
            for (std::size_t k = 0; k < tableLength; ++k)
            {
                const double lowValue = values[k].real() * norm;
                const double midValue = values[k].imag() * norm;
                low[k] = lowValue;
                mid[k] = midValue;
                lowReversed[tableLength - 1 - k] = lowValue;
                midReversed[tableLength - 1 - k] = midValue;
            }
        }
    }
    return tables;
}

bool BusTables::merge(const BusTables& measurement)
{
    const bool compatible = laneCount >= 2 && samples > 0.0 && measurement.laneCount == laneCount
                            && measurement.samples > 0.0 && measurement.radius == radius
                            && std::abs(rate - measurement.rate) < 1e-12
                            && std::abs(sampleRate - measurement.sampleRate) < 0.5
                            && std::abs(maxDelayMs - measurement.maxDelayMs) < 1e-9
                            && lowTables.size() == measurement.lowTables.size()
                            && midTables.size() == measurement.midTables.size();
    if (!compatible)
        return false;

    // Every table is checked before any is blended, so a refusal leaves these tables whole.
    const auto sameShape = [](const std::vector<Table>& mine, const std::vector<Table>& theirs) {
        for (std::size_t t = 0; t < mine.size(); ++t)
            if (mine[t].size() != theirs[t].size())
                return false;
        return true;
    };
    if (!sameShape(lowTables, measurement.lowTables) || !sameShape(midTables, measurement.midTables))
        return false;

    const double total = samples + measurement.samples;
    const double keep = samples / total;
    const double take = measurement.samples / total;
    const auto blend = [&](std::vector<Table>& mine, const std::vector<Table>& theirs) {
        for (std::size_t t = 0; t < mine.size(); ++t)
            for (std::size_t k = 0; k < mine[t].size(); ++k)
                mine[t][k] = keep * mine[t][k] + take * theirs[t][k];
    };
    blend(lowTables, measurement.lowTables);
    blend(midTables, measurement.midTables);
    samples = total;
    return true;
}

} // namespace phasewell
