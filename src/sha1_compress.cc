#include "sha1_compress.h"

#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && !defined(LINK_SHA1_PORTABLE_ONLY)
#include <cpuid.h>
#include <immintrin.h>
#define LINK_SHA1_X86_SHA 1
#elif defined(__aarch64__) && defined(__linux__) && \
    !defined(LINK_SHA1_PORTABLE_ONLY)
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define LINK_SHA1_ARM_SHA 1
#endif

#define LINK_INLINE inline __attribute__((always_inline))

namespace sha1_compress {
namespace {

constexpr std::size_t blockBytes = 64;

constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

LINK_INLINE std::uint32_t LoadBigEndian(const unsigned char* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
         (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

// The constant K of step t.
constexpr std::uint32_t Constant(int t) {
  return t < 20   ? 0x5a827999
         : t < 40 ? 0x6ed9eba1
         : t < 60 ? 0x8f1bbcdc
                  : 0xca62c1d6;
}

// Step t of the 80, on the variables held in v, given W(t) + K(t). They
// are renamed instead of moved: a, the first, is v[-t mod 5], and the
// others follow it, so that five steps bring them back to their places.
// With instructions that take a third register (BMI: ANDN, RORX) b is
// rotated into a new register first and the old one serves f, which saves
// the compilers a copy in most steps; without them that order costs one.
template <int t, bool three_operands = false>
LINK_INLINE void Round(std::uint32_t (&v)[5], std::uint32_t w_plus_k) {
  constexpr int a = (5 - t % 5) % 5;
  constexpr int b = (a + 1) % 5;
  constexpr int c = (a + 2) % 5;
  constexpr int d = (a + 3) % 5;
  constexpr int e = (a + 4) % 5;
  const std::uint32_t old_b = v[b];
  if constexpr (three_operands) v[b] = RotateLeft(old_b, 30);
  // The terms that do not wait for the step before go in first.
  v[e] += w_plus_k;
  if constexpr (t < 20) {
    // Choose; as two terms that never share a set bit with ANDN.
    if constexpr (three_operands) {
      v[e] += old_b & v[c];
      v[e] += ~old_b & v[d];
    } else {
      v[e] += v[d] ^ (old_b & (v[c] ^ v[d]));
    }
  } else if constexpr (t < 40 || t >= 60) {
    v[e] += old_b ^ v[c] ^ v[d];  // parity
  } else {
    // Majority, as two terms that never share a set bit, so that their
    // sum is their union.
    v[e] += old_b & v[c];
    v[e] += v[d] & (old_b ^ v[c]);
  }
  v[e] += RotateLeft(v[a], 5);
  if constexpr (!three_operands) v[b] = RotateLeft(old_b, 30);
}

// Step t with its message word from the schedule, a ring of 16 words.
template <int t>
LINK_INLINE void Step(std::uint32_t (&v)[5], std::uint32_t (&w)[16]) {
  if constexpr (t >= 16) {
    w[t % 16] = RotateLeft(
        w[(t - 3) % 16] ^ w[(t - 8) % 16] ^ w[(t - 14) % 16] ^ w[t % 16], 1);
  }
  Round<t>(v, Constant(t) + w[t % 16]);
}

// All 80 steps written out as separate instances, so that every
// optimisation level gives the same straight code.
template <int... t>
LINK_INLINE void Steps(std::uint32_t (&v)[5], std::uint32_t (&w)[16],
                       std::integer_sequence<int, t...> /*steps*/) {
  (Step<t>(v, w), ...);
}

void PortableBlocks(std::uint32_t state[5], const unsigned char* data,
                    std::size_t blocks) {
  std::uint32_t h[5] = {state[0], state[1], state[2], state[3], state[4]};
  for (; blocks > 0; --blocks, data += blockBytes) {
    std::uint32_t w[16];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < 16; ++i) w[i] = LoadBigEndian(data + 4 * i);
    std::uint32_t v[5] = {h[0], h[1], h[2], h[3], h[4]};
    Steps(v, w, std::make_integer_sequence<int, 80>());
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) h[i] += v[i];
  }
  for (int i = 0; i < 5; ++i) state[i] = h[i];
}

#ifdef LINK_SHA1_X86_SHA
// The message schedule in vector registers, W(t) to W(t+3) in one lane of
// 128 bits (W(t) lowest), and the steps in general registers, which read
// W + K from memory where the vector code stored it. The schedule runs
// four groups of four words ahead of the steps that use it.
//
// From t = 32 on, the recurrence W(t) = S^1(W(t-3) ^ W(t-8) ^ W(t-14) ^
// W(t-16)), applied once more to each of its four terms, gives
// W(t) = S^2(W(t-6) ^ W(t-16) ^ W(t-28) ^ W(t-32)): the pairs W(t-11),
// W(t-17), W(t-19), W(t-22), W(t-24) and W(t-30) cancel. Its nearest term
// is six words back, so four words come from it at once. Before 32 the
// first form serves, with W(t) itself missing from the fourth lane's
// terms: that lane gets S^1(W(t)) = S^2(the first lane's terms) added.
#define LINK_SSSE3 __attribute__((target("ssse3")))
#define LINK_AVX2 __attribute__((target("avx2,bmi,bmi2")))

// Every function taking or giving vectors is inlined: no call passes them,
// so the calling convention's vector rules never apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The vectors are the compilers' generic ones, so that the code below
// serves both widths and takes the instructions of the function it is
// inlined into: SSSE3, or AVX2 (VEX-encoded) for both.
//
// One lane of four words per block, or two such lanes side by side, the
// first block in the low one. The shuffles stay within a lane.
using OneLane = std::uint32_t __attribute__((vector_size(16)));
using TwoLanes = std::uint32_t __attribute__((vector_size(32)));
using OneLaneBytes = unsigned char __attribute__((vector_size(16)));

// W(t-3) to W(t-1) and 0, from W(t-4) to W(t-1).
LINK_INLINE OneLane Back3(const OneLane& x) {
  return __builtin_shufflevector(x, OneLane{}, 1, 2, 3, 4);
}
LINK_INLINE TwoLanes Back3(const TwoLanes& x) {
  return __builtin_shufflevector(x, TwoLanes{}, 1, 2, 3, 8, 5, 6, 7, 8);
}

// The upper two words of `low` below the lower two of `high`.
LINK_INLINE OneLane Middle(const OneLane& high, const OneLane& low) {
  return __builtin_shufflevector(low, high, 2, 3, 4, 5);
}
LINK_INLINE TwoLanes Middle(const TwoLanes& high, const TwoLanes& low) {
  return __builtin_shufflevector(low, high, 2, 3, 8, 9, 6, 7, 12, 13);
}

// The first word moved to the last place, zeros below it.
LINK_INLINE OneLane FirstToLast(const OneLane& x) {
  return __builtin_shufflevector(OneLane{}, x, 0, 1, 2, 4);
}
LINK_INLINE TwoLanes FirstToLast(const TwoLanes& x) {
  return __builtin_shufflevector(TwoLanes{}, x, 0, 1, 2, 8, 0, 1, 2, 12);
}

// Words 4i to 4i + 3 of the block at `data`, as numbers; with two lanes,
// and of the block after it beside them.
LINK_INLINE void Load(OneLane& words, const unsigned char* data,
                      std::size_t i) {
  OneLaneBytes bytes;
  std::memcpy(&bytes, data + 16 * i, sizeof bytes);
  bytes = __builtin_shufflevector(bytes, bytes, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10,
                                  9, 8, 15, 14, 13, 12);
  std::memcpy(&words, &bytes, sizeof words);
}
LINK_INLINE void Load(TwoLanes& words, const unsigned char* data,
                      std::size_t i) {
  OneLane first;
  OneLane second;
  Load(first, data, i);
  Load(second, data + blockBytes, i);
  words = __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
}

// W + K of words 4i to 4i + 3: at wk[4i] for one lane; for two, the first
// block's at wk[8i] and the second's at wk[8i + 4].
// The empty statement claims to change the stored words, so that the steps
// load them from memory: otherwise the compilers take each word out of the
// vector register, which costs more.
template <class Vector>
LINK_INLINE void Store(std::uint32_t* wk, std::size_t i, const Vector& x) {
  constexpr std::size_t words = sizeof(Vector) / 4;
  std::uint32_t(&stored)[words] =
      *reinterpret_cast<std::uint32_t(*)[words]>(wk + words * i);
  std::memcpy(stored, &x, sizeof x);
  __asm__("" : "+m"(stored));
}

template <int n, class Vector>
LINK_INLINE Vector VectorRotateLeft(const Vector& x) {
  return (x << n) | (x >> (32 - n));
}

// Words 4g to 4g + 3 of the schedule (4 <= g < 20) into ring[g % 8], which
// holds words 4(g - 8) to 4(g - 8) + 3 before; their W + K to memory.
template <int g, class Vector>
LINK_INLINE void Schedule(Vector (&ring)[8], std::uint32_t* wk) {
  const Vector& back4 = ring[(g - 1) % 8];   // W(t-4) to W(t-1)
  const Vector& back8 = ring[(g - 2) % 8];   // W(t-8) to W(t-5)
  const Vector& back16 = ring[(g - 4) % 8];  // W(t-16) to W(t-13)
  Vector& words = ring[g % 8];
  if constexpr (g < 8) {
    const Vector& back12 = ring[(g - 3) % 8];
    // W(t-3) to W(t-1), and 0 for W(t).
    const Vector back3 = Back3(back4);
    const Vector back14 = Middle(back12, back16);
    const Vector terms = back3 ^ back8 ^ back14 ^ back16;
    const Vector first = FirstToLast(terms);
    words = VectorRotateLeft<1>(terms) ^ VectorRotateLeft<2>(first);
  } else {
    const Vector& back28 = ring[(g - 7) % 8];
    const Vector back6 = Middle(back4, back8);
    const Vector terms = back6 ^ back16 ^ back28 ^ words;
    words = VectorRotateLeft<2>(terms);
  }
  Store(wk, g, words + Constant(4 * g));
}

// Words 4i to 4i + 3 of the block (or blocks) at `data`, into ring[i] and
// their W + K to memory.
template <class Vector>
LINK_INLINE void LoadGroup(Vector (&ring)[8], const unsigned char* data,
                           std::uint32_t* wk, std::size_t i) {
  Load(ring[i], data, i);
  Store(wk, i, ring[i] + Constant(0));
}

// The first 16 words of the block (or blocks) at `data`.
template <class Vector>
LINK_INLINE void LoadWords(Vector (&ring)[8], const unsigned char* data,
                           std::uint32_t* wk) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < 4; ++i) LoadGroup(ring, data, wk, i);
}

// Steps 4g to 4g + 3 with W + K from wk[stride * g] onwards; with a
// schedule, words 4(g + 4) onwards of it computed beside them, and in the
// last four groups, which need no more of it, the first words of the
// block at `next` where there is one.
template <int stride, bool three_operands, int g, class Vector>
LINK_INLINE void Group(std::uint32_t (&v)[5], const std::uint32_t* wk,
                       Vector (&ring)[8], std::uint32_t* schedule_wk,
                       const unsigned char* next) {
  if constexpr (g + 4 < 20) {
    if (schedule_wk != nullptr) Schedule<g + 4>(ring, schedule_wk);
  } else {
    if (next != nullptr) LoadGroup(ring, next, schedule_wk, g - 16);
  }
  constexpr std::size_t at = std::size_t{stride} * g;
  Round<4 * g, three_operands>(v, wk[at]);
  Round<4 * g + 1, three_operands>(v, wk[at + 1]);
  Round<4 * g + 2, three_operands>(v, wk[at + 2]);
  Round<4 * g + 3, three_operands>(v, wk[at + 3]);
}

template <int stride, bool three_operands, class Vector, int... g>
LINK_INLINE void Groups(std::uint32_t (&v)[5], const std::uint32_t* wk,
                        Vector (&ring)[8], std::uint32_t* schedule_wk,
                        const unsigned char* next,
                        std::integer_sequence<int, g...> /*groups*/) {
  (Group<stride, three_operands, g>(v, wk, ring, schedule_wk, next), ...);
}

// The 80 steps of one block, h updated; with a schedule, the schedule's
// words 16 to 79 computed beside them.
template <int stride, bool three_operands, class Vector>
LINK_INLINE void Steps(std::uint32_t (&h)[5], const std::uint32_t* wk,
                       Vector (&ring)[8], std::uint32_t* schedule_wk,
                       const unsigned char* next = nullptr) {
  std::uint32_t v[5] = {h[0], h[1], h[2], h[3], h[4]};
  Groups<stride, three_operands>(v, wk, ring, schedule_wk, next,
                                 std::make_integer_sequence<int, 20>());
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) h[i] += v[i];
}

template <bool three_operands>
LINK_INLINE void OneBlock(std::uint32_t (&h)[5], const unsigned char* data) {
  alignas(16) std::uint32_t wk[80];
  OneLane ring[8];
  LoadWords(ring, data, wk);
  Steps<4, three_operands>(h, wk, ring, wk);
}

// Each block's last steps load the next block's first words, so that its
// first steps find them ready instead of waiting for the loads. A test in
// the last block skips them, which measured faster than a second copy of
// the steps without them and than loading the last block again. Blocks
// and BlocksWith never pass none, so the first block is read before the
// loop (a test for none here measured slower: GCC then splits the
// function and schedules its steps differently).
LINK_SSSE3 void Ssse3Blocks(std::uint32_t state[5], const unsigned char* data,
                            std::size_t blocks) {
  std::uint32_t h[5] = {state[0], state[1], state[2], state[3], state[4]};
  alignas(16) std::uint32_t wk[80];
  OneLane ring[8];
  LoadWords(ring, data, wk);
  for (; blocks > 0; --blocks, data += blockBytes) {
    const unsigned char* next = blocks > 1 ? data + blockBytes : nullptr;
    Steps<4, false>(h, wk, ring, wk, next);
  }
  for (int i = 0; i < 5; ++i) state[i] = h[i];
}

// Two blocks at a time: the first's steps compute the schedule of both,
// the second's find theirs ready.
LINK_AVX2 void Avx2Blocks(std::uint32_t state[5], const unsigned char* data,
                          std::size_t blocks) {
  std::uint32_t h[5] = {state[0], state[1], state[2], state[3], state[4]};
  for (; blocks >= 2; blocks -= 2, data += 2 * blockBytes) {
    alignas(32) std::uint32_t wk[160];
    TwoLanes ring[8];
    LoadWords(ring, data, wk);
    Steps<8, true>(h, wk, ring, wk);
    Steps<8, true>(h, wk + 4, ring, nullptr);
  }
  if (blocks > 0) OneBlock<true>(h, data);
  for (int i = 0; i < 5; ++i) state[i] = h[i];
}

#endif  // LINK_SHA1_X86_SHA

#ifdef LINK_SHA1_X86_SHA
// With the processor's SHA instructions. A register holds four words with
// the first in the highest lane; each of the 20 groups runs four steps,
// and the four message registers are the schedule's ring.
#define LINK_SHA_TARGET __attribute__((target("sha,sse4.1")))

template <int group>
LINK_SHA_TARGET LINK_INLINE void Group(__m128i (&message)[4], __m128i& abcd,
                                       __m128i& previous) {
  __m128i& current = message[group % 4];
  if constexpr (group >= 4) {
    current = _mm_sha1msg1_epu32(current, message[(group + 1) % 4]);
    current = _mm_xor_si128(current, message[(group + 2) % 4]);
    current = _mm_sha1msg2_epu32(current, message[(group + 3) % 4]);
  }
  const __m128i e_plus_w = _mm_sha1nexte_epu32(previous, current);
  previous = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e_plus_w, group / 5);
}

template <int... group>
LINK_SHA_TARGET LINK_INLINE void Groups(
    __m128i (&message)[4], __m128i& abcd, __m128i& previous,
    std::integer_sequence<int, group...> /*groups*/) {
  (Group<group + 1>(message, abcd, previous), ...);
}

LINK_SHA_TARGET void ShaInstructionBlocks(std::uint32_t state[5],
                                          const unsigned char* data,
                                          std::size_t blocks) {
  constexpr int reversed = 0x1b;
  // Reverses all 16 bytes: big-endian words, the first in the highest lane.
  const __m128i byte_order =
      _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
  __m128i abcd = _mm_shuffle_epi32(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), reversed);
  // E alone in the highest lane; the other lanes stay zero throughout.
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += blockBytes) {
    const __m128i abcd_start = abcd;
    const __m128i e_start = e;
    const auto load = [&data, byte_order](std::size_t i) LINK_SHA_TARGET {
      return _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
          byte_order);
    };
    __m128i message[4] = {load(0), load(1), load(2), load(3)};
    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e_start, message[0]), 0);
    Groups(message, abcd, previous, std::make_integer_sequence<int, 19>());
    e = _mm_sha1nexte_epu32(previous, e_start);
    abcd = _mm_add_epi32(abcd, abcd_start);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state),
                   _mm_shuffle_epi32(abcd, reversed));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

bool HasShaInstructions() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return sse41 && ssse3 && (ebx & bit_SHA) != 0;
}

#elif defined(LINK_SHA1_ARM_SHA)
// With the Armv8 SHA-1 instructions. Vector lanes hold four words in
// order; each of the 20 groups runs four steps, and the four message
// vectors are the schedule's ring.
#define LINK_SHA_TARGET __attribute__((target("+crypto")))

LINK_SHA_TARGET void ShaInstructionBlocks(std::uint32_t state[5],
                                          const unsigned char* data,
                                          std::size_t blocks) {
  constexpr std::uint32_t constants[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc,
                                          0xca62c1d6};
  uint32x4_t abcd = vld1q_u32(state);
  std::uint32_t e = state[4];
  for (; blocks > 0; --blocks, data += blockBytes) {
    const uint32x4_t abcd_start = abcd;
    const std::uint32_t e_start = e;
    const auto load = [&data](std::size_t i) LINK_SHA_TARGET {
      return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * i)));
    };
    uint32x4_t message[4] = {load(0), load(1), load(2), load(3)};
#pragma GCC unroll 20
    for (int group = 0; group < 20; ++group) {
      uint32x4_t& current = message[group % 4];
      if (group >= 4) {
        current = vsha1su1q_u32(vsha1su0q_u32(current, message[(group + 1) % 4],
                                              message[(group + 2) % 4]),
                                message[(group + 3) % 4]);
      }
      const uint32x4_t w_plus_k =
          vaddq_u32(current, vdupq_n_u32(constants[group / 5]));
      const std::uint32_t next_e = vsha1h_u32(vgetq_lane_u32(abcd, 0));
      if (group < 5) {
        abcd = vsha1cq_u32(abcd, e, w_plus_k);
      } else if (group < 10 || group >= 15) {
        abcd = vsha1pq_u32(abcd, e, w_plus_k);
      } else {
        abcd = vsha1mq_u32(abcd, e, w_plus_k);
      }
      e = next_e;
    }
    abcd = vaddq_u32(abcd, abcd_start);
    e += e_start;
  }
  vst1q_u32(state, abcd);
  state[4] = e;
}

bool HasShaInstructions() { return (getauxval(AT_HWCAP) & HWCAP_SHA1) != 0; }
#endif

using BlocksFunction = void (*)(std::uint32_t[5], const unsigned char*,
                                std::size_t);

#ifdef LINK_SHA1_X86_SHA
constexpr Compression known[] = {Compression::portable, Compression::ssse3,
                                 Compression::avx2,
                                 Compression::sha_instructions};
#elif defined(LINK_SHA1_ARM_SHA)
constexpr Compression known[] = {Compression::portable,
                                 Compression::sha_instructions};
#else
constexpr Compression known[] = {Compression::portable};
#endif

BlocksFunction FunctionOf(Compression compression) {
  switch (compression) {
#ifdef LINK_SHA1_X86_SHA
    case Compression::ssse3:
      return Ssse3Blocks;
    case Compression::avx2:
      return Avx2Blocks;
#endif
#if defined(LINK_SHA1_X86_SHA) || defined(LINK_SHA1_ARM_SHA)
    case Compression::sha_instructions:
      return ShaInstructionBlocks;
#endif
    default:
      return PortableBlocks;
  }
}

void ChooseAndRun(std::uint32_t state[5], const unsigned char* data,
                  std::size_t blocks);

// Chosen on first use rather than while the library loads, so that code
// running before this file's initialisation can digest too. Any thread may
// make the choice; they all choose the same.
std::atomic<BlocksFunction> chosen{ChooseAndRun};

void ChooseAndRun(std::uint32_t state[5], const unsigned char* data,
                  std::size_t blocks) {
  const BlocksFunction best = FunctionOf(Best());
  chosen.store(best, std::memory_order_relaxed);
  best(state, data, blocks);
}

}  // namespace

std::vector<Compression> Known() {
  return std::vector<Compression>(std::begin(known), std::end(known));
}

const char* Name(Compression compression) {
  switch (compression) {
    case Compression::ssse3:
      return "ssse3";
    case Compression::avx2:
      return "avx2";
    case Compression::sha_instructions:
#ifdef LINK_SHA1_ARM_SHA
      return "armv8";
#else
      return "shani";
#endif
    default:
      return "portable";
  }
}

const char* WhyUnavailable(Compression compression) {
  bool in_build = false;
  for (const Compression c : known) in_build = in_build || c == compression;
  if (!in_build) return "this build does not have it";
#ifdef LINK_SHA1_X86_SHA
  // Runs before the constructors when the library digests that early.
  __builtin_cpu_init();
  switch (compression) {
    case Compression::ssse3:
      if (__builtin_cpu_supports("ssse3") == 0) {
        return "the processor lacks SSSE3";
      }
      break;
    case Compression::avx2:
      if (__builtin_cpu_supports("avx2") == 0 ||
          __builtin_cpu_supports("bmi") == 0 ||
          __builtin_cpu_supports("bmi2") == 0) {
        return "the processor lacks AVX2, BMI1 or BMI2";
      }
      break;
    case Compression::sha_instructions:
      if (!HasShaInstructions())
        return "the processor lacks the SHA instructions";
      break;
    default:
      break;
  }
#elif defined(LINK_SHA1_ARM_SHA)
  if (compression == Compression::sha_instructions && !HasShaInstructions()) {
    return "the processor lacks the SHA-1 instructions";
  }
#endif
  return nullptr;
}

Compression Best() {
  // Fastest first.
  for (const Compression c :
       {Compression::sha_instructions, Compression::avx2, Compression::ssse3}) {
    if (WhyUnavailable(c) == nullptr) return c;
  }
  return Compression::portable;
}

const char* Chosen() { return Name(Best()); }

void Blocks(std::uint32_t state[5], const unsigned char* data,
            std::size_t blocks) {
  if (blocks == 0) return;
  chosen.load(std::memory_order_relaxed)(state, data, blocks);
}

void BlocksWith(Compression compression, std::uint32_t state[5],
                const unsigned char* data, std::size_t blocks) {
  if (blocks == 0) return;
  FunctionOf(compression)(state, data, blocks);
}

bool UseForTesting(Compression compression) {
  if (WhyUnavailable(compression) != nullptr) return false;
  chosen.store(FunctionOf(compression), std::memory_order_relaxed);
  return true;
}

}  // namespace sha1_compress
