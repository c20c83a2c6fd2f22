#include "sha1.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>

#include "hex.h"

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

namespace {

constexpr std::uint32_t initialHash[5] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                          0x10325476, 0xc3d2e1f0};
constexpr std::size_t blockBytes = 64;
constexpr std::size_t blockWords = 16;

using Block = std::uint32_t[blockWords];

constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Big-endian words, byte by byte, so any alignment will do.
void LoadBlock(Block block, const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < blockWords; ++i, b += 4) {
    block[i] = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
               (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  }
}

// The message schedule is a ring of 16 words held in the block itself.
inline std::uint32_t NextScheduleWord(Block w, int t) {
  w[t & 15] = RotateLeft(
      w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
  return w[t & 15];
}

// One step, with the variables renamed instead of moved: the caller passes
// them rotated by one position for each step, so that five steps bring
// them back to their places. `e` takes the new first variable.
template <typename Function>
inline void Step(std::uint32_t a, std::uint32_t& b, std::uint32_t c,
                 std::uint32_t d, std::uint32_t& e, Function f, std::uint32_t k,
                 std::uint32_t w) {
  e += RotateLeft(a, 5) + f(b, c, d) + k + w;
  b = RotateLeft(b, 30);
}

constexpr auto choose = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return d ^ (b & (c ^ d));
};
constexpr auto parity = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return b ^ c ^ d;
};
constexpr auto majority = [](std::uint32_t b, std::uint32_t c,
                             std::uint32_t d) {
  return (b & c) | (d & (b | c));
};

// Five steps from step t on, the first 16 straight from the block.
template <typename Function>
inline void FiveSteps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                      std::uint32_t& d, std::uint32_t& e, Function f,
                      std::uint32_t k, Block w, int t) {
  const auto word = [w](int i) {
    return i < 16 ? w[i] : NextScheduleWord(w, i);
  };
  Step(a, b, c, d, e, f, k, word(t));
  Step(e, a, b, c, d, f, k, word(t + 1));
  Step(d, e, a, b, c, f, k, word(t + 2));
  Step(c, d, e, a, b, f, k, word(t + 3));
  Step(b, c, d, e, a, f, k, word(t + 4));
}

void CompressPortable(std::uint32_t state[5], Block w) {
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];
  std::uint32_t e = state[4];
  for (int t = 0; t < 20; t += 5)
    FiveSteps(a, b, c, d, e, choose, 0x5a827999, w, t);
  for (int t = 20; t < 40; t += 5)
    FiveSteps(a, b, c, d, e, parity, 0x6ed9eba1, w, t);
  for (int t = 40; t < 60; t += 5)
    FiveSteps(a, b, c, d, e, majority, 0x8f1bbcdc, w, t);
  for (int t = 60; t < 80; t += 5)
    FiveSteps(a, b, c, d, e, parity, 0xca62c1d6, w, t);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

#ifdef LINK_SHA1_X86_SHA
// The same compression with the processor's SHA instructions. Registers
// hold four words with the first one in the highest lane; each of the 20
// groups runs four steps, and the schedule ring is the four message
// registers.
#define LINK_SHA_TARGET __attribute__((target("sha,sse4.1")))

template <int function>
LINK_SHA_TARGET inline void FourSteps(int group, __m128i message[4],
                                      __m128i& abcd, __m128i& previous) {
  __m128i& current = message[group % 4];
  if (group >= 4) {
    current = _mm_sha1msg1_epu32(current, message[(group + 1) % 4]);
    current = _mm_xor_si128(current, message[(group + 2) % 4]);
    current = _mm_sha1msg2_epu32(current, message[(group + 3) % 4]);
  }
  const __m128i e_plus_w = _mm_sha1nexte_epu32(previous, current);
  previous = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e_plus_w, function);
}

LINK_SHA_TARGET void CompressWithShaInstructions(std::uint32_t state[5],
                                                 Block w) {
  constexpr int reversed = 0x1b;
  const __m128i abcd_start = _mm_shuffle_epi32(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), reversed);
  const __m128i e_start = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i message[4];
  for (std::size_t i = 0; i < 4; ++i) {
    message[i] = _mm_shuffle_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * i)), reversed);
  }

  __m128i abcd = abcd_start;
  __m128i previous = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e_start, message[0]), 0);
  for (int group = 1; group < 5; ++group) {
    FourSteps<0>(group, message, abcd, previous);
  }
  for (int group = 5; group < 10; ++group) {
    FourSteps<1>(group, message, abcd, previous);
  }
  for (int group = 10; group < 15; ++group) {
    FourSteps<2>(group, message, abcd, previous);
  }
  for (int group = 15; group < 20; ++group) {
    FourSteps<3>(group, message, abcd, previous);
  }

  const __m128i e = _mm_sha1nexte_epu32(previous, e_start);
  abcd = _mm_shuffle_epi32(_mm_add_epi32(abcd, abcd_start), reversed);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

bool HasShaInstructions() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return sse41 && (ebx & bit_SHA) != 0;
}

#elif defined(LINK_SHA1_ARM_SHA)
// The same compression with the Armv8 SHA-1 instructions. Vector lanes
// hold four words in order; each of the 20 groups runs four steps, and the
// schedule ring is the four message vectors.
#define LINK_SHA_TARGET __attribute__((target("+crypto")))

LINK_SHA_TARGET void CompressWithShaInstructions(std::uint32_t state[5],
                                                 Block w) {
  constexpr std::uint32_t constants[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc,
                                          0xca62c1d6};
  const uint32x4_t abcd_start = vld1q_u32(state);
  uint32x4_t message[4] = {vld1q_u32(w), vld1q_u32(w + 4), vld1q_u32(w + 8),
                           vld1q_u32(w + 12)};
  uint32x4_t abcd = abcd_start;
  std::uint32_t e = state[4];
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
  vst1q_u32(state, vaddq_u32(abcd, abcd_start));
  state[4] += e;
}

bool HasShaInstructions() { return (getauxval(AT_HWCAP) & HWCAP_SHA1) != 0; }
#endif

#if defined(LINK_SHA1_X86_SHA) || defined(LINK_SHA1_ARM_SHA)
using Compress = void (*)(std::uint32_t[5], Block);
// Chosen once, when the module loads.
const Compress compress =
    HasShaInstructions() ? CompressWithShaInstructions : CompressPortable;
#else
constexpr auto compress = CompressPortable;
#endif

void transform(std::uint32_t hash_words[5], Block block,
               std::uint64_t& block_count) {
  compress(hash_words, block);
  ++block_count;
}

// The input loop shared by text and streams: reads of at most one block into
// a fixed buffer, each completing `pending` or passing a whole block
// straight to the compression, until the first short read. `read` fills
// the buffer and returns how many bytes it delivered.
template <typename Read>
void Absorb(std::uint32_t hash_words[5], std::string& pending,
            std::uint64_t& block_count, Read read) {
  char buffer[blockBytes];
  Block block;
  for (;;) {
    const std::size_t wanted = blockBytes - pending.size();
    const std::size_t count = read(buffer, wanted);
    if (pending.empty() && count == blockBytes) {
      LoadBlock(block, buffer);
    } else {
      pending.append(buffer, count);
      if (pending.size() < blockBytes) return;
      LoadBlock(block, pending.data());
      pending.clear();
    }
    transform(hash_words, block, block_count);
  }
}

}  // namespace

SHA1::SHA1() : hash_words{}, block_count(0) {
  std::copy(std::begin(initialHash), std::end(initialHash), hash_words);
}

// The text is read in place as an in-memory stream. A std::istream over it
// would cost a locale lookup per call, more than digesting a short text.
void SHA1::update(const std::string& text) {
  const char* next = text.data();
  std::size_t left = text.size();
  Absorb(hash_words, pending, block_count,
         [&next, &left](char* buffer, std::size_t wanted) {
           const std::size_t count = wanted < left ? wanted : left;
           std::memcpy(buffer, next, count);
           next += count;
           left -= count;
           return count;
         });
}

// Reads until the first short read, whatever its cause, and leaves the
// stream's state as that read left it.
void SHA1::update(std::istream& stream) {
  Absorb(hash_words, pending, block_count,
         [&stream](char* buffer, std::size_t wanted) {
           stream.read(buffer, static_cast<std::streamsize>(wanted));
           return static_cast<std::size_t>(stream.gcount());
         });
}

std::string SHA1::final() {
  const std::uint64_t total_bits =
      (block_count * blockBytes + pending.size()) * 8;

  pending.push_back('\x80');
  const std::size_t used = pending.size();
  pending.resize(blockBytes, '\0');
  Block block;
  LoadBlock(block, pending.data());
  if (used > 56) {
    transform(hash_words, block, block_count);
    for (std::size_t i = 0; i < 14; ++i) block[i] = 0;
  }
  block[14] = static_cast<std::uint32_t>(total_bits >> 32);
  block[15] = static_cast<std::uint32_t>(total_bits);
  transform(hash_words, block, block_count);

  unsigned char digest[20];
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    digest[i] =
        static_cast<unsigned char>(hash_words[i / 4] >> (24 - 8 * (i % 4)));
  }
  std::string text = hex::Text(digest);

  std::copy(std::begin(initialHash), std::end(initialHash), hash_words);
  pending.clear();
  block_count = 0;
  return text;
}

std::string SHA1::from_file(const std::string& filename) {
  std::ifstream file(filename, std::ios::binary);
  if (!file.is_open()) return std::string();
  SHA1 digest;
  digest.update(file);
  // A read error (a directory, a failing device) is no digest of the
  // bytes before it.
  if (file.bad()) return std::string();
  return digest.final();
}

std::string sha1(const std::string& text) {
  SHA1 digest;
  digest.update(text);
  return digest.final();
}
