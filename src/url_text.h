// What both faces of the module need to prepare a URL from the engine's
// own string forms (one byte or two a character) without going through
// UTF-8: the one-byte rule as the bytes are read, and the checks on
// two-byte text.
#ifndef LINK_URL_TEXT_H_
#define LINK_URL_TEXT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "service.h"
#include "short_copy.h"

namespace UrlText {

// Room on the stack for short text, on the heap past it.
template <typename Unit>
class Buffer {
 public:
  static constexpr std::size_t localLength = 1024 / sizeof(Unit);

  Unit* Get(std::size_t length) {
    if (length <= localLength) return local;
    heap.reset(new Unit[length]);
    return heap.get();
  }
  void Release() { heap.reset(); }

 private:
  // One-byte text on a cache line's start: a result's stores and the
  // engine's copy of it then cross fewer lines (about 5 % of a marked URL's
  // call on Node 24). Wider units keep their own alignment: a frame aligned
  // to 64 costs every call of a caller that holds one (1 to 3 % on Node 20
  // and 22, measured when their copy path held the two-byte path's
  // buffer).
  alignas(sizeof(Unit) == 1 ? 64 : alignof(Unit)) Unit local[localLength];
  std::unique_ptr<Unit[]> heap;
};

inline std::string_view UpToNul(std::string_view text) {
  if (text.empty()) return text;
  const void* nul = std::memchr(text.data(), 0, text.size());
  if (nul == nullptr) return text;
  return text.substr(0, static_cast<const char*>(nul) - text.data());
}

// LINK_RARELY marks what a URL rarely is or holds (long, short, cut by
// U+0000), so that the usual way through is laid out in one run;
// LINK_COLD marks code that only such URLs reach, kept out of that run.
#define LINK_RARELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#define LINK_COLD __attribute__((noinline, cold))

using ShortCopy::CopyBytes;

constexpr char marker[] = {'a', 'k', ':'};
constexpr char token[] = {'?', 'h', 'd', 'n', 't', 's', '='};
constexpr char16_t token16[] = {u'?', u'h', u'd', u'n', u't', u's', u'='};
constexpr char tokenStart[] = {'?', 'h', 'd', 'n', 't', 's',
                               '=', 'd', 'a', 't', 'a', '='};

// Whether the seven units of `want` (the token) stand at `at` in the
// `length` units at `data`: two overlapping words of four units each,
// compared whole.
template <typename Word, typename Unit>
LINK_INLINE bool UnitsAt(const Unit (&want)[7], const Unit* data,
                         std::size_t length, std::size_t at) {
  static_assert(sizeof(Word) == 4 * sizeof(Unit), "four units a word");
  if (at + 7 > length) return false;
  Word first;
  Word last;
  Word want_first;
  Word want_last;
  __builtin_memcpy(&first, data + at, sizeof first);
  __builtin_memcpy(&last, data + at + 3, sizeof last);
  __builtin_memcpy(&want_first, want, sizeof want_first);
  __builtin_memcpy(&want_last, want + 3, sizeof want_last);
  return first == want_first && last == want_last;
}

// The text that the one-byte rule reads, one byte a character: At(i) is a
// character, Load(i) the 16 from i on as bytes, and Fits() tells whether
// the bytes read so far were the characters themselves.

// One-byte (Latin-1) text, read as it is.
class Latin1Text {
 public:
  explicit Latin1Text(std::string_view text)
      : data(text.data()), length(text.size()) {}

  std::size_t size() const { return length; }
  unsigned At(std::size_t i) const {
    return static_cast<unsigned char>(data[i]);
  }
#ifdef __SSE2__
  __m128i Load(std::size_t i) const {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
  }
#endif
  bool TokenAt(std::size_t at) const {
    return UnitsAt<std::uint32_t>(token, data, length, at);
  }
  char* CopyTo(char* out, std::size_t from, std::size_t count) const {
    return CopyBytes(out, data + from, count);
  }
  bool Fits() const { return true; }
  // Marked text takes the rule in two passes of 32 bytes a step, which
  // cost less than one of 16 on bytes read as they are.
  static constexpr bool wideSteps = true;

 private:
  const char* data;
  std::size_t length;
};

// Two-byte (UTF-16) text, narrowed to a byte a unit as it is read, so that
// text of one byte a character takes the one-byte rule without a copy of
// its own. A unit past 0xFF reads as another byte (0xFF, or U+0000 from
// 0x8000 on), never as the marker's or the token's, and Fits() is false
// from then on: the caller then takes the two-byte path.
class NarrowedText {
 public:
  NarrowedText(const char16_t* units, std::size_t length)
      : data(units), length(length) {}

  std::size_t size() const { return length; }
  unsigned At(std::size_t i) {
    high |= data[i];
    return data[i];
  }
#ifdef __SSE2__
  // Packed with unsigned saturation; a unit that needs two bytes clears its
  // bits in `narrow`. A mask that a general register holds, not a vector,
  // so that it stays in a register across a call (a vector register would
  // be saved around it).
  __m128i Load(std::size_t i) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 8));
    const __m128i highBytes = _mm_and_si128(
        _mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF00)));
    narrow &= static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(highBytes, _mm_setzero_si128())));
    return _mm_packus_epi16(a, b);
  }
#endif
  bool TokenAt(std::size_t at) const {
    return UnitsAt<std::uint64_t>(token16, data, length, at);
  }
  char* CopyTo(char* out, std::size_t from, std::size_t count) {
    std::size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= count; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Load(from + i));
    }
#endif
    for (; i < count; ++i) out[i] = static_cast<char>(At(from + i));
    return out + count;
  }
  bool Fits() const {
#ifdef __SSE2__
    if (narrow != 0xFFFF) return false;
#endif
    return high <= 0xFF;
  }
  // One pass of 16 a step: the two passes of 32, narrowing as they read,
  // measured 3 to 5 % slower over Node-API on Node 26.
  static constexpr bool wideSteps = false;

 private:
  const char16_t* data;
  std::size_t length;
  unsigned high = 0;  // every unit At read, or-ed
#ifdef __SSE2__
  unsigned narrow = 0xFFFF;  // a bit a byte: clear where a high byte was read
#endif
};

template <typename Text>
LINK_INLINE bool BeginsWithMarker(Text& text) {
  return text.size() >= 3 && text.At(0) == marker[0] &&
         text.At(1) == marker[1] && text.At(2) == marker[2];
}

// Where the first NUL is, from `from` on, or the text's size.
template <typename Text>
LINK_INLINE std::size_t NulAt(Text& text, std::size_t from) {
  const std::size_t size = text.size();
  std::size_t i = from;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const auto nuls = [&](std::size_t at) {
    return _mm_cmpeq_epi8(text.Load(at), zero);
  };
  // Whether the 64 bytes from `at` hold a NUL: their least byte is one.
  const auto any64 = [&](std::size_t at) {
    const __m128i least =
        _mm_min_epu8(_mm_min_epu8(text.Load(at), text.Load(at + 16)),
                     _mm_min_epu8(text.Load(at + 32), text.Load(at + 48)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0;
  };
  // 64 bytes a step while none is NUL, the last 64 in one step that
  // overlaps the one before; then 16 at a time to find it.
  if (size >= i + 64) {
    for (; i + 64 <= size; i += 64) {
      if (LINK_RARELY(any64(i))) break;
    }
    // Past the steps, and none held a NUL: the last 64 tell the rest.
    if (i + 64 > size && (i == size || !any64(size - 64))) return size;
  }
  for (; i + 16 <= size; i += 16) {
    const int found = _mm_movemask_epi8(nuls(i));
    if (LINK_RARELY(found != 0)) {
      return i + static_cast<std::size_t>(__builtin_ctz(found));
    }
  }
  if (i < size && size >= 16) {
    // The last 16 bytes, without those already seen.
    const std::size_t last = size - 16;
    const auto found =
        static_cast<unsigned>(_mm_movemask_epi8(nuls(last))) >> (i - last);
    return found != 0 ? i + static_cast<std::size_t>(__builtin_ctz(found))
                      : size;
  }
#endif
  for (; i < size; ++i) {
    if (text.At(i) == '\0') return i;
  }
  return size;
}

// Writes the token's replacement at `at`: "?hdnts=data=", the service's
// hash and '~'. All of the hash's room is written: what lies past a
// shorter hash is written over by what follows, or lies past the result's
// end. Returns the replacement's size.
LINK_INLINE std::size_t WriteReplacement(char* at,
                                         const SharedLinkService& service) {
  __builtin_memcpy(at, tokenStart, sizeof tokenStart);
  const std::size_t hash_size = service.CopyHash(at + sizeof tokenStart);
  at[sizeof tokenStart + hash_size] = '~';
  return sizeof tokenStart + hash_size + 1;
}

// Sixteen bytes of text at a time: one vector where there is SSE2.
#ifdef __SSE2__
using Chunk = __m128i;
LINK_INLINE Chunk LoadChunk(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
LINK_INLINE void StoreChunk(char* at, Chunk chunk) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), chunk);
}
// One bit for each byte that is U+0000 or '?'.
LINK_INLINE unsigned StopBits(Chunk chunk) {
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_setzero_si128()),
                   _mm_cmpeq_epi8(chunk, _mm_set1_epi8('?')))));
}
#else
struct Chunk {
  char bytes[16];
};
LINK_INLINE Chunk LoadChunk(const char* at) {
  Chunk chunk;
  __builtin_memcpy(chunk.bytes, at, 16);
  return chunk;
}
LINK_INLINE void StoreChunk(char* at, const Chunk& chunk) {
  __builtin_memcpy(at, chunk.bytes, 16);
}
LINK_INLINE unsigned StopBits(const Chunk& chunk) {
  unsigned bits = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const char c = chunk.bytes[i];
    bits |= static_cast<unsigned>(c == '\0' || c == '?') << i;
  }
  return bits;
}
#endif

#ifdef __SSE2__
// The rule on marked text, after the marker, in one pass that copies as it
// scans: each 16 bytes are loaded once, stored to the result and looked at
// for U+0000 and the token. Returns the result's size. Before the token,
// each step stores its 16 bytes whole; the replacement and the rest,
// written after, cover what a step stored past the token. `out` has
// MarkedRoom(text.size()) bytes, at least the longest result: no step
// stores past that.
template <typename Text>
LINK_INLINE std::size_t WriteMarked(Text& text,
                                    const SharedLinkService& service,
                                    char* out) {
  constexpr std::size_t rest = sizeof marker;  // where the rest starts
  const std::size_t rest_size = text.size() - rest;
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  std::size_t found_at = std::string_view::npos;
  for (; i + 16 <= rest_size && found_at == std::string_view::npos; i += 16) {
    const __m128i bytes = text.Load(rest + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    unsigned stops = StopBits(bytes);
    if (LINK_RARELY(stops != 0)) {
      // Rare: the token's '?', or a NUL.
      for (; stops != 0; stops &= stops - 1) {
        const std::size_t at =
            i + static_cast<std::size_t>(__builtin_ctz(stops));
        if (text.At(rest + at) == '\0') return at;  // no token before U+0000
        if (text.TokenAt(rest + at)) {
          found_at = at;
          break;
        }
      }
    }
  }
  for (; i < rest_size && found_at == std::string_view::npos; ++i) {
    const unsigned c = text.At(rest + i);
    out[i] = static_cast<char>(c);
    if (c == '\0') return i;
    if (c == '?' && text.TokenAt(rest + i)) found_at = i;
  }
  if (found_at == std::string_view::npos) return rest_size;  // marker only

  // The rest after the token, copied and scanned for U+0000.
  const std::size_t tail = found_at + sizeof token;
  std::size_t from = tail;
  std::size_t to = found_at + WriteReplacement(out + found_at, service);
  for (; from + 16 <= rest_size; from += 16, to += 16) {
    const __m128i bytes = text.Load(rest + from);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + to), bytes);
    const int nuls = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero));
    if (LINK_RARELY(nuls != 0)) {
      return to + static_cast<std::size_t>(__builtin_ctz(nuls));
    }
  }
  if (from < rest_size && rest_size >= tail + 16) {
    // The last 16 bytes of the rest in one step, overlapping the step
    // before: what it stores again is the same rest, and the bits of what
    // it looked at already are dropped.
    const std::size_t seen = from - (rest_size - 16);
    const __m128i bytes = text.Load(rest + rest_size - 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + to - seen), bytes);
    const unsigned nuls =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) >>
        seen;
    if (nuls != 0) return to + static_cast<std::size_t>(__builtin_ctz(nuls));
    return to + (rest_size - from);
  }
  for (; from < rest_size; ++from, ++to) {
    const unsigned c = text.At(rest + from);
    if (c == '\0') return to;
    out[to] = static_cast<char>(c);
  }
  return to;
}

// Where the head of marked text ends: at the token, or at the end of what
// the result keeps (a NUL or the text's end) where there is none.
struct Head {
  std::size_t at;
  bool token;
};

// WriteMarkedWide's first pass: copies the text after the marker to `out`
// up to its token, 32 bytes a step, then 16 and one at a time for the
// last fewer than 32; a step that holds a NUL or a '?' is looked at byte
// by byte. A step may store past the token; what follows it is written
// over.
template <typename Text>
LINK_INLINE Head CopyHead(Text& text, char* out) {
  constexpr std::size_t rest = sizeof marker;  // where the rest starts
  const std::size_t rest_size = text.size() - rest;
  const __m128i zero = _mm_setzero_si128();
  const __m128i question = _mm_set1_epi8('?');
  std::size_t i = 0;
  for (;;) {
    unsigned stops;
    std::size_t width;
    if (i + 32 <= rest_size) {
      const __m128i first = text.Load(rest + i);
      const __m128i second = text.Load(rest + i + 16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), second);
      // A NUL in either half makes their least byte one.
      const __m128i any =
          _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(first, second), zero),
                       _mm_or_si128(_mm_cmpeq_epi8(first, question),
                                    _mm_cmpeq_epi8(second, question)));
      width = 32;
      if (_mm_movemask_epi8(any) == 0) {
        i += width;
        continue;
      }
      stops = StopBits(first) | StopBits(second) << 16;
    } else if (i + 16 <= rest_size) {
      const __m128i bytes = text.Load(rest + i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
      width = 16;
      stops = StopBits(bytes);
    } else {
      for (; i < rest_size; ++i) {
        const unsigned c = text.At(rest + i);
        out[i] = static_cast<char>(c);
        if (c == '\0') return {i, false};
        if (c == '?' && text.TokenAt(rest + i)) return {i, true};
      }
      return {rest_size, false};
    }
    // The token's '?' once a URL; other '?' and a NUL are rare.
    for (; stops != 0; stops &= stops - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(stops));
      if (text.At(rest + at) == '\0') return {at, false};  // no token before
      if (text.TokenAt(rest + at)) return {at, true};
    }
    i += width;
  }
}

// Copies the `Width` bytes (16 or 32) at `at` after the marker to
// `moved + at` and returns a bit for each NUL among them.
template <std::size_t Width, typename Text>
LINK_INLINE unsigned CopyStep(Text& text, std::size_t at, char* moved) {
  static_assert(Width == 16 || Width == 32, "one or two vectors");
  constexpr std::size_t rest = sizeof marker;
  const __m128i zero = _mm_setzero_si128();
  const auto nuls = [&](__m128i bytes) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
  };
  const __m128i first = text.Load(rest + at);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(moved + at), first);
  if constexpr (Width == 16) return nuls(first);
  const __m128i second = text.Load(rest + at + 16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(moved + at + 16), second);
  // A NUL in either half makes their least byte one.
  if (LINK_RARELY(nuls(_mm_min_epu8(first, second)) != 0)) {
    return nuls(first) | nuls(second) << 16;
  }
  return 0;
}

// CopyTail for a tail of `Width` bytes or more: `Width` a step, and the
// last `Width` in one step that overlaps the one before. What that step
// stores again is the same text; the bits of what was looked at already
// are dropped.
template <std::size_t Width, typename Text>
LINK_INLINE std::size_t CopyTailBy(Text& text, std::size_t start, char* moved) {
  const std::size_t rest_size = text.size() - sizeof marker;
  std::size_t from = start;
  for (; from + Width <= rest_size; from += Width) {
    const unsigned found = CopyStep<Width>(text, from, moved);
    if (LINK_RARELY(found != 0)) {
      return from - start + static_cast<std::size_t>(__builtin_ctz(found));
    }
  }
  if (from < rest_size) {
    const std::size_t last = rest_size - Width;
    const unsigned found = CopyStep<Width>(text, last, moved) >> (from - last);
    if (found != 0) {
      return from - start + static_cast<std::size_t>(__builtin_ctz(found));
    }
  }
  return rest_size - start;
}

// WriteMarkedWide's last pass: copies the text from `start` (after the
// marker) on to `moved + start`, up to its first NUL, and returns the
// number of bytes copied: in steps as wide as the tail allows, one at a
// time where it is shorter than 16.
template <typename Text>
LINK_INLINE std::size_t CopyTail(Text& text, std::size_t start, char* moved) {
  const std::size_t rest_size = text.size() - sizeof marker;
  const std::size_t length = rest_size - start;
  if (length >= 32) return CopyTailBy<32>(text, start, moved);
  if (length >= 16) return CopyTailBy<16>(text, start, moved);
  std::size_t from = start;
  for (; from < rest_size; ++from) {
    const unsigned c = text.At(sizeof marker + from);
    if (c == '\0') break;
    moved[from] = static_cast<char>(c);
  }
  return from - start;
}

// The same in two passes, for text whose bytes are read as they are: the
// head copied and looked at for U+0000 and the token, 32 bytes a step; the
// replacement written over the token and what a step stored past it; and
// the rest after the token copied behind it, 32 bytes a step (16 and then
// one at a time where it is shorter). `out` has MarkedRoom(text.size())
// bytes.
template <typename Text>
LINK_INLINE std::size_t WriteMarkedWide(Text& text,
                                        const SharedLinkService& service,
                                        char* out) {
  const Head head = CopyHead(text, out);
  if (!head.token) return head.at;  // no token before U+0000 or the end

  // The rest after the token, copied behind the replacement: the byte at
  // `from` goes to `moved + from`.
  const std::size_t from = head.at + sizeof token;
  const std::size_t to = head.at + WriteReplacement(out + head.at, service);
  char* const moved = out + (to - from);
  return to + CopyTail(text, from, moved);
}
#else
// The first NUL after the marker and the first token before it, in one
// pass: the token holds no NUL, so a token found whole lies before it.
struct Scan {
  std::size_t length;  // up to the first NUL
  std::size_t token;   // where the token starts, or npos
};

template <typename Text>
LINK_INLINE Scan ScanForToken(Text& text, std::size_t from) {
  const std::size_t size = text.size();
  for (std::size_t i = from; i < size; ++i) {
    const unsigned c = text.At(i);
    if (c == '\0') return {i, std::string_view::npos};
    if (c == '?' && text.TokenAt(i)) {
      return {NulAt(text, i + sizeof token), i};
    }
  }
  return {size, std::string_view::npos};
}
#endif

// The room for the result of marked text of `length` characters: the rest
// after the marker and the longest replacement ("?hdnts=data=", a SHA-1
// hash and '~'), more than the longest result, which loses the token.
constexpr std::size_t MarkedRoom(std::size_t length) {
  return length - sizeof marker + sizeof tokenStart +
         SharedLinkService::maxHashSize + 1;
}

// What a URL comes to: itself, a one-byte result written to a buffer, too
// long a result, or a case for the UTF-8 path.
enum class Outcome { kSame, kMade, kTooLong, kNotOneByte };

// The hash goes only into a URL with the token: the others need no look at
// the shared state.
inline std::string HashFor(const PreparedUrl& prepared,
                           const SharedLinkService& service) {
  return prepared.kind == PreparedUrl::Kind::kToken ? service.CurrentHash()
                                                    : std::string();
}

// PrepareOneByte's part for text that does not begin with the marker: it
// comes back as it is (kSame) or cut at its first NUL.
template <typename Text>
LINK_INLINE Outcome PrepareUnmarked(Text& text, Buffer<char>& buffer,
                                    char*& out, std::size_t& size) {
  const std::size_t length = NulAt(text, 0);
  if (!text.Fits()) return Outcome::kNotOneByte;
  if (length == text.size()) return Outcome::kSame;
  size = length;  // cut at the NUL
  out = buffer.Get(size);
  text.CopyTo(out, 0, size);  // what NulAt read, which fits
  return Outcome::kMade;
}

// PrepareOneByte's part for text that begins with the marker.
template <typename Text>
LINK_INLINE Outcome PrepareMarked(Text& text, const SharedLinkService& service,
                                  std::size_t maxLength, Buffer<char>& buffer,
                                  char*& out, std::size_t& size) {
#ifdef __SSE2__
  out = buffer.Get(MarkedRoom(text.size()));
  // Read through a copy of the reader in locals: a store through `out`
  // could be to the caller's, so its members would be loaded again after
  // each store.
  Text local = text;
  if constexpr (Text::wideSteps) {
    size = WriteMarkedWide(local, service, out);
  } else {
    size = WriteMarked(local, service, out);
  }
  text = local;
#else
  const Scan scan = ScanForToken(text, sizeof marker);
  if (scan.token == std::string_view::npos) {
    size = scan.length - sizeof marker;
    out = buffer.Get(size);
    text.CopyTo(out, sizeof marker, size);
  } else {
    const std::size_t head = scan.token - sizeof marker;
    const std::size_t tail = scan.length - scan.token - sizeof token;
    out = buffer.Get(head + sizeof tokenStart + SharedLinkService::maxHashSize +
                     1 + tail);
    char* at = text.CopyTo(out, sizeof marker, head);
    at += WriteReplacement(at, service);
    at = text.CopyTo(at, scan.token + sizeof token, tail);
    size = static_cast<std::size_t>(at - out);
  }
#endif
  if (!text.Fits()) return Outcome::kNotOneByte;
  if (size > maxLength) return Outcome::kTooLong;
  return Outcome::kMade;
}

// Prepares text of one byte a character. The marker and the token are
// ASCII, so the rule finds them where it would in the UTF-8 form, and the
// result is the same characters; it is written to `out`, `size` bytes
// long, unless that is longer than `maxLength`. The same rule as
// LinkService::Prepare, as the bytes are read and with inline copies.
// Text that turns out to need two bytes a character is a case for the
// caller's two-byte path (kNotOneByte).
template <typename Text>
inline Outcome PrepareOneByte(Text& text, const SharedLinkService& service,
                              std::size_t maxLength, Buffer<char>& buffer,
                              char*& out, std::size_t& size) {
  if (BeginsWithMarker(text)) {
    return PrepareMarked(text, service, maxLength, buffer, out, size);
  }
  return PrepareUnmarked(text, buffer, out, size);
}

// The same on one-byte (Latin-1) text, which always fits.
inline Outcome PrepareLatin1(std::string_view latin1,
                             const SharedLinkService& service,
                             std::size_t maxLength, Buffer<char>& buffer,
                             char*& out, std::size_t& size) {
  Latin1Text text(latin1);
  return PrepareOneByte(text, service, maxLength, buffer, out, size);
}

// The same on one-byte text that begins with the marker.
LINK_INLINE Outcome PrepareMarkedLatin1(std::string_view latin1,
                                        const SharedLinkService& service,
                                        std::size_t maxLength,
                                        Buffer<char>& buffer, char*& out,
                                        std::size_t& size) {
  Latin1Text text(latin1);
  return PrepareMarked(text, service, maxLength, buffer, out, size);
}

// The same on one-byte text read in place. An unmarked URL without a NUL,
// which comes back as it is (kSame), is told apart inline, without a call
// into the rule.
LINK_INLINE Outcome PrepareInPlace(std::string_view latin1,
                                   const SharedLinkService& service,
                                   std::size_t maxLength, Buffer<char>& buffer,
                                   char*& out, std::size_t& size) {
  Latin1Text text(latin1);
  if (BeginsWithMarker(text)) {
    return PrepareMarkedLatin1(latin1, service, maxLength, buffer, out, size);
  }
  return PrepareUnmarked(text, buffer, out, size);
}

// One-byte text that the engine copies into the module's memory, prepared
// where it lies. A marked URL's result ends where the text ends: the tail
// after the token stays where the engine wrote it, the head moves back over
// the marker and over the room that the longer replacement needs. One
// buffer, then, and the tail is only read, not copied again.
class WrittenText {
 public:
  WrittenText() = default;
  WrittenText(const WrittenText&) = delete;
  WrittenText& operator=(const WrittenText&) = delete;

  // Where to write `length` bytes (and one more, for writers that end the
  // text with a NUL). The layout is for a hash of `hash_size`; another
  // size found when the result is made costs one move of the tail.
  char* Room(std::size_t length, std::size_t hash_size) {
    // A head that moves by less than a step would overwrite bytes that the
    // step after it still reads.
    shift = 2 * sizeof marker + std::max(hash_size, minLayoutHash);
    const std::size_t need = front + length + back + alignment;
    char* base = local;
    if (LINK_RARELY(need > sizeof local)) {
      heap.reset(new char[need]);
      base = heap.get();
    }
    const auto at = reinterpret_cast<std::uintptr_t>(base) + front;
    text = base + (((at + alignment - 1) & ~(alignment - 1)) -
                   reinterpret_cast<std::uintptr_t>(base));
    return text;
  }

  // The rule on the `length` bytes written at Room(): the result is left at
  // `out`, `size` bytes long, unless that is longer than `maxLength`.
  LINK_INLINE Outcome Prepare(std::size_t length,
                              const SharedLinkService& service,
                              std::size_t maxLength, char*& out,
                              std::size_t& size) {
    Latin1Text written({text, length});
    if (!BeginsWithMarker(written)) {
      size = NulAt(written, 0);
      out = text;
      return size == length ? Outcome::kSame : Outcome::kMade;
    }
    out = Result();
    const std::size_t stop = MoveHead(length);

    // The head, up to U+0000 or the end: the marker was all there was.
    if (LINK_RARELY(stop >= length || text[stop] == '\0')) {
      size = stop - sizeof marker;
      return Outcome::kMade;
    }
    size = WriteToken(stop, length, service.ReadHash());
    return LINK_RARELY(size > maxLength) ? Outcome::kTooLong : Outcome::kMade;
  }

 private:
  static constexpr std::size_t alignment = 16;
  static constexpr std::size_t minLayoutHash = 16;
  // Room before the text for the head's move, after it for the tail's
  // when the hash has grown, and for a writer's NUL.
  static constexpr std::size_t front =
      2 * sizeof marker + SharedLinkService::maxHashSize;
  static constexpr std::size_t back = SharedLinkService::maxHashSize + 1;

  // Moves the text after the marker back by `shift` up to the first NUL or
  // token, and returns where that stops (`length` when neither is found).
  // A step is stored `shift` back, more than a step, so no store reaches a
  // byte that is still to be looked at.
  LINK_INLINE std::size_t MoveHead(std::size_t length) {
    if (LINK_RARELY(length < 16)) return MoveShortHead(length);
    // In locals: a store through char* could be to the members, so the
    // compiler would load them again after each step.
    const char* const from = text;
    char* const to = text - shift;
    const auto step = [&](std::size_t at, unsigned skip) {
      const Chunk chunk = LoadChunk(from + at);
      StoreChunk(to + at, chunk);
      const unsigned bits = StopBits(chunk) & skip;
      // Rare: the token's '?', or a NUL.
      return LINK_RARELY(bits != 0) ? Stop(from, at, bits, length)
                                    : std::string_view::npos;
    };
    // The first step without the marker.
    std::size_t stop = step(0, ~0U << sizeof marker);
    std::size_t i = 16;
    for (; stop == std::string_view::npos && i + 16 <= length; i += 16) {
      stop = step(i, ~0U);
    }
    if (stop != std::string_view::npos) return stop;
    if (i < length) {
      // The last 16 bytes, without those that the step before looked at.
      const std::size_t last = length - 16;
      stop = step(last, ~0U << (i - last));
      if (stop != std::string_view::npos) return stop;
    }
    return length;
  }

  // The same for text too short for a step: byte by byte, the bytes moved
  // after.
  LINK_COLD std::size_t MoveShortHead(std::size_t length) {
    std::size_t i = sizeof marker;
    for (; i < length; ++i) {
      if (text[i] == '\0' ||
          (text[i] == '?' && Latin1Text({text, length}).TokenAt(i))) {
        break;
      }
    }
    std::memmove(text + sizeof marker - shift, text + sizeof marker,
                 i - sizeof marker);
    return i;
  }

  // The first of the marked bytes at `base` + bit that is U+0000 or starts
  // the token, or npos.
  LINK_INLINE static std::size_t Stop(const char* text, std::size_t base,
                                      unsigned bits, std::size_t length) {
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t at =
          base + static_cast<std::size_t>(__builtin_ctz(bits));
      if (text[at] == '\0' || Latin1Text({text, length}).TokenAt(at)) {
        return at;
      }
    }
    return std::string_view::npos;
  }

  // Writes the replacement for the token at `at` between the moved head
  // and the tail, and returns the result's size.
  LINK_INLINE std::size_t WriteToken(std::size_t at, std::size_t length,
                                     const SharedLinkService::HashWords& hash) {
    const std::size_t hash_size = hash.size;
    const std::size_t tail = at + sizeof token;
    Latin1Text written({text, length});
    const std::size_t tail_size = NulAt(written, tail) - tail;
    const std::size_t head_size = at - sizeof marker;
    char* replacement = Result() + head_size;
    const std::size_t replacement_size = sizeof tokenStart + hash_size + 1;
    if (LINK_RARELY(replacement + replacement_size != text + tail)) {
      // The hash changed size since the layout was chosen.
      std::memmove(replacement + replacement_size, text + tail, tail_size);
    }
    __builtin_memcpy(replacement, tokenStart, sizeof tokenStart);
    hash.StoreTo(replacement + sizeof tokenStart);
    replacement[sizeof tokenStart + hash_size] = '~';
    return head_size + replacement_size + tail_size;
  }

  char* Result() const { return text + sizeof marker - shift; }

  alignas(alignment) char local[1024];
  std::unique_ptr<char[]> heap;
  char* text = nullptr;
  std::size_t shift = 0;
};

template <typename Unit>
bool BeginsWithMarker(const Unit* units, std::size_t length) {
  static_assert(sizeof(Unit) == 2, "UTF-16 code units");
  return length >= 3 && units[0] == 'a' && units[1] == 'k' && units[2] == ':';
}

// True when two-byte text does not begin with the marker and holds no NUL
// and no lone surrogate: the URL then comes back as it is.
template <typename Unit>
bool ComesBackAsIs(const Unit* units, std::size_t length) {
  if (BeginsWithMarker(units, length)) return false;
  std::size_t i = 0;
#ifdef __SSE2__
  // Eight units a step while none is NUL or a surrogate; from the first
  // step that holds one, a unit at a time, pairs read as pairs.
  const __m128i zero = _mm_setzero_si128();
  const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  for (; i + 8 <= length; i += 8) {
    const __m128i step =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    const __m128i stops = _mm_or_si128(
        _mm_cmpeq_epi16(step, zero),
        _mm_cmpeq_epi16(_mm_and_si128(step, surrogateBits), surrogate));
    if (_mm_movemask_epi8(stops) != 0) break;
  }
#endif
  for (; i < length; ++i) {
    const std::uint16_t unit = units[i];
    if (unit == 0) return false;
    if ((unit & 0xF800) == 0xD800) {
      const bool paired =
          unit < 0xDC00 && i + 1 < length && (units[i + 1] & 0xFC00) == 0xDC00;
      if (!paired) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace UrlText

#endif  // LINK_URL_TEXT_H_
