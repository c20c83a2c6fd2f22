#include "md5.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "hex.h"
#include "short_copy.h"

namespace {

constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Each step adds the message word and constant to `a` first and the
// auxiliary function of b, c and d last, so that only the function's final
// operations wait for b, the word of the step before. G is written as
// (x & z) + (y & ~z), equal to the RFC's (x & z) | (y & ~z) since the two
// terms share no bit, so the term without x is added ahead as well.
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                  std::uint32_t d, std::uint32_t x, int s, std::uint32_t t) {
  a = b + RotateLeft(a + x + t + (d ^ (b & (c ^ d))), s);
}
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                  std::uint32_t d, std::uint32_t x, int s, std::uint32_t t) {
  a = b + RotateLeft(a + x + t + (c & ~d) + (b & d), s);
}
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                  std::uint32_t d, std::uint32_t x, int s, std::uint32_t t) {
  a = b + RotateLeft(a + x + t + (b ^ c ^ d), s);
}
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                  std::uint32_t d, std::uint32_t x, int s, std::uint32_t t) {
  a = b + RotateLeft(a + x + t + (c ^ (b | ~d)), s);
}

// One update takes at most 2^32 - 1 bytes; longer texts go in pieces.
void UpdateWith(MD5& digest, std::string_view text) {
  constexpr std::size_t maxPiece = std::size_t{1} << 31;
  for (std::size_t at = 0; at < text.size(); at += maxPiece) {
    const std::size_t piece = std::min(maxPiece, text.size() - at);
    digest.update(text.data() + at, static_cast<MD5::size_type>(piece));
  }
}

}  // namespace

// Little-endian, byte by byte: the same on every processor, and safe on
// input at any alignment (the compiler reads each word whole where it can).
// Defined ahead of transform so that it is inlined there.
inline void MD5::decode(std::uint32_t output[], const unsigned char input[],
                        size_type length) {
  for (std::size_t i = 0; i < length / 4; ++i) {
    const unsigned char* b = input + 4 * i;
    output[i] = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) |
                (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
  }
}

// The words as they are where the processor is little-endian, byte by byte
// elsewhere.
inline void MD5::encode(unsigned char output[], const std::uint32_t input[],
                        size_type length) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(output, input, length);
#else
  for (std::size_t i = 0; i < length / 4; ++i) {
    unsigned char* b = output + 4 * i;
    b[0] = static_cast<unsigned char>(input[i]);
    b[1] = static_cast<unsigned char>(input[i] >> 8);
    b[2] = static_cast<unsigned char>(input[i] >> 16);
    b[3] = static_cast<unsigned char>(input[i] >> 24);
  }
#endif
}

MD5::MD5() { init(); }

MD5::MD5(const std::string& text) {
  init();
  UpdateWith(*this, text);
  finalize();
}

void MD5::HexDigestOf(std::initializer_list<std::string_view> pieces,
                      char (&text)[32]) {
  MD5 digest;
  // One block: the message, 0x80, zeros and the length in bits.
  constexpr std::size_t room = blockSize - 9;
  unsigned char block[blockSize] = {};
  const std::size_t total =
      ShortCopy::Gather(pieces, reinterpret_cast<char*>(block), room);
  if (total > room) {
    // More than a block holds beside its padding: digested as streamed.
    for (const std::string_view piece : pieces) UpdateWith(digest, piece);
    digest.finalize();
    digest.hexdigest(text);
    return;
  }
  block[total] = 0x80;
  const std::uint32_t bits[2] = {static_cast<std::uint32_t>(total * 8), 0};
  encode(block + blockSize - 8, bits, 8);
  digest.transform(block, 1);
  encode(digest.digest_bytes, digest.hash_words, 16);
  digest.finished = true;
  digest.hexdigest(text);
}

void MD5::init() {
  finished = false;
  bit_count[0] = 0;
  bit_count[1] = 0;
  hash_words[0] = 0x67452301;
  hash_words[1] = 0xefcdab89;
  hash_words[2] = 0x98badcfe;
  hash_words[3] = 0x10325476;
}

void MD5::update(const unsigned char* input, size_type length) {
  const std::size_t index = (bit_count[0] >> 3) % blockSize;

  const size_type low = bit_count[0] + (length << 3);
  if (low < bit_count[0]) ++bit_count[1];
  bit_count[0] = low;
  bit_count[1] += length >> 29;

  // Counted in std::size_t: near 2^32 bytes, 32-bit sums would wrap.
  std::size_t consumed = 0;
  std::size_t pending_size = index;
  const std::size_t room = blockSize - index;
  if (length >= room) {
    std::memcpy(&pending[index], input, room);
    transform(pending, 1);
    // Whole blocks are compressed where they lie, without a copy.
    const std::size_t blocks = (length - room) / blockSize;
    transform(input + room, blocks);
    consumed = room + blocks * blockSize;
    pending_size = 0;
  }
  // memcpy must not see the null pointer of an empty update, even for zero
  // bytes.
  if (consumed < length) {
    std::memcpy(&pending[pending_size], &input[consumed], length - consumed);
  }
}

void MD5::update(const char* input, size_type length) {
  update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize() {
  if (finished) return *this;

  // The last one or two blocks: the pending bytes, 0x80, zeros and the
  // length in bits, little-endian, in the last eight bytes.
  const std::size_t index = (bit_count[0] >> 3) % blockSize;
  unsigned char last[2 * blockSize] = {};
  std::memcpy(last, pending, index);
  last[index] = 0x80;
  const std::size_t blocks = index < 56 ? 1 : 2;
  encode(last + blocks * blockSize - 8, bit_count, 8);
  transform(last, blocks);

  encode(digest_bytes, hash_words, 16);
  std::memset(pending, 0, sizeof pending);
  bit_count[0] = 0;
  bit_count[1] = 0;
  finished = true;
  return *this;
}

std::string MD5::hexdigest() const {
  if (!finished) return std::string();
  return hex::Text(digest_bytes);
}

bool MD5::hexdigest(char (&text)[32]) const {
  if (!finished) return false;
#ifdef __SSE2__
  // From the words, which hold the digest's bytes little-endian.
  const auto word = [this](int i) { return static_cast<int>(hash_words[i]); };
  hex::Write16(_mm_setr_epi32(word(0), word(1), word(2), word(3)), text);
#else
  hex::Write(digest_bytes, text);
#endif
  return true;
}

std::ostream& operator<<(std::ostream& out, MD5 md5) {
  return out << md5.hexdigest();
}

// The state stays in locals across the blocks.
void MD5::transform(const unsigned char* blocks, std::size_t count) {
  std::uint32_t h0 = hash_words[0];
  std::uint32_t h1 = hash_words[1];
  std::uint32_t h2 = hash_words[2];
  std::uint32_t h3 = hash_words[3];
  for (; count > 0; --count, blocks += blockSize) {
    std::uint32_t x[16];
    decode(x, blocks, blockSize);
    std::uint32_t a = h0;
    std::uint32_t b = h1;
    std::uint32_t c = h2;
    std::uint32_t d = h3;

    // Round 1.
    StepF(a, b, c, d, x[0], 7, 0xd76aa478);
    StepF(d, a, b, c, x[1], 12, 0xe8c7b756);
    StepF(c, d, a, b, x[2], 17, 0x242070db);
    StepF(b, c, d, a, x[3], 22, 0xc1bdceee);
    StepF(a, b, c, d, x[4], 7, 0xf57c0faf);
    StepF(d, a, b, c, x[5], 12, 0x4787c62a);
    StepF(c, d, a, b, x[6], 17, 0xa8304613);
    StepF(b, c, d, a, x[7], 22, 0xfd469501);
    StepF(a, b, c, d, x[8], 7, 0x698098d8);
    StepF(d, a, b, c, x[9], 12, 0x8b44f7af);
    StepF(c, d, a, b, x[10], 17, 0xffff5bb1);
    StepF(b, c, d, a, x[11], 22, 0x895cd7be);
    StepF(a, b, c, d, x[12], 7, 0x6b901122);
    StepF(d, a, b, c, x[13], 12, 0xfd987193);
    StepF(c, d, a, b, x[14], 17, 0xa679438e);
    StepF(b, c, d, a, x[15], 22, 0x49b40821);
    // Round 2.
    StepG(a, b, c, d, x[1], 5, 0xf61e2562);
    StepG(d, a, b, c, x[6], 9, 0xc040b340);
    StepG(c, d, a, b, x[11], 14, 0x265e5a51);
    StepG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    StepG(a, b, c, d, x[5], 5, 0xd62f105d);
    StepG(d, a, b, c, x[10], 9, 0x02441453);
    StepG(c, d, a, b, x[15], 14, 0xd8a1e681);
    StepG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    StepG(a, b, c, d, x[9], 5, 0x21e1cde6);
    StepG(d, a, b, c, x[14], 9, 0xc33707d6);
    StepG(c, d, a, b, x[3], 14, 0xf4d50d87);
    StepG(b, c, d, a, x[8], 20, 0x455a14ed);
    StepG(a, b, c, d, x[13], 5, 0xa9e3e905);
    StepG(d, a, b, c, x[2], 9, 0xfcefa3f8);
    StepG(c, d, a, b, x[7], 14, 0x676f02d9);
    StepG(b, c, d, a, x[12], 20, 0x8d2a4c8a);
    // Round 3.
    StepH(a, b, c, d, x[5], 4, 0xfffa3942);
    StepH(d, a, b, c, x[8], 11, 0x8771f681);
    StepH(c, d, a, b, x[11], 16, 0x6d9d6122);
    StepH(b, c, d, a, x[14], 23, 0xfde5380c);
    StepH(a, b, c, d, x[1], 4, 0xa4beea44);
    StepH(d, a, b, c, x[4], 11, 0x4bdecfa9);
    StepH(c, d, a, b, x[7], 16, 0xf6bb4b60);
    StepH(b, c, d, a, x[10], 23, 0xbebfbc70);
    StepH(a, b, c, d, x[13], 4, 0x289b7ec6);
    StepH(d, a, b, c, x[0], 11, 0xeaa127fa);
    StepH(c, d, a, b, x[3], 16, 0xd4ef3085);
    StepH(b, c, d, a, x[6], 23, 0x04881d05);
    StepH(a, b, c, d, x[9], 4, 0xd9d4d039);
    StepH(d, a, b, c, x[12], 11, 0xe6db99e5);
    StepH(c, d, a, b, x[15], 16, 0x1fa27cf8);
    StepH(b, c, d, a, x[2], 23, 0xc4ac5665);
    // Round 4.
    StepI(a, b, c, d, x[0], 6, 0xf4292244);
    StepI(d, a, b, c, x[7], 10, 0x432aff97);
    StepI(c, d, a, b, x[14], 15, 0xab9423a7);
    StepI(b, c, d, a, x[5], 21, 0xfc93a039);
    StepI(a, b, c, d, x[12], 6, 0x655b59c3);
    StepI(d, a, b, c, x[3], 10, 0x8f0ccc92);
    StepI(c, d, a, b, x[10], 15, 0xffeff47d);
    StepI(b, c, d, a, x[1], 21, 0x85845dd1);
    StepI(a, b, c, d, x[8], 6, 0x6fa87e4f);
    StepI(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    StepI(c, d, a, b, x[6], 15, 0xa3014314);
    StepI(b, c, d, a, x[13], 21, 0x4e0811a1);
    StepI(a, b, c, d, x[4], 6, 0xf7537e82);
    StepI(d, a, b, c, x[11], 10, 0xbd3af235);
    StepI(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    StepI(b, c, d, a, x[9], 21, 0xeb86d391);

    h0 += a;
    h1 += b;
    h2 += c;
    h3 += d;
  }
  hash_words[0] = h0;
  hash_words[1] = h1;
  hash_words[2] = h2;
  hash_words[3] = h3;
}

// The text is taken by value, so that callers can hand over one they are
// done with.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::string md5(std::string text) { return MD5(text).hexdigest(); }
