// The mixer's inner loops, plain and SSE2 (see fm_mixkernels.h).
//
// Sections:
//   plain                  the linear runs and ramps, and the clip, in plain C++
//   tables                 the cubic and sinc weights, made once on first use
//   plain cubic and sinc   the filters in plain C++
//   SSE2                   linear four frames a step; cubic a frame a step; sinc in
//                          groups of four mono or two stereo frames while the gains hold
//
// Linear: the interpolation s0 + ((s1 - s0) * w >> 14) equals
// (s0 * (16384 - w) + s1 * w) >> 14 to the bit, which SSE2 computes for four
// frames with one multiply-add of (s0, s1) pairs by (16384 - w, w) pairs. The
// interpolated value lies between s0 and s1, so it fits 16 bits, and another
// multiply-add forms its exact products with the gains.
// Only the loads stay scalar: each frame's pair sits wherever its position
// points.
//
// Cubic and sinc: SSE2 forms the sums of products of 16-bit samples and
// 16-bit weights eight at a time (one multiply-add makes four sums of
// two), exactly as the plain loops do one by one: no sum can overflow, so
// the order of the additions does not matter.
//
// The SSE2 functions carry their instruction set as an attribute, so the
// rest of the engine stays runnable on processors without it; they realign
// the stack on entry, since 32-bit Windows keeps it at 4 bytes only.
#include "fm_mixkernels.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

const int FRAC_SHIFT = 18;  // 32-bit fraction -> 14-bit weight
const int UNITY_SHIFT = 8;

template <typename T>
inline int widen(T v) {
    return sizeof(T) == 1 ? (int)v << 8 : (int)v;
}

// @section plain

// Gains that stay put, or that grow before each frame (a ramp).
struct Fixed {
    static const bool gliding = false;
    int l, r;
    void next() {}
    int left() const { return l; }
    int right() const { return r; }
};

struct Gliding {
    static const bool gliding = true;
    int l, r, dl, dr;  // 16.16
    void next() {
        l += dl;
        r += dr;
    }
    int left() const { return l >> 16; }
    int right() const { return r >> 16; }
};

// The position runs as a pointer plus a 32-bit fraction, which leaves x86's
// few registers to the arithmetic.
template <typename T, int CH, typename G>
void mixPlain(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, G& g) {
    const T* src = (const T*)data + (size_t)(uint32_t)(pos >> 32) * CH;
    uint32_t frac = (uint32_t)pos;
    const uint32_t stepFrac = (uint32_t)step;
    const size_t stepWhole = (size_t)(step >> 32) * CH;
    int* const end = acc + 2 * n;
    while (acc != end) {
        g.next();
        int w = (int)(frac >> FRAC_SHIFT);
        if (CH == 1) {
            int s0 = widen(src[0]);
            int s = s0 + (((widen(src[1]) - s0) * w) >> (32 - FRAC_SHIFT));
            acc[0] += s * g.left();
            acc[1] += s * g.right();
        } else {
            int l0 = widen(src[0]), r0 = widen(src[1]);
            acc[0] += (l0 + (((widen(src[2]) - l0) * w) >> (32 - FRAC_SHIFT))) * g.left();
            acc[1] += (r0 + (((widen(src[3]) - r0) * w) >> (32 - FRAC_SHIFT))) * g.right();
        }
        acc += 2;
        uint32_t next = frac + stepFrac;
        src += stepWhole + (next < frac ? CH : 0);
        frac = next;
    }
    pos += step * (uint64_t)n;
}

template <typename T, int CH>
void runPlain(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, int gl, int gr) {
    Fixed g = {gl, gr};
    mixPlain<T, CH>(data, pos, step, acc, n, g);
}

template <typename T, int CH>
void rampPlain(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, int& gl, int& gr, int dl, int dr) {
    Gliding g = {gl, gr, dl, dr};
    mixPlain<T, CH>(data, pos, step, acc, n, g);
    gl = g.l;
    gr = g.r;
}

void clipPlain(const int* acc, short* out, int frames) {
    for (int i = 0; i < 2 * frames; ++i) {
        int v = acc[i] >> UNITY_SHIFT;
        out[i] = (short)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

// @section tables

// Kaiser window's shape: the stop band stays below -80 dB.
const double SINC_BETA = 8.0;
// The cut-off, in source frames' rate: flat to 0.35, a sine at 0.45 keeps
// 0.4 of its level, while the images of everything up to there (from 0.55
// on) lie in the stop band, at least 72 dB below it.
const double SINC_CUTOFF = 0.44;

struct Tables {
    fmSincTables_s sinc;
    uint64_t sincStepMax[FM_SINC_TABLES];  // the fastest step each table serves
    alignas(8) short cubic[FM_CUBIC_PHASES][4];
};

Tables s_tables;

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60 && term > sum * 1e-17; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Rounds weights to integers whose sum is exactly `unity`, the rounding's
// remainder going to the largest weight.
template <int N>
void quantise(const double (&w)[N], double unity, short* out) {
    int sum = 0, largest = 0;
    for (int k = 0; k < N; ++k) {
        out[k] = (short)std::lround(w[k] * unity);
        sum += out[k];
        if (std::fabs(w[k]) > std::fabs(w[largest])) largest = k;
    }
    out[largest] = (short)(out[largest] + (int)unity - sum);
}

bool buildTables() {
    const double pi = 3.14159265358979323846;
    const double half = FM_SINC_TAPS / 2;
    const double i0Beta = besselI0(SINC_BETA);
    for (int t = 0; t < FM_SINC_TABLES; ++t) {
        const double ratio = std::pow(2.0, t / 4.0);
        const double fc = SINC_CUTOFF / ratio;
        s_tables.sinc.cutoff[t] = fc;
        s_tables.sincStepMax[t] = (uint64_t)std::ldexp(ratio, 32);
        for (int p = 0; p <= FM_SINC_PHASES; ++p) {
            double w[FM_SINC_TAPS];
            for (int k = 0; k < FM_SINC_TAPS; ++k) {
                const double x = (k - (FM_REACH_BEFORE[e_resampleSinc])) - (double)p / FM_SINC_PHASES;
                const double r = x / half;
                const double window = r * r < 1.0 ? besselI0(SINC_BETA * std::sqrt(1.0 - r * r)) / i0Beta : 0.0;
                const double a = 2.0 * fc * x;
                w[k] = 2.0 * fc * (a == 0.0 ? 1.0 : std::sin(pi * a) / (pi * a)) * window;
            }
            // The weights of this phase sum to one: a constant passes as it is.
            double sum = 0;
            for (double v : w) sum += v;
            for (double& v : w) v /= sum;
            quantise(w, 32768.0, s_tables.sinc.coef[t][p]);
        }
    }
    for (int p = 0; p < FM_CUBIC_PHASES; ++p) {
        const double x = (double)p / FM_CUBIC_PHASES, x2 = x * x, x3 = x2 * x;
        const double w[4] = {(-x3 + 2 * x2 - x) / 2, (3 * x3 - 5 * x2 + 2) / 2, (-3 * x3 + 4 * x2 + x) / 2,
                             (x3 - x2) / 2};
        quantise(w, 16384.0, s_tables.cubic[p]);
    }
    return true;
}

const Tables& tables() {
    static const bool built = buildTables();  // once, by whichever thread mixes first
    (void)built;
    return s_tables;
}

int sincTableFor(const Tables& t, uint64_t step) {
    int k = 0;
    while (k < FM_SINC_TABLES - 1 && step > t.sincStepMax[k]) ++k;
    return k;
}

// @section plain cubic and sinc

// One frame's value on each side at half scale (see fm_mixkernels.h).
template <typename T, int CH, int MODE>
inline void filterFrame(const T* src, uint32_t frac, const short* sinc, const Tables& t, int* s) {
    for (int c = 0; c < CH; ++c) {
        if (MODE == e_resampleCubic) {
            const short* w = t.cubic[frac >> (32 - 10)];
            int dot = 0;
            for (int k = 0; k < 4; ++k) dot += widen(src[(k - 1) * CH + c]) * w[k];
            s[c] = dot >> 15;
        } else {
            const short* a = sinc + (size_t)(frac >> 24) * FM_SINC_TAPS;
            const short* b = a + FM_SINC_TAPS;
            const T* x = src - FM_REACH_BEFORE[e_resampleSinc] * CH + c;
            int da = 0, db = 0;
            for (int k = 0; k < FM_SINC_TAPS; ++k) {
                da += widen(x[k * CH]) * a[k];
                db += widen(x[k * CH]) * b[k];
            }
            const int ya = da >> 15, yb = db >> 15, w = (int)((frac >> 9) & 0x7fff);
            s[c] = (ya + (((yb - ya) * w) >> 15)) >> 1;
        }
    }
}

template <typename T, int CH, int MODE, typename G>
void filterPlain(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, G& g) {
    const Tables& t = tables();
    const short* sinc = t.sinc.coef[sincTableFor(t, step)][0];
    const T* src = (const T*)data + (size_t)(uint32_t)(pos >> 32) * CH;
    uint32_t frac = (uint32_t)pos;
    const uint32_t stepFrac = (uint32_t)step;
    const size_t stepWhole = (size_t)(step >> 32) * CH;
    int* const end = acc + 2 * n;
    while (acc != end) {
        g.next();
        int s[CH];
        filterFrame<T, CH, MODE>(src, frac, sinc, t, s);
        acc[0] += s[0] * 2 * g.left();
        acc[1] += s[CH - 1] * 2 * g.right();
        acc += 2;
        uint32_t next = frac + stepFrac;
        src += stepWhole + (next < frac ? CH : 0);
        frac = next;
    }
    pos += step * (uint64_t)n;
}

template <int MODE>
struct Filter {
    template <typename T, int CH>
    static void run(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, int gl, int gr) {
        Fixed g = {gl, gr};
        filterPlain<T, CH, MODE>(data, pos, step, acc, n, g);
    }
    template <typename T, int CH>
    static void ramp(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, int& gl, int& gr, int dl,
                     int dr) {
        Gliding g = {gl, gr, dl, dr};
        filterPlain<T, CH, MODE>(data, pos, step, acc, n, g);
        gl = g.l;
        gr = g.r;
    }
};

#define FM_FORMATS(f)                                                        \
    {                                                                        \
        {f<signed char, 1>, f<signed char, 2>}, { f<short, 1>, f<short, 2> } \
    }
#define FM_KERNELS(linRun, linRamp, cubic, sinc, clip)                                   \
    {                                                                                    \
        {FM_FORMATS(linRun), FM_FORMATS(cubic::run), FM_FORMATS(sinc::run)},             \
            {FM_FORMATS(linRamp), FM_FORMATS(cubic::ramp), FM_FORMATS(sinc::ramp)}, clip \
    }

const fmMixKernels_s s_plain =
    FM_KERNELS(runPlain, rampPlain, Filter<e_resampleCubic>, Filter<e_resampleSinc>, clipPlain);

// @section SSE2

// (Vectorising the four positions' steps, as the compiler would, costs more
// than it saves.)
#define FM_SSE2 __attribute__((target("sse2"), optimize("no-tree-slp-vectorize")))
#define FM_SSE2_ENTRY __attribute__((target("sse2"), optimize("no-tree-slp-vectorize"), force_align_arg_pointer))

template <typename U>
inline U loadAs(const void* p) {
    U v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Adds the products of four 32-bit values that fit 16 bits with four gains
// (the low halves of `g`'s lanes, high halves zero) to four accumulator ints:
// the multiply-add's second product is zero.
FM_SSE2 inline void addProducts(int* acc, __m128i s, __m128i g) {
    __m128i* a = (__m128i*)acc;
    _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), _mm_madd_epi16(s, g)));
}

// Four frames' weights as (16384 - w, w) pairs of 16-bit lanes.
FM_SSE2 inline __m128i weights(__m128i frac) {
    __m128i w = _mm_srli_epi32(frac, FRAC_SHIFT);
    return _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(1 << (32 - FRAC_SHIFT)), w), _mm_slli_epi32(w, 16));
}

// Four frames a step; a ramp's gains of four frames as 16.16 lanes `gl`,
// `gr`, which move on by `dl4`, `dr4`.
template <typename T, int CH, bool RAMP>
FM_SSE2 inline void mixSse2(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, __m128i gl, __m128i gr,
                            __m128i dl4, __m128i dr4) {
    // The positions of the four frames run as 64-bit lanes counted from
    // `base` (32 bits of whole frames, 32 of fraction): their fractions give
    // the weights and their whole parts the frames to load. Stepping them in
    // vector registers leaves 32-bit x86's few general registers to the
    // addresses; a scalar add-with-carry position spilled to the stack there
    // and made every frame wait for the one before.
    const size_t frameBytes = CH * sizeof(T);
    const unsigned char* base = (const unsigned char*)data + (size_t)(uint32_t)(pos >> 32) * frameBytes;
    const uint64_t first = (uint32_t)pos;
    __m128i p01 = _mm_set_epi64x((long long)(first + step), (long long)first);
    __m128i p23 = _mm_set_epi64x((long long)(first + 3 * step), (long long)(first + 2 * step));
    const __m128i step4 = _mm_set1_epi64x((long long)(4 * step));
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint32_t whole[4];
    auto frame = [&](int k) { return base + (size_t)whole[k] * frameBytes; };
    // Constant gains as (gain, 0) lanes for frames 0-1 and 2-3.
    __m128i g01 = _mm_unpacklo_epi32(gl, gr), g23 = g01;
    for (int* const end = acc + 8 * (n >> 2); acc != end; acc += 8) {
        const __m128 a = _mm_castsi128_ps(p01), b = _mm_castsi128_ps(p23);
        __m128i wt = weights(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
        _mm_store_si128((__m128i*)whole, _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
        p01 = _mm_add_epi64(p01, step4);
        p23 = _mm_add_epi64(p23, step4);
        if (RAMP) {
            __m128i l = _mm_srai_epi32(gl, 16), r = _mm_srai_epi32(gr, 16);
            g01 = _mm_unpacklo_epi32(l, r);
            g23 = _mm_unpackhi_epi32(l, r);
            gl = _mm_add_epi32(gl, dl4);
            gr = _mm_add_epi32(gr, dr4);
        }
        if (CH == 1) {
            // Each frame's (s0, s1) pair in one 32-bit lane.
            __m128i pairs;
            if (sizeof(T) == 2) {
                __m128i x0 = _mm_cvtsi32_si128((int)loadAs<uint32_t>(frame(0)));
                __m128i x1 = _mm_cvtsi32_si128((int)loadAs<uint32_t>(frame(1)));
                __m128i x2 = _mm_cvtsi32_si128((int)loadAs<uint32_t>(frame(2)));
                __m128i x3 = _mm_cvtsi32_si128((int)loadAs<uint32_t>(frame(3)));
                pairs = _mm_unpacklo_epi64(_mm_unpacklo_epi32(x0, x1), _mm_unpacklo_epi32(x2, x3));
            } else {
                __m128i x = _mm_cvtsi32_si128(loadAs<uint16_t>(frame(0)));
                x = _mm_insert_epi16(x, loadAs<uint16_t>(frame(1)), 1);
                x = _mm_insert_epi16(x, loadAs<uint16_t>(frame(2)), 2);
                x = _mm_insert_epi16(x, loadAs<uint16_t>(frame(3)), 3);
                pairs = _mm_unpacklo_epi8(zero, x);
            }
            __m128i s = _mm_srai_epi32(_mm_madd_epi16(pairs, wt), 32 - FRAC_SHIFT);
            addProducts(acc, _mm_unpacklo_epi32(s, s), g01);
            addProducts(acc + 4, _mm_unpackhi_epi32(s, s), g23);
        } else {
            // Frames 0-1 and 2-3 as [L0 R0 L1 R1] per frame, regrouped to
            // (L0, L1) and (R0, R1) pairs.
            __m128i x01, x23;
            if (sizeof(T) == 2) {
                __m128i x0 = _mm_loadl_epi64((const __m128i*)frame(0));
                x01 = _mm_unpacklo_epi64(x0, _mm_loadl_epi64((const __m128i*)frame(1)));
                __m128i x2 = _mm_loadl_epi64((const __m128i*)frame(2));
                x23 = _mm_unpacklo_epi64(x2, _mm_loadl_epi64((const __m128i*)frame(3)));
            } else {
                __m128i x0 = _mm_cvtsi32_si128((int)loadAs<uint32_t>(frame(0)));
                __m128i x1 = _mm_cvtsi32_si128((int)loadAs<uint32_t>(frame(1)));
                __m128i x2 = _mm_cvtsi32_si128((int)loadAs<uint32_t>(frame(2)));
                __m128i x3 = _mm_cvtsi32_si128((int)loadAs<uint32_t>(frame(3)));
                __m128i x = _mm_unpacklo_epi64(_mm_unpacklo_epi32(x0, x1), _mm_unpacklo_epi32(x2, x3));
                x01 = _mm_unpacklo_epi8(zero, x);
                x23 = _mm_unpackhi_epi8(zero, x);
            }
            x01 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x01, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
            x23 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x23, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
            addProducts(acc, _mm_srai_epi32(_mm_madd_epi16(x01, _mm_unpacklo_epi32(wt, wt)), 32 - FRAC_SHIFT), g01);
            addProducts(acc + 4, _mm_srai_epi32(_mm_madd_epi16(x23, _mm_unpackhi_epi32(wt, wt)), 32 - FRAC_SHIFT), g23);
        }
    }
    pos += step * (uint64_t)(n & ~3);
}

template <typename T, int CH>
FM_SSE2_ENTRY void runSse2(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, int gl, int gr) {
    __m128i zero = _mm_setzero_si128();
    mixSse2<T, CH, false>(data, pos, step, acc, n, _mm_set1_epi32(gl), _mm_set1_epi32(gr), zero, zero);
    if (n & 3) runPlain<T, CH>(data, pos, step, acc + 2 * (n & ~3), n & 3, gl, gr);
}

template <typename T, int CH>
FM_SSE2_ENTRY void rampSse2(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, int& gl, int& gr, int dl,
                            int dr) {
    mixSse2<T, CH, true>(data, pos, step, acc, n, _mm_setr_epi32(gl + dl, gl + 2 * dl, gl + 3 * dl, gl + 4 * dl),
                         _mm_setr_epi32(gr + dr, gr + 2 * dr, gr + 3 * dr, gr + 4 * dr), _mm_set1_epi32(4 * dl),
                         _mm_set1_epi32(4 * dr));
    int done = n & ~3;
    gl += done * dl;
    gr += done * dr;
    if (n & 3) rampPlain<T, CH>(data, pos, step, acc + 2 * done, n & 3, gl, gr, dl, dr);
}

FM_SSE2_ENTRY void clipSse2(const int* acc, short* out, int frames) {
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        __m128i a = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(acc + 2 * i)), UNITY_SHIFT);
        __m128i b = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(acc + 2 * i + 4)), UNITY_SHIFT);
        _mm_storeu_si128((__m128i*)(out + 2 * i), _mm_packs_epi32(a, b));
    }
    clipPlain(acc + 2 * i, out + 2 * i, frames - i);
}

// Eight taps of 8-bit or 16-bit data from `p` as 16-bit lanes (8-bit data
// widened as the plain loops do); for stereo, 16 values in two vectors.
template <typename T>
FM_SSE2 inline __m128i load8(const T* p) {
    if (sizeof(T) == 2) return _mm_loadu_si128((const __m128i*)p);
    return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_loadl_epi64((const __m128i*)p));
}

// [L0 R0 L1 R1 L2 R2 L3 R3] -> pairs (L0 L1) (R0 R1) (L2 L3) (R2 R3).
FM_SSE2 inline __m128i pairSides(__m128i x) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
}

// Adds the half-scale values in the low 16 bits of lanes 0 (left) and 1
// (right) times the gains [2gl, 2gr, 0, 0] to one accumulator frame.
FM_SSE2 inline void addFrame(int* acc, __m128i s, __m128i g) {
    __m128i a = _mm_loadl_epi64((const __m128i*)acc);
    _mm_storel_epi64((__m128i*)acc, _mm_add_epi32(a, _mm_madd_epi16(s, g)));
}

// One frame's half-scale values in lanes 0 (left) and 1 (right).
template <typename T, int CH>
FM_SSE2 inline __m128i cubicFrame(const T* src, const short* w) {
    __m128i c = _mm_loadl_epi64((const __m128i*)w);
    if (CH == 1) {
        __m128i x = sizeof(T) == 2
                        ? _mm_loadl_epi64((const __m128i*)(src - 1))
                        : _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_cvtsi32_si128((int)loadAs<uint32_t>(src - 1)));
        __m128i m = _mm_madd_epi16(x, c);
        m = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 1, 1, 1)));
        return _mm_shuffle_epi32(_mm_srai_epi32(m, 15), _MM_SHUFFLE(0, 0, 0, 0));
    }
    __m128i m = _mm_madd_epi16(pairSides(load8(src - 2)), _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 1, 0, 0)));
    return _mm_srai_epi32(_mm_add_epi32(m, _mm_unpackhi_epi64(m, m)), 15);
}

// The sums of products of one frame's taps with two phases' weights `a`
// and `b`: [A, B] per side, as four lanes whose sums by side are the dots.
template <typename T, int CH>
FM_SSE2 inline void sincDots(const T* x, const short* a, const short* b, __m128i& da, __m128i& db) {
    da = _mm_setzero_si128();
    db = _mm_setzero_si128();
    for (int k = 0; k < FM_SINC_TAPS; k += 8) {
        const __m128i ca = _mm_load_si128((const __m128i*)(a + k)), cb = _mm_load_si128((const __m128i*)(b + k));
        if (CH == 1) {
            __m128i v = load8(x + k);
            da = _mm_add_epi32(da, _mm_madd_epi16(v, ca));
            db = _mm_add_epi32(db, _mm_madd_epi16(v, cb));
        } else {
            __m128i lo = pairSides(load8(x + 2 * k)), hi = pairSides(load8(x + 2 * k + 8));
            da = _mm_add_epi32(da, _mm_madd_epi16(lo, _mm_shuffle_epi32(ca, _MM_SHUFFLE(1, 1, 0, 0))));
            da = _mm_add_epi32(da, _mm_madd_epi16(hi, _mm_shuffle_epi32(ca, _MM_SHUFFLE(3, 3, 2, 2))));
            db = _mm_add_epi32(db, _mm_madd_epi16(lo, _mm_shuffle_epi32(cb, _MM_SHUFFLE(1, 1, 0, 0))));
            db = _mm_add_epi32(db, _mm_madd_epi16(hi, _mm_shuffle_epi32(cb, _MM_SHUFFLE(3, 3, 2, 2))));
        }
    }
}

// The sums of the lanes of four vectors, one a lane.
FM_SSE2 inline __m128i sumLanes(const __m128i (&v)[4]) {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(v[0], v[1]), _mm_unpackhi_epi32(v[0], v[1]));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(v[2], v[3]), _mm_unpackhi_epi32(v[2], v[3]));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

template <typename T, int CH>
FM_SSE2 inline __m128i sincFrame(const T* src, uint32_t frac, const short* sinc) {
    const short* a = sinc + (size_t)(frac >> 24) * FM_SINC_TAPS;
    __m128i da, db;
    sincDots<T, CH>(src - FM_REACH_BEFORE[e_resampleSinc] * CH, a, a + FM_SINC_TAPS, da, db);
    __m128i y;  // [ya, yb] (mono) or [yaL, yaR, ybL, ybR]
    if (CH == 1) {
        __m128i c = _mm_add_epi32(_mm_unpacklo_epi32(da, db), _mm_unpackhi_epi32(da, db));
        y = _mm_srai_epi32(_mm_add_epi32(c, _mm_unpackhi_epi64(c, c)), 15);
        y = _mm_unpacklo_epi32(y, y);  // [ya, ya, yb, yb]: both sides alike
    } else {
        __m128i ya = _mm_add_epi32(da, _mm_unpackhi_epi64(da, da));
        __m128i yb = _mm_add_epi32(db, _mm_unpackhi_epi64(db, db));
        y = _mm_srai_epi32(_mm_unpacklo_epi64(ya, yb), 15);
    }
    // The phases' difference fits 16 bits (see fmSincTables_s), and so
    // does the weight: one multiply-add forms their product.
    const __m128i diff = _mm_sub_epi32(_mm_unpackhi_epi64(y, y), y);
    const __m128i w = _mm_set1_epi32((int)((frac >> 9) & 0x7fff));
    return _mm_srai_epi32(_mm_add_epi32(y, _mm_srai_epi32(_mm_madd_epi16(diff, w), 15)), 1);
}

template <typename T, int CH, int MODE, typename G>
FM_SSE2 inline void filterSse2(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, G& g) {
    const Tables& t = tables();
    const short* sinc = t.sinc.coef[sincTableFor(t, step)][0];
    const T* src = (const T*)data + (size_t)(uint32_t)(pos >> 32) * CH;
    uint32_t frac = (uint32_t)pos;
    const uint32_t stepFrac = (uint32_t)step;
    const size_t stepWhole = (size_t)(step >> 32) * CH;
    int* const end = acc + 2 * n;
    if (MODE == e_resampleSinc && !G::gliding) {
        // Constant gains: the sinc's frames in groups (four mono, two
        // stereo), whose sums are reduced, blended and scaled together.
        const int group = CH == 1 ? 4 : 2;
        const __m128i g2 = _mm_setr_epi32(2 * g.left(), 2 * g.right(), 2 * g.left(), 2 * g.right());
        for (int* const stop = acc + 2 * group * (n / group); acc != stop; acc += 2 * group) {
            __m128i da[4], db[4];
            alignas(16) int w[4];
            for (int k = 0; k < group; ++k) {
                const short* a = sinc + (size_t)(frac >> 24) * FM_SINC_TAPS;
                sincDots<T, CH>(src - FM_REACH_BEFORE[e_resampleSinc] * CH, a, a + FM_SINC_TAPS, da[k], db[k]);
                w[k] = (int)((frac >> 9) & 0x7fff);
                uint32_t next = frac + stepFrac;
                src += stepWhole + (next < frac ? CH : 0);
                frac = next;
            }
            if (CH == 1) {
                const __m128i ya = _mm_srai_epi32(sumLanes(da), 15), yb = _mm_srai_epi32(sumLanes(db), 15);
                const __m128i blend = _mm_madd_epi16(_mm_sub_epi32(yb, ya), _mm_load_si128((const __m128i*)w));
                const __m128i v = _mm_srai_epi32(_mm_add_epi32(ya, _mm_srai_epi32(blend, 15)), 1);
                addProducts(acc, _mm_unpacklo_epi32(v, v), g2);
                addProducts(acc + 4, _mm_unpackhi_epi32(v, v), g2);
            } else {
                // [L R] of both frames in one vector.
                const __m128i ya = _mm_srai_epi32(
                    _mm_add_epi32(_mm_unpacklo_epi64(da[0], da[1]), _mm_unpackhi_epi64(da[0], da[1])), 15);
                const __m128i yb = _mm_srai_epi32(
                    _mm_add_epi32(_mm_unpacklo_epi64(db[0], db[1]), _mm_unpackhi_epi64(db[0], db[1])), 15);
                const __m128i wv = _mm_setr_epi32(w[0], w[0], w[1], w[1]);
                const __m128i blend = _mm_madd_epi16(_mm_sub_epi32(yb, ya), wv);
                addProducts(acc, _mm_srai_epi32(_mm_add_epi32(ya, _mm_srai_epi32(blend, 15)), 1), g2);
            }
        }
    }
    __m128i gains = _mm_setr_epi32(2 * g.left(), 2 * g.right(), 0, 0);
    while (acc != end) {
        g.next();
        if (G::gliding) gains = _mm_setr_epi32(2 * g.left(), 2 * g.right(), 0, 0);
        __m128i s = MODE == e_resampleCubic ? cubicFrame<T, CH>(src, t.cubic[frac >> (32 - 10)])
                                            : sincFrame<T, CH>(src, frac, sinc);
        addFrame(acc, s, gains);
        acc += 2;
        uint32_t next = frac + stepFrac;
        src += stepWhole + (next < frac ? CH : 0);
        frac = next;
    }
    pos += step * (uint64_t)n;
}

template <int MODE>
struct FilterSse2 {
    template <typename T, int CH>
    FM_SSE2_ENTRY static void run(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, int gl, int gr) {
        Fixed g = {gl, gr};
        filterSse2<T, CH, MODE>(data, pos, step, acc, n, g);
    }
    template <typename T, int CH>
    FM_SSE2_ENTRY static void ramp(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, int& gl, int& gr,
                                   int dl, int dr) {
        Gliding g = {gl, gr, dl, dr};
        filterSse2<T, CH, MODE>(data, pos, step, acc, n, g);
        gl = g.l;
        gr = g.r;
    }
};

const fmMixKernels_s s_sse2 =
    FM_KERNELS(runSse2, rampSse2, FilterSse2<e_resampleCubic>, FilterSse2<e_resampleSinc>, clipSse2);

bool hasSse2() {
    // __get_cpuid checks first that the processor has CPUID at all.
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2) != 0;
}

}  // namespace

const fmMixKernels_s& fmMixKernelsPlain() { return s_plain; }

const fmSincTables_s& fmSincTables() { return tables().sinc; }

int fmSincTableFor(uint64_t step) { return sincTableFor(tables(), step); }

const short* fmCubicWeights(int phase) { return tables().cubic[phase]; }

const fmMixKernels_s* fmMixKernelsSse2() {
    static const bool has = hasSse2();
    return has ? &s_sse2 : nullptr;
}
