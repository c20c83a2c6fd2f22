// Lowercase hexadecimal text of digest bytes, two characters per byte.
#ifndef LINK_HEX_H_
#define LINK_HEX_H_

#include <cstddef>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace hex {

// "00" to "ff", the pair for each byte value.
struct Pairs {
  char text[512];
  constexpr Pairs() : text{} {
    constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 256; ++i) {
      text[2 * i] = digits[i >> 4];
      text[2 * i + 1] = digits[i & 0x0f];
    }
  }
};
inline constexpr Pairs pairs;

// The 2 * size characters of `bytes` into `text`.
template <std::size_t size>
void Write(const unsigned char (&bytes)[size], char (&text)[2 * size]) {
  for (std::size_t i = 0; i < size; ++i) {
    std::memcpy(text + 2 * i, pairs.text + 2 * bytes[i], 2);
  }
}

#ifdef __SSE2__
// The 32 characters of the 16 bytes in `bytes`, written with two wide
// stores: text written byte by byte and then read back with wide loads (a
// copy of it) waits for every byte store to complete.
inline void Write16(__m128i bytes, char* text) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
  const __m128i low = _mm_and_si128(bytes, nibble);
  const auto ascii = [](__m128i n) {
    const __m128i letter = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')),
                        _mm_and_si128(letter, _mm_set1_epi8('a' - '0' - 10)));
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text),
                   ascii(_mm_unpacklo_epi8(high, low)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 16),
                   ascii(_mm_unpackhi_epi8(high, low)));
}
#endif

// Built in a local buffer: stores into the string itself would make the
// compiler reload its data pointer for every character.
template <std::size_t size>
std::string Text(const unsigned char (&bytes)[size]) {
  char text[2 * size];
  Write(bytes, text);
  return std::string(text, sizeof text);
}

}  // namespace hex

#endif  // LINK_HEX_H_
