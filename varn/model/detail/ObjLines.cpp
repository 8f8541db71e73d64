#include "varn/model/detail/ObjLines.hpp"

#include <array>
#include <bit>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define VARN_WIDE_LINES
#include <immintrin.h>
#ifndef __clang__
// The compiler's own intrinsics start some registers from an "undefined" value, which it then warns of.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace varn::detail {

#ifdef VARN_WIDE_LINES

namespace {

#define WIDE __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx512vbmi2,bmi2,popcnt")))

// A line as a template of bytes: each is a digit of one of the eight numbers in the digit register (0 to 63) or a
// constant of the table below (64 on); the digit bytes a number may drop, its sign and its first digit, are apart.
constexpr char CONSTANTS[] = "-. \nvnt/f";
enum Constant : std::uint8_t { MINUS = 64, POINT, BLANK, LINE_END };

struct Template {
    std::array<std::uint8_t, 128> index{};
    std::size_t size = 0;
    std::uint64_t fixed[2] = {0, 0};  // bytes always kept
    std::uint64_t sign[2] = {0, 0};   // each number's minus sign, in order
    std::uint64_t first[2] = {0, 0};  // each number's first digit, or each corner's digits, in order

    constexpr void put(std::uint8_t source, std::uint64_t* kind) {
        index[size] = source;
        kind[size / 64] |= std::uint64_t(1) << (size % 64);
        ++size;
    }
    constexpr void constant(std::uint8_t c) { put(c, fixed); }
    // Characters of the constant table, kept as they are.
    constexpr void text(const char* characters) {
        for (; *characters != '\0'; ++characters) {
            std::uint8_t at = 0;
            while (CONSTANTS[at] != *characters) {
                ++at;
            }
            constant(static_cast<std::uint8_t>(MINUS + at));
        }
    }
    // A number of the fixed-six form: sign, two integer digits, point, six decimals.
    constexpr void number(int i, std::uint8_t separator) {
        auto d = static_cast<std::uint8_t>(8 * i);
        put(MINUS, sign);
        put(d, first);
        put(static_cast<std::uint8_t>(d + 1), fixed);
        put(POINT, fixed);
        for (std::uint8_t k = 2; k < 8; ++k) {
            put(static_cast<std::uint8_t>(d + k), fixed);
        }
        put(separator, fixed);
    }
    // The eight digits of a corner's number, of which the leading zeros drop.
    constexpr void digits(int i) {
        for (std::uint8_t k = 0; k < 8; ++k) {
            put(static_cast<std::uint8_t>(8 * i + k), first);
        }
    }
};

constexpr Template vertexTemplate() {
    Template t;
    t.text("v ");
    t.number(0, BLANK);
    t.number(1, BLANK);
    t.number(2, LINE_END);
    t.text("vn ");
    t.number(3, BLANK);
    t.number(4, BLANK);
    t.number(5, LINE_END);
    t.text("vt ");
    t.number(6, BLANK);
    t.number(7, LINE_END);
    return t;
}

constexpr Template faceTemplate() {
    Template t;
    t.text("f");
    for (int corner = 0; corner < 3; ++corner) {
        t.text(" ");
        t.digits(corner);
        t.text("/");
        t.digits(corner);
        t.text("/");
        t.digits(corner);
    }
    t.text("\n");
    return t;
}

constexpr Template VERTEX = vertexTemplate();
constexpr Template FACE = faceTemplate();
static_assert(VERTEX.size == 96 && FACE.size == 83);
// The per-number masks below take a whole number's sign and first digit from one half of the line: numbers 0 to 5
// in the first 64 bytes, 6 and 7 in the rest; the face's first half ends with the first copy of corner 2.
static_assert(std::popcount(VERTEX.sign[0]) == 6 && std::popcount(VERTEX.first[0]) == 6);
static_assert(std::popcount(FACE.first[0]) == 56 && std::popcount(FACE.first[1]) == 16);

WIDE __m512i loadIndex(const Template& t, int half) {
    return _mm512_loadu_si512(t.index.data() + 64 * half);
}

WIDE __m512i constantTable() {
    alignas(64) std::array<char, 64> table{};
    for (std::size_t i = 0; i + 1 < sizeof CONSTANTS; ++i) {
        table[i] = CONSTANTS[i];
    }
    return _mm512_load_si512(table.data());
}

// The eight decimal digits of each 64-bit lane (below 10^8) as byte values, the first in the lowest byte: the
// steps of the one-number digit writer, lane by lane.
WIDE __m512i set(std::uint64_t v) {
    return _mm512_set1_epi64(static_cast<long long>(v));
}

WIDE __m512i digits8(__m512i n) {
    // n / 10^4 by a multiplication: exact for every n below 10^8.
    __m512i high = _mm512_srli_epi64(_mm512_mul_epu32(n, set(109951163)), 40);
    __m512i low = _mm512_sub_epi64(n, _mm512_mullo_epi64(high, set(10000)));
    __m512i halves = _mm512_or_si512(high, _mm512_slli_epi64(low, 32));
    __m512i hundreds =
        _mm512_and_si512(_mm512_srli_epi64(_mm512_mullo_epi64(halves, set(10486)), 20), set(0x0000007F0000007FULL));
    __m512i quarters = _mm512_or_si512(
        hundreds, _mm512_slli_epi64(_mm512_sub_epi64(halves, _mm512_mullo_epi64(hundreds, set(100))), 16));
    __m512i tens =
        _mm512_and_si512(_mm512_srli_epi64(_mm512_mullo_epi64(quarters, set(103)), 10), set(0x000F000F000F000FULL));
    return _mm512_or_si512(tens, _mm512_slli_epi64(_mm512_sub_epi64(quarters, _mm512_mullo_epi64(tens, set(10))), 8));
}

// Stores the kept bytes of one half of a line at out and returns their end; the whole register is stored.
WIDE char* storeKept(char* out, __m512i bytes, std::uint64_t keep) {
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, bytes));
    return out + _mm_popcnt_u64(keep);
}

WIDE char* vertexLines(char* out, const double* positions, const double* normals, const double* uvs, std::size_t count,
                       const LineFrame& frame, std::size_t& done) {
    // Lanes 0-2 the position, 3-5 the normal (both through the frame), 6-7 the uv as stored.
    alignas(64) long long pick[8] = {
        frame.from[0], frame.from[1], frame.from[2], 8 + frame.from[0], 8 + frame.from[1], 8 + frame.from[2], 0, 0};
    alignas(64) double factors[8] = {frame.factor[frame.from[0]],
                                     frame.factor[frame.from[1]],
                                     frame.factor[frame.from[2]],
                                     frame.factor[frame.from[0]],
                                     frame.factor[frame.from[1]],
                                     frame.factor[frame.from[2]],
                                     1.0,
                                     1.0};
    alignas(64) double signs[8] = {frame.sign[0], frame.sign[1], frame.sign[2], frame.sign[0],
                                   frame.sign[1], frame.sign[2], 1.0,           1.0};
    alignas(64) long long uvPick[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    const __m512i pickIndex = _mm512_load_si512(pick);
    const __m512i uvIndex = _mm512_load_si512(uvPick);
    const __m512d factor = _mm512_load_pd(factors);
    const __m512d sign = _mm512_load_pd(signs);
    const __m512i table = constantTable();
    const __m512i index0 = loadIndex(VERTEX, 0);
    const __m512i index1 = loadIndex(VERTEX, 1);
    const __m512i zeros = _mm512_set1_epi8('0');
    const __m512d million = _mm512_set1_pd(1e6);
    const __m512d limit = _mm512_set1_pd(99'999'999.0);
    const __m512d half = _mm512_set1_pd(0.5);

    std::size_t i = 0;
    for (; i < count; ++i) {
        __m512d p = _mm512_maskz_loadu_pd(0x07, positions + 3 * i);
        __m512d nv = _mm512_maskz_loadu_pd(0x07, normals + 3 * i);
        __m512d uv = _mm512_maskz_loadu_pd(0x03, uvs + 2 * i);
        __m512d v = _mm512_permutex2var_pd(p, pickIndex, nv);
        v = _mm512_mask_permutexvar_pd(v, 0xC0, uvIndex, uv);
        v = _mm512_mul_pd(sign, _mm512_mul_pd(v, factor));

        __m512d scaled = _mm512_mul_pd(_mm512_abs_pd(v), million);
        __mmask8 inRange = _mm512_cmp_pd_mask(scaled, limit, _CMP_LT_OQ);
        __m256i truncated = _mm512_maskz_cvttpd_epu32(inRange, scaled);
        __m512d fraction = _mm512_sub_pd(scaled, _mm512_cvtepu32_pd(truncated));
        __mmask8 halves = _mm512_cmp_pd_mask(fraction, half, _CMP_EQ_OQ);
        if (inRange != 0xFF || halves != 0) {
            break;
        }
        __mmask8 up = _mm512_cmp_pd_mask(fraction, half, _CMP_GT_OQ);
        __m512i n = _mm512_cvtepu32_epi64(truncated);
        n = _mm512_mask_add_epi64(n, up, n, _mm512_set1_epi64(1));
        auto negative = static_cast<std::uint64_t>(_mm512_movepi64_mask(_mm512_castpd_si512(v)));
        auto two = static_cast<std::uint64_t>(_mm512_cmpge_epu64_mask(n, _mm512_set1_epi64(10'000'000)));

        __m512i digits = _mm512_add_epi8(digits8(n), zeros);
        __m512i first = _mm512_permutex2var_epi8(digits, index0, table);
        __m512i second = _mm512_permutex2var_epi8(digits, index1, table);
        std::uint64_t keep0 = VERTEX.fixed[0] | _pdep_u64(negative, VERTEX.sign[0]) | _pdep_u64(two, VERTEX.first[0]);
        std::uint64_t keep1 =
            VERTEX.fixed[1] | _pdep_u64(negative >> 6, VERTEX.sign[1]) | _pdep_u64(two >> 6, VERTEX.first[1]);
        out = storeKept(out, first, keep0);
        out = storeKept(out, second, keep1);
    }
    done = i;
    return out;
}

WIDE char* faceLines(char* out, const std::int64_t* corners, std::size_t count, std::size_t& done) {
    const __m512i table = constantTable();
    const __m512i index0 = loadIndex(FACE, 0);
    const __m512i index1 = loadIndex(FACE, 1);
    const __m512i zeros = _mm512_set1_epi8('0');
    const __m512i limit = _mm512_set1_epi64(100'000'000 - 1);
    const __m512i one = _mm512_set1_epi64(1);

    std::size_t i = 0;
    for (; i < count; ++i) {
        __m512i n = _mm512_maskz_loadu_epi64(0x07, corners + 3 * i);
        // Corners from 1 to 99,999,999, as unsigned n - 1 below 99,999,999.
        if (_mm512_mask_cmplt_epu64_mask(0x07, _mm512_sub_epi64(n, one), limit) != 0x07) {
            break;
        }
        __m512i digits = digits8(n);
        // Leading zero digits drop; the last digit stays.
        std::uint64_t zero = _mm512_cmpeq_epi8_mask(digits, _mm512_setzero_si512()) & 0x7F7F7FULL;
        std::uint64_t leading = zero & ~(zero + 0x010101ULL);
        auto kept = static_cast<std::uint32_t>(~leading & 0xFFFFFFULL);
        std::uint64_t k0 = kept & 0xFF, k1 = (kept >> 8) & 0xFF, k2 = kept >> 16;
        std::uint64_t spread0 = k0 * 0x010101ULL | (k1 * 0x010101ULL) << 24 | k2 << 48;
        std::uint64_t spread1 = k2 * 0x0101ULL;
        digits = _mm512_add_epi8(digits, zeros);
        __m512i first = _mm512_permutex2var_epi8(digits, index0, table);
        __m512i second = _mm512_permutex2var_epi8(digits, index1, table);
        out = storeKept(out, first, FACE.fixed[0] | _pdep_u64(spread0, FACE.first[0]));
        out = storeKept(out, second, FACE.fixed[1] | _pdep_u64(spread1, FACE.first[1]));
    }
    done = i;
    return out;
}

bool detectWide() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

bool hasWideLines() {
    static const bool wide = detectWide();
    return wide;
}

char* writeVertexLinesWide(char* out, const double* positions, const double* normals, const double* uvs,
                           std::size_t count, const LineFrame& frame, std::size_t& done) {
    return vertexLines(out, positions, normals, uvs, count, frame, done);
}

char* writeFaceLinesWide(char* out, const std::int64_t* corners, std::size_t count, std::size_t& done) {
    return faceLines(out, corners, count, done);
}

#else

bool hasWideLines() {
    return false;
}

char* writeVertexLinesWide(char* out, const double*, const double*, const double*, std::size_t, const LineFrame&,
                           std::size_t& done) {
    done = 0;
    return out;
}

char* writeFaceLinesWide(char* out, const std::int64_t*, std::size_t, std::size_t& done) {
    done = 0;
    return out;
}

#endif

}  // namespace varn::detail
