// Lowercase hexadecimal text of digest bytes, two characters per byte.
#ifndef LINK_HEX_H_
#define LINK_HEX_H_

#include <cstddef>
#include <cstring>
#include <string>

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

// Built in a local buffer: stores into the string itself would make the
// compiler reload its data pointer for every character.
template <std::size_t size>
std::string Text(const unsigned char (&bytes)[size]) {
  char text[2 * size];
  for (std::size_t i = 0; i < size; ++i) {
    std::memcpy(text + 2 * i, pairs.text + 2 * bytes[i], 2);
  }
  return std::string(text, sizeof text);
}

}  // namespace hex

#endif  // LINK_HEX_H_
