// Copies of a few bytes without a library call: the pieces that the
// module copies (of a URL, of a digest's message) are short, and a call
// through the procedure linkage table costs more than the copy.
#ifndef LINK_SHORT_COPY_H_
#define LINK_SHORT_COPY_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#define LINK_INLINE inline __attribute__((always_inline))

namespace ShortCopy {

// `size` bytes, sizeof(Word) to 2 * sizeof(Word), as two overlapping
// fixed-size copies, which the compiler writes as moves.
template <typename Word>
LINK_INLINE void CopyEnds(char* out, const char* from, std::size_t size) {
  Word first;
  Word last;
  __builtin_memcpy(&first, from, sizeof first);
  __builtin_memcpy(&last, from + size - sizeof last, sizeof last);
  __builtin_memcpy(out, &first, sizeof first);
  __builtin_memcpy(out + size - sizeof last, &last, sizeof last);
}

// `size` bytes from `from` to `out`; returns the end of the copy. Sixteen
// bytes a step, the last step overlapping the one before.
LINK_INLINE char* CopyBytes(char* out, const char* from, std::size_t size) {
#ifdef __SSE2__
  if (size >= 16) {
    for (std::size_t i = 0; i + 16 < size; i += 16) {
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(out + i),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + size - 16),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16)));
    return out + size;
  }
#else
  for (; size >= 16; size -= 16, from += 16, out += 16) {
    __builtin_memcpy(out, from, 16);
  }
#endif
  if (size >= 8) {
    CopyEnds<std::uint64_t>(out, from, size);
  } else if (size >= 4) {
    CopyEnds<std::uint32_t>(out, from, size);
  } else if (size >= 2) {
    CopyEnds<std::uint16_t>(out, from, size);
  } else if (size == 1) {
    *out = *from;
  }
  return out + size;
}

// Copies `pieces` one after another to `out` when together they are at
// most `room` bytes, and returns their size; returns `room` + 1, with
// `out` partly written, when they are more.
inline std::size_t Gather(std::initializer_list<std::string_view> pieces,
                          char* out, std::size_t room) {
  std::size_t total = 0;
  for (const std::string_view piece : pieces) {
    if (piece.size() > room - total) return room + 1;
    CopyBytes(out + total, piece.data(), piece.size());
    total += piece.size();
  }
  return total;
}

}  // namespace ShortCopy

#endif  // LINK_SHORT_COPY_H_
