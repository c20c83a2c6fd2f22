// UTF-16 text copied to one byte a unit, where every unit fits one.
#ifndef LINK_UTF16_H_
#define LINK_UTF16_H_

#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Utf16 {

// Copies UTF-16 units to one byte each; false when one needs two.
inline bool Narrow(const char16_t* __restrict units, std::size_t length,
                   char* __restrict out) {
  std::size_t i = 0;
#ifdef __SSE2__
  // 16 units a round: any high byte shows in `high`; the two halves packed
  // with unsigned saturation are the bytes when none does.
  const __m128i highBytes = _mm_set1_epi16(static_cast<short>(0xFF00));
  __m128i high = _mm_setzero_si128();
  for (; i + 16 <= length; i += 16) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
    high = _mm_or_si128(high, _mm_and_si128(_mm_or_si128(a, b), highBytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(a, b));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF) {
    return false;
  }
#endif
  char16_t all = 0;
  for (; i < length; ++i) {
    all |= units[i];
    out[i] = static_cast<char>(units[i]);
  }
  return all <= 0xFF;
}

}  // namespace Utf16

#endif  // LINK_UTF16_H_
