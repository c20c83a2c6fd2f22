// How the floors copy and look at a URL's bytes: 16 or 32 at a time, in
// the loads and stores that the module's own passes use, so that a floor
// costs no more than the least such a pass can.
#ifndef LINK_FLOOR_BYTES_H_
#define LINK_FLOOR_BYTES_H_

#include <algorithm>
#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace floor_bytes {

constexpr std::size_t markerLength = 3;  // "ak:"
constexpr std::size_t tokenLength = 7;   // "?hdnts="
// The longest replacement: "?hdnts=data=", a SHA-1 hash and '~'.
constexpr std::size_t maxReplacement = 12 + 40 + 1;

#ifdef __SSE2__
// A bit for each of the 16 bytes that is U+0000 or '?'.
inline unsigned StopBits(__m128i bytes) {
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('?')))));
}
#endif

// Copies the `length` bytes at `in` to `out` and returns where the first
// U+0000 or '?' among them stands, or `length`: each byte is looked at once,
// in the pass that copies it, 32 bytes a step as the module's pass over a
// string view takes them.
inline std::size_t CopyToFirstStop(const char* in, std::size_t length,
                                   char* out) {
  std::size_t first = length;
  std::size_t i = 0;
#ifdef __SSE2__
  const auto load = [&](std::size_t at) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), bytes);
    return bytes;
  };
  const auto found = [&](std::size_t at, unsigned bits) {
    if (bits != 0 && first == length) {
      first = at + static_cast<std::size_t>(__builtin_ctz(bits));
    }
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i question = _mm_set1_epi8('?');
  for (; i + 32 <= length; i += 32) {
    const __m128i low = load(i);
    const __m128i high = load(i + 16);
    // U+0000 in either half makes their least byte one.
    const __m128i any =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(low, high), zero),
                     _mm_or_si128(_mm_cmpeq_epi8(low, question),
                                  _mm_cmpeq_epi8(high, question)));
    if (_mm_movemask_epi8(any) != 0) {
      found(i, StopBits(low) | StopBits(high) << 16);
    }
  }
  if (i + 16 <= length) {
    found(i, StopBits(load(i)));
    i += 16;
  }
  if (i < length && length >= 16) {
    // The last 16 bytes, without those already looked at.
    found(length - 16,
          StopBits(load(length - 16)) & ~0U << (i - (length - 16)));
    i = length;
  }
#endif
  for (; i < length; ++i) {
    out[i] = in[i];
    if ((in[i] == '\0' || in[i] == '?') && first == length) {
      first = i;
    }
  }
  return first;
}

// Whether the `length` bytes at `in` hold U+0000: 64 bytes a step, their
// least byte compared with 0, as the module scans an unmarked URL.
inline bool HasNul(const char* in, std::size_t length) {
  std::size_t i = 0;
#ifdef __SSE2__
  const auto load = [&](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
  };
  const auto any = [](__m128i least) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
  };
  for (; i + 64 <= length; i += 64) {
    if (any(_mm_min_epu8(_mm_min_epu8(load(i), load(i + 16)),
                         _mm_min_epu8(load(i + 32), load(i + 48))))) {
      return true;
    }
  }
  for (; i + 16 <= length; i += 16) {
    if (any(load(i))) return true;
  }
  if (i < length && length >= 16) return any(load(length - 16));
#endif
  for (; i < length; ++i) {
    if (in[i] == '\0') return true;
  }
  return false;
}

// The same for the `length` UTF-16 units at `in`: 32 units a step.
inline bool HasNul(const char16_t* in, std::size_t length) {
  std::size_t i = 0;
#ifdef __SSE2__
  const auto zeros = [&](std::size_t at) {
    return _mm_cmpeq_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)),
        _mm_setzero_si128());
  };
  for (; i + 32 <= length; i += 32) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(zeros(i), zeros(i + 8)),
                     _mm_or_si128(zeros(i + 16), zeros(i + 24)));
    if (_mm_movemask_epi8(any) != 0) return true;
  }
  for (; i + 8 <= length; i += 8) {
    if (_mm_movemask_epi8(zeros(i)) != 0) return true;
  }
  if (i < length && length >= 8)
    return _mm_movemask_epi8(zeros(length - 8)) != 0;
#endif
  for (; i < length; ++i) {
    if (in[i] == 0) return true;
  }
  return false;
}

// Where the first '?' of the `length` bytes at `in` stands, from `from`
// (less than 16) on, or `length`: 16 bytes a step from `in` itself, with
// the bits of the bytes before `from` dropped.
inline std::size_t FirstQuestion(const char* in, std::size_t length,
                                 std::size_t from) {
  std::size_t i = 0;
#ifdef __SSE2__
  unsigned skip = ~0U << from;
  for (; i + 16 <= length; i += 16) {
    const unsigned bits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
            _mm_set1_epi8('?')))) &
        skip;
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(bits));
    skip = ~0U;
  }
#endif
  for (i = std::max(i, from); i < length; ++i) {
    if (in[i] == '?') return i;
  }
  return length;
}

// The `length` bytes at `in` copied to `out`, 16 at a time: the C
// library's copy, called for each string, costs more at these lengths.
inline void CopyOut(char* out, const char* in, std::size_t length) {
  std::size_t i = 0;
#ifdef __SSE2__
  const auto step = [&](std::size_t at) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + at),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
  };
  for (; i + 16 <= length; i += 16) step(i);
  if (i < length && length >= 16) {
    step(length - 16);
    i = length;
  }
#endif
  for (; i < length; ++i) out[i] = in[i];
}

// `count` bytes of a replacement, at most maxReplacement, written at `at`,
// which has room for 16 more.
inline void WriteReplacement(char* at, std::size_t count) {
  static constexpr char replacement[maxReplacement + 16] =
      "?hdnts=data=0123456789abcdef0123456789abcdef01234567~";
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i < count; i += 16) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(at + i),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(replacement + i)));
  }
#endif
  for (; i < count; ++i) at[i] = replacement[i];
}

// `count` bytes of '~' written at `at`, which has room for 16 more: the
// C library's fill, called for each string, costs more at these lengths.
inline void Fill(char* at, std::size_t count) {
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i < count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), _mm_set1_epi8('~'));
  }
#endif
  for (; i < count; ++i) at[i] = '~';
}

}  // namespace floor_bytes

#endif  // LINK_FLOOR_BYTES_H_
