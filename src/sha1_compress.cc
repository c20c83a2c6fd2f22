#include "sha1_compress.h"

#include <atomic>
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

// Step t of the 80, on the variables held in v. They are renamed instead
// of moved: a, the first, is v[-t mod 5], and the others follow it, so
// that five steps bring them back to their places. The message schedule
// is a ring of 16 words.
template <int t>
LINK_INLINE void Step(std::uint32_t (&v)[5], std::uint32_t (&w)[16]) {
  constexpr int a = (5 - t % 5) % 5;
  constexpr int b = (a + 1) % 5;
  constexpr int c = (a + 2) % 5;
  constexpr int d = (a + 3) % 5;
  constexpr int e = (a + 4) % 5;
  if constexpr (t >= 16) {
    w[t % 16] = RotateLeft(
        w[(t - 3) % 16] ^ w[(t - 8) % 16] ^ w[(t - 14) % 16] ^ w[t % 16], 1);
  }
  std::uint32_t f;
  std::uint32_t k;
  if constexpr (t < 20) {
    f = v[d] ^ (v[b] & (v[c] ^ v[d]));  // choose
    k = 0x5a827999;
  } else if constexpr (t < 40) {
    f = v[b] ^ v[c] ^ v[d];  // parity
    k = 0x6ed9eba1;
  } else if constexpr (t < 60) {
    f = (v[b] & v[c]) | (v[d] & (v[b] | v[c]));  // majority
    k = 0x8f1bbcdc;
  } else {
    f = v[b] ^ v[c] ^ v[d];  // parity
    k = 0xca62c1d6;
  }
  // The terms that do not wait for the step before go in first.
  v[e] += k + w[t % 16];
  v[e] += f;
  v[e] += RotateLeft(v[a], 5);
  v[b] = RotateLeft(v[b], 30);
}

// All 80 steps written out as separate instances, so that every
// optimisation level gives the same straight code.
template <int... t>
LINK_INLINE void Steps(std::uint32_t (&v)[5], std::uint32_t (&w)[16],
                       std::integer_sequence<int, t...> /*steps*/) {
  (Step<t>(v, w), ...);
}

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

#if defined(LINK_SHA1_X86_SHA) || defined(LINK_SHA1_ARM_SHA)
using BlocksFunction = void (*)(std::uint32_t[5], const unsigned char*,
                                std::size_t);

void ChooseAndRun(std::uint32_t state[5], const unsigned char* data,
                  std::size_t blocks);

// Chosen on first use rather than while the library loads, so that code
// running before this file's initialisation can digest too. Any thread may
// make the choice; they all choose the same.
std::atomic<BlocksFunction> chosen{ChooseAndRun};

void ChooseAndRun(std::uint32_t state[5], const unsigned char* data,
                  std::size_t blocks) {
  const BlocksFunction best =
      HasShaInstructions() ? ShaInstructionBlocks : PortableBlocks;
  chosen.store(best, std::memory_order_relaxed);
  best(state, data, blocks);
}
#endif

}  // namespace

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

const char* Chosen() {
#if defined(LINK_SHA1_X86_SHA) || defined(LINK_SHA1_ARM_SHA)
  if (HasShaInstructions()) return "SHA instructions";
#endif
  return "portable";
}

void Blocks(std::uint32_t state[5], const unsigned char* data,
            std::size_t blocks) {
  if (blocks == 0) return;
#if defined(LINK_SHA1_X86_SHA) || defined(LINK_SHA1_ARM_SHA)
  chosen.load(std::memory_order_relaxed)(state, data, blocks);
#else
  PortableBlocks(state, data, blocks);
#endif
}

}  // namespace sha1_compress
