#include "v8helper.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "prepared_url.h"
#include "service.h"
#include "url_text.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Hosts that implement the engine's interface themselves (Bun reports the
// ABI of Node 26 and loads its build) lack some of its functions: string
// views, external strings, Exception::RangeError and String::Concat. The
// module is bound in full when it loads, so a strong reference to any of
// them would fail the load there: they are referenced weakly, under the
// engine's own names, and each is called only where the host defines it
// (the address of a missing weak function is null). These declarations
// (and the string view's, in prepared_url.h) only give the addresses; the
// calls go through the engine's headers, to the same weak symbols.
extern "C" {
void HostConcat() __asm__(
    "_ZN2v86String6ConcatEPNS_7IsolateENS_5LocalIS0_EES4_")
    __attribute__((weak));
#ifdef LINK_V8_STRING_VIEWS
void HostRangeError() __asm__(
    "_ZN2v89Exception10RangeErrorENS_5LocalINS_6StringEEENS1_INS_5ValueEEE")
    __attribute__((weak));
void HostNewExternalOneByte() __asm__(
    "_ZN2v86String18NewExternalOneByteEPNS_7IsolateEPNS0_"
    "29ExternalOneByteStringResourceE") __attribute__((weak));
void HostNewExternalTwoByte() __asm__(
    "_ZN2v86String18NewExternalTwoByteEPNS_7IsolateEPNS0_"
    "22ExternalStringResourceE") __attribute__((weak));
void HostNewFromTwoByte() __asm__(
    "_ZN2v86String14NewFromTwoByteEPNS_7IsolateEPKtNS_13NewStringTypeEi")
    __attribute__((weak));
void HostAdjustExternalMemory() __asm__(
    "_ZN2v87Isolate37AdjustAmountOfExternalAllocatedMemoryEl")
    __attribute__((weak));
#endif
}

namespace {

using UrlText::BeginsWithMarker;
using UrlText::Buffer;
using UrlText::ComesBackAsIs;
using UrlText::HashFor;
using UrlText::UpToNul;
using V8H::largeLength;
using V8H::maxLength;

#ifdef LINK_V8_STRING_VIEWS
std::size_t Utf8Size(v8::Isolate* isolate, const v8::Local<v8::String>& s) {
  return s->Utf8LengthV2(isolate);
}
void WriteUtf8(v8::Isolate* isolate, const v8::Local<v8::String>& s, char* out,
               std::size_t size) {
  s->WriteUtf8V2(isolate, out, size,
                 v8::String::WriteFlags::kReplaceInvalidUtf8);
}
void WriteUtf16(v8::Isolate* isolate, const v8::Local<v8::String>& s,
                std::uint16_t* out, std::size_t length) {
  s->WriteV2(isolate, 0, static_cast<std::uint32_t>(length), out);
}
bool HostHasRangeError() { return &HostRangeError != nullptr; }
#else
std::size_t Utf8Size(v8::Isolate* isolate, const v8::Local<v8::String>& s) {
  return static_cast<std::size_t>(s->Utf8Length(isolate));
}
void WriteUtf8(v8::Isolate* isolate, const v8::Local<v8::String>& s, char* out,
               std::size_t size) {
  s->WriteUtf8(
      isolate, out, static_cast<int>(size), nullptr,
      v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
}
void WriteUtf16(v8::Isolate* isolate, const v8::Local<v8::String>& s,
                std::uint16_t* out, std::size_t length) {
  s->Write(isolate, out, 0, static_cast<int>(length),
           v8::String::NO_NULL_TERMINATION);
}
bool HostHasRangeError() { return true; }
#endif

// Length of the leading run of bytes 0x01 to 0x7F: text that is ASCII up
// to its end or its first NUL is the same in Latin-1 and in UTF-8.
std::size_t AsciiRunLength(const char* data, std::size_t size) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  // The top bit of each byte that is >= 0x80 or, compared, NUL.
  const auto stops = [zero](const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, zero));
  };
  // 64 bytes a round while nothing stops, then 16 to find where.
  for (; i + 64 <= size; i += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(stops(data + i), stops(data + i + 16)),
                     _mm_or_si128(stops(data + i + 32), stops(data + i + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + 16 <= size; i += 16) {
    const int found = _mm_movemask_epi8(stops(data + i));
    if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(found));
  }
#else
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (((word - ones) | word) & highs) break;  // a NUL or a high bit
  }
#endif
  for (; i < size; ++i) {
    if (static_cast<signed char>(data[i]) <= 0) break;
  }
  return i;
}

// Moves a cut back to the first byte of a character, so that no UTF-8
// sequence, valid or not, is decoded differently when cut in two.
std::size_t CharacterStart(std::string_view text, std::size_t cut) {
  for (std::size_t back = 0; back < 4; ++back) {
    if ((static_cast<unsigned char>(text[cut - back]) & 0xC0) != 0x80) {
      return cut - back;
    }
  }
  return cut;  // no sequence is this long: the bytes are decoded one by one
}

// UTF-8 of more bytes than the limit: the engine takes that many bytes in
// no single call, but the string may still fit, as one UTF-16 unit takes
// up to three bytes. Decoded in pieces and joined.
v8::Local<v8::String> FromLongUtf8(v8::Isolate* isolate,
                                   std::string_view text) {
  // Every byte that is not a continuation byte starts at least one UTF-16
  // unit, valid UTF-8 or not: when those alone pass the limit, nothing
  // needs decoding.
  std::size_t starts = 0;
  for (const char c : text) {
    starts += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  if (starts > maxLength) return {};

  if (&HostConcat == nullptr) {
    // A host without String::Concat: one call, where the host's own limit
    // allows it, and the engine's limit checked after.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    v8::Local<v8::String> whole;
    if (!v8::String::NewFromUtf8(isolate, text.data(),
                                 v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
             .ToLocal(&whole) ||
        static_cast<std::size_t>(whole->Length()) > maxLength) {
      return {};
    }
    return whole;
  }
  constexpr std::size_t pieceBytes = std::size_t{1} << 28;
  v8::Local<v8::String> joined;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.size(), at + pieceBytes);
    if (end < text.size()) end = CharacterStart(text, end);
    v8::Local<v8::String> piece;
    if (!v8::String::NewFromUtf8(isolate, text.data() + at,
                                 v8::NewStringType::kNormal,
                                 static_cast<int>(end - at))
             .ToLocal(&piece)) {
      return {};
    }
    if (joined.IsEmpty()) {
      joined = piece;
    } else {
      const auto length = static_cast<std::size_t>(joined->Length());
      if (length + static_cast<std::size_t>(piece->Length()) > maxLength) {
        return {};
      }
      joined = v8::String::Concat(isolate, joined, piece);
    }
    at = end;
  }
  return joined;
}

// What is read at a time, and how much of the text before a piece is
// looked at again with it, so that a token cut by a piece's start is
// found: more than the token is long.
constexpr std::size_t pieceLength = std::size_t{1} << 14;
constexpr std::size_t pieceOverlap = 64;

#ifdef LINK_V8_STRING_VIEWS
void WriteLatin1At(v8::Isolate* isolate, const v8::Local<v8::String>& s,
                   std::size_t offset, std::size_t length, char* out) {
  s->WriteOneByteV2(isolate, static_cast<std::uint32_t>(offset),
                    static_cast<std::uint32_t>(length),
                    reinterpret_cast<std::uint8_t*>(out));
}
void WriteUtf16At(v8::Isolate* isolate, const v8::Local<v8::String>& s,
                  std::size_t offset, std::size_t length, std::uint16_t* out) {
  s->WriteV2(isolate, static_cast<std::uint32_t>(offset),
             static_cast<std::uint32_t>(length), out);
}
// External strings and the accounting of their memory, and the two-byte
// constructor that hosts without them lack too.
bool HostHasExternalStrings() {
  return &HostNewExternalOneByte != nullptr &&
         &HostNewExternalTwoByte != nullptr &&
         &HostAdjustExternalMemory != nullptr && &HostNewFromTwoByte != nullptr;
}
#else
void WriteLatin1At(v8::Isolate* isolate, const v8::Local<v8::String>& s,
                   std::size_t offset, std::size_t length, char* out) {
  s->WriteOneByte(isolate, reinterpret_cast<std::uint8_t*>(out),
                  static_cast<int>(offset), static_cast<int>(length),
                  v8::String::NO_NULL_TERMINATION);
}
void WriteUtf16At(v8::Isolate* isolate, const v8::Local<v8::String>& s,
                  std::size_t offset, std::size_t length, std::uint16_t* out) {
  s->Write(isolate, out, static_cast<int>(offset), static_cast<int>(length),
           v8::String::NO_NULL_TERMINATION);
}
bool HostHasExternalStrings() { return true; }
#endif

void WriteAt(v8::Isolate* isolate, const v8::Local<v8::String>& s,
             std::size_t offset, std::size_t length, char* out) {
  WriteLatin1At(isolate, s, offset, length, out);
}
void WriteAt(v8::Isolate* isolate, const v8::Local<v8::String>& s,
             std::size_t offset, std::size_t length, std::uint16_t* out) {
  WriteUtf16At(isolate, s, offset, length, out);
}

// A result that the engine owns once made; it deletes the resource (the
// base's Dispose), and so the text, when it collects the string. The
// engine is told of the text's size while it lives, so that it collects
// such strings as soon as their memory would count, and not only once its
// own heap fills.
template <typename Resource, typename Unit>
class External final : public Resource {
 public:
  External(v8::Isolate* isolate, std::size_t length)
      : text(new Unit[length]), size(length), isolate(isolate) {}
  External(const External&) = delete;
  External& operator=(const External&) = delete;
  ~External() override {
    if (accounted) isolate->AdjustAmountOfExternalAllocatedMemory(-Bytes());
  }
  Unit* Data() { return text.get(); }
  const Unit* data() const override { return text.get(); }
  std::size_t length() const override { return size; }
  // Once the engine holds the string.
  void Account() {
    isolate->AdjustAmountOfExternalAllocatedMemory(Bytes());
    accounted = true;
  }

 private:
  std::int64_t Bytes() const {
    return static_cast<std::int64_t>(size * sizeof(Unit));
  }

  std::unique_ptr<Unit[]> text;
  std::size_t size;
  v8::Isolate* isolate;
  bool accounted = false;
};

v8::MaybeLocal<v8::String> NewExternal(
    v8::Isolate* isolate,
    External<v8::String::ExternalOneByteStringResource, char>* text) {
  return v8::String::NewExternalOneByte(isolate, text);
}
v8::MaybeLocal<v8::String> NewExternal(
    v8::Isolate* isolate,
    External<v8::String::ExternalStringResource, std::uint16_t>* text) {
  return v8::String::NewExternalTwoByte(isolate, text);
}
v8::MaybeLocal<v8::String> NewString(v8::Isolate* isolate, const char* text,
                                     std::size_t length) {
  return v8::String::NewFromOneByte(
      isolate, reinterpret_cast<const std::uint8_t*>(text),
      v8::NewStringType::kNormal, static_cast<int>(length));
}
v8::MaybeLocal<v8::String> NewString(v8::Isolate* isolate,
                                     const std::uint16_t* text,
                                     std::size_t length) {
  return v8::String::NewFromTwoByte(isolate, text, v8::NewStringType::kNormal,
                                    static_cast<int>(length));
}

// Two-byte text as the UTF-8 path gives it back: lone surrogates become
// U+FFFD.
void ReplaceLoneSurrogates(std::uint16_t* units, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if ((units[i] & 0xF800) != 0xD800) continue;
    if (units[i] < 0xDC00 && i + 1 < length &&
        (units[i + 1] & 0xFC00) == 0xDC00) {
      ++i;
      continue;
    }
    units[i] = 0xFFFD;
  }
}

// Where the rule cuts a large URL, as offsets into it: the kept pieces
// [head, head + headLength) and, for a token, [tail, end).
struct LargeCuts {
  PreparedUrl::Kind kind = PreparedUrl::Kind::kUnchanged;
  std::size_t head = 0;
  std::size_t headLength = 0;
  std::size_t tail = 0;
  std::size_t end = 0;  // the first NUL, or the length
  bool lone = false;    // a lone surrogate before `end`
};

// Tells lone surrogates in two-byte text read in pieces.
class SurrogateScan {
 public:
  void Add(std::uint16_t unit) {
    const bool low = (unit & 0xFC00) == 0xDC00;
    if (high && !low) lone = true;
    if (!high && low) lone = true;
    high = (unit & 0xFC00) == 0xD800;
    if (low) high = false;
  }
  bool Lone() const { return lone || high; }

 private:
  bool high = false;
  bool lone = false;
};

// One piece of `url` as the rule sees it, up to the first NUL: one-byte
// text as it is, two-byte text with every unit past ASCII as 0x80, which
// is neither the marker nor in the token. Returns the characters kept.
std::size_t ReadPiece(v8::Isolate* isolate, v8::Local<v8::String> url,
                      std::size_t at, std::size_t count, char* bytes,
                      SurrogateScan* surrogates) {
  if (surrogates == nullptr) {
    WriteLatin1At(isolate, url, at, count, bytes);
    return UpToNul({bytes, count}).size();
  }
  std::uint16_t units[pieceLength];
  WriteUtf16At(isolate, url, at, count, units);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t unit = units[i];
    if (unit == 0) return i;
    surrogates->Add(unit);
    bytes[i] = unit < 0x80 ? static_cast<char>(unit) : '\x80';
  }
  return count;
}

// Reads `url` in pieces up to its first NUL and has the rule cut each
// window: first the URL's start, then, while the URL is marked and no
// token found, the marker as read, the end of the window before, and the
// next piece. The first window that holds a token holds the URL's first.
LargeCuts CutLarge(v8::Isolate* isolate, v8::Local<v8::String> url) {
  LargeCuts cuts;
  cuts.end = static_cast<std::size_t>(url->Length());
  SurrogateScan surrogates;
  SurrogateScan* scan = url->IsOneByte() ? nullptr : &surrogates;
  char window[3 + pieceOverlap + pieceLength];
  std::size_t marker = 0;  // the window's leading bytes that hold the marker
  std::size_t from = 0;    // the URL's character at window[held]
  std::size_t held = 0;
  bool searching = true;  // for the marker or the token
  for (std::size_t at = 0; at < cuts.end;) {
    if (searching && marker > 0) {
      // What the last window held of the URL's text, [from, at), keeps
      // its last characters, after the marker.
      const std::size_t again = std::min(at - marker, pieceOverlap);
      std::memmove(window + marker, window + held + (at - again - from), again);
      from = at - again;
    } else {
      from = at;
    }
    held = marker;
    char* piece = window + marker + (at - from);
    const std::size_t count = std::min(pieceLength, cuts.end - at);
    const std::size_t kept = ReadPiece(isolate, url, at, count, piece, scan);
    if (kept < count) cuts.end = at + kept;
    if (searching) {
      const PreparedUrl prepared = LinkService::Prepare(
          {window, static_cast<std::size_t>(piece + kept - window)});
      const auto offset = [&](const char* in_window) {
        return from + static_cast<std::size_t>(in_window - window) - held;
      };
      cuts.kind = prepared.kind;
      if (prepared.kind == PreparedUrl::Kind::kUnchanged) {
        searching = false;  // not marked: only the NUL matters
      } else {
        if (marker == 0) cuts.head = offset(prepared.head.data());
        if (prepared.kind == PreparedUrl::Kind::kToken) {
          cuts.headLength =
              offset(prepared.head.data()) + prepared.head.size() - cuts.head;
          cuts.tail = offset(prepared.tail.data());
          searching = false;
        }
        marker = cuts.head;
      }
    }
    at += kept;
    if (kept < count) break;
  }
  if (cuts.kind != PreparedUrl::Kind::kToken) {
    cuts.headLength = cuts.end - cuts.head;
  }
  cuts.lone = surrogates.Lone();
  return cuts;
}

// Writes the result of `cuts` at `out`: the pieces straight from `url`,
// what the rule puts between them widened to the result's units.
template <typename Unit>
void WriteLarge(v8::Isolate* isolate, v8::Local<v8::String> url,
                const LargeCuts& cuts, const PreparedUrl& between,
                std::string_view hash, Unit* out) {
  if (cuts.headLength > 0) {
    WriteAt(isolate, url, cuts.head, cuts.headLength, out);
  }
  out += cuts.headLength;
  if (cuts.kind != PreparedUrl::Kind::kToken) return;
  char text[64];
  const std::size_t size = between.CopyTo(text, hash) - text;
  std::copy(text, text + size, out);
  if (cuts.end > cuts.tail) {
    WriteAt(isolate, url, cuts.tail, cuts.end - cuts.tail, out + size);
  }
}

template <typename Resource, typename Unit>
v8::Local<v8::String> MadeLarge(v8::Isolate* isolate, v8::Local<v8::String> url,
                                const LargeCuts& cuts,
                                const PreparedUrl& between,
                                std::string_view hash, std::size_t size) {
  const auto finish = [&](Unit* text) {
    WriteLarge(isolate, url, cuts, between, hash, text);
    if constexpr (sizeof(Unit) == 2) {
      if (cuts.lone) ReplaceLoneSurrogates(text, size);
    }
  };
  if (size < largeLength || !HostHasExternalStrings()) {
    // Cut short by a NUL, or for a host without external strings.
    const std::unique_ptr<Unit[]> text(new Unit[size]);
    finish(text.get());
    return NewString(isolate, text.get(), size)
        .FromMaybe(v8::Local<v8::String>());
  }
  auto text = std::make_unique<External<Resource, Unit>>(isolate, size);
  finish(text->Data());
  v8::Local<v8::String> made;
  // Refused only past the longest string, and then left to its owner.
  if (!NewExternal(isolate, text.get()).ToLocal(&made)) return {};
  text.release()->Account();  // the engine's now
  return made;
}

}  // namespace

namespace V8H {

std::string FirstParamToString(
    const v8::FunctionCallbackInfo<v8::Value>& args) {
  if (args.Length() <= 0 || !args[0]->IsString()) return std::string();
  return StdStringFrom(args[0].As<v8::String>());
}

std::string_view FirstParamText(const v8::FunctionCallbackInfo<v8::Value>& args,
                                ParamText& storage) {
  if (args.Length() <= 0 || !args[0]->IsString()) return {};
  const v8::Local<v8::String> value = args[0].As<v8::String>();
  if (value->IsOneByte()) {
    const auto length = static_cast<std::size_t>(value->Length());
    if (length <= sizeof storage.local) {
      WriteLatin1(args.GetIsolate(), value, storage.local, length);
      const std::size_t run = AsciiRunLength(storage.local, length);
      if (run == length || storage.local[run] == '\0') {
        return {storage.local, run};
      }
    }
  }
  storage.heap = StdStringFrom(value);
  return storage.heap;
}

std::string StdStringFrom(const v8::Local<v8::String>& value) {
  if (value.IsEmpty()) return std::string();
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  std::string text;
  if (value->IsOneByte()) {
    // Most text is ASCII: one copy of the Latin-1 bytes, no encoding.
    text.resize(static_cast<std::size_t>(value->Length()));
    WriteLatin1(isolate, value, text.data(), text.size());
    const std::size_t run = AsciiRunLength(text.data(), text.size());
    if (run == text.size() || text[run] == '\0') {
      text.resize(run);
      return text;
    }
  }
  // Encoded by the engine, lone surrogates as U+FFFD. String::Utf8Value is
  // not used: on older engines it copies them as invalid UTF-8.
  text.assign(Utf8Size(isolate, value), '\0');
  WriteUtf8(isolate, value, text.data(), text.size());
  text.resize(UpToNul(text).size());
  return text;
}

v8::Local<v8::String> V8StringFrom(const std::string& text) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  const std::string_view whole = UpToNul(text);
  if (AsciiRunLength(whole.data(), whole.size()) == whole.size()) {
    // ASCII needs no decoding.
    if (whole.size() > maxLength) return {};
    return v8::String::NewFromOneByte(
               isolate, reinterpret_cast<const std::uint8_t*>(whole.data()),
               v8::NewStringType::kNormal, static_cast<int>(whole.size()))
        .FromMaybe(v8::Local<v8::String>());
  }
  if (whole.size() > maxLength) return FromLongUtf8(isolate, whole);
  return v8::String::NewFromUtf8(isolate, whole.data(),
                                 v8::NewStringType::kNormal,
                                 static_cast<int>(whole.size()))
      .FromMaybe(v8::Local<v8::String>());
}

v8::Local<v8::String> PreparedUtf8(v8::Local<v8::String> url,
                                   const SharedLinkService& service) {
  const std::string text = V8H::StdStringFrom(url);
  const PreparedUrl prepared = LinkService::Prepare(text);
  return V8H::V8StringFrom(prepared.ToString(HashFor(prepared, service)));
}

v8::Local<v8::String> PreparedLarge(v8::Isolate* isolate,
                                    v8::Local<v8::String> url,
                                    const SharedLinkService& service) {
  // Hosts without external strings (Bun) lack the engine's two-byte
  // constructor too: their two-byte URLs take the UTF-8 path.
  if (!url->IsOneByte() && !HostHasExternalStrings()) {
    return PreparedUtf8(url, service);
  }
  const LargeCuts cuts = CutLarge(isolate, url);
  if (cuts.kind == PreparedUrl::Kind::kUnchanged && !cuts.lone &&
      cuts.end == static_cast<std::size_t>(url->Length())) {
    return url;
  }
  // What the rule puts between the pieces, alone.
  PreparedUrl between;
  between.kind = cuts.kind;
  // The hash only for the token, copied without an allocation.
  char hash_text[SharedLinkService::maxHashSize];
  const std::string_view hash(hash_text, cuts.kind == PreparedUrl::Kind::kToken
                                             ? service.CopyHash(hash_text)
                                             : 0);
  const std::size_t size =
      cuts.headLength + between.size(hash.size()) +
      (cuts.kind == PreparedUrl::Kind::kToken ? cuts.end - cuts.tail : 0);
  if (size > maxLength) return {};
  if (url->IsOneByte()) {
    return MadeLarge<v8::String::ExternalOneByteStringResource, char>(
        isolate, url, cuts, between, hash, size);
  }
  return MadeLarge<v8::String::ExternalStringResource, std::uint16_t>(
      isolate, url, cuts, between, hash, size);
}

v8::Local<v8::String> PreparedTwoByteCopy(v8::Isolate* isolate,
                                          v8::Local<v8::String> url,
                                          std::size_t length,
                                          const SharedLinkService& service) {
  // Copied only when it may come back as it is, and the marker read first,
  // so that a marked URL is not copied twice.
  std::uint16_t head[3];
  const std::size_t head_length = std::min<std::size_t>(length, 3);
  WriteUtf16(isolate, url, head, head_length);
  if (!BeginsWithMarker(head, head_length)) {
    Buffer<std::uint16_t> units;
    std::uint16_t* data = units.Get(length);
    WriteUtf16(isolate, url, data, length);
    if (ComesBackAsIs(data, length)) return url;
  }
  return PreparedUtf8(url, service);
}

#ifdef LINK_V8_STRING_VIEWS
v8::Local<v8::String> PreparedCopy(v8::Isolate* isolate,
                                   v8::Local<v8::String> url,
                                   std::size_t length,
                                   const SharedLinkService& service) {
  return PreparedThroughCopy(isolate, url, length, service);
}
#endif

void ThrowRangeError(v8::Isolate* isolate, const char* message) {
  v8::Local<v8::String> text;
  if (!v8::String::NewFromUtf8(isolate, message).ToLocal(&text)) return;
  if (HostHasRangeError()) {
    isolate->ThrowException(v8::Exception::RangeError(text));
    return;
  }
  // The global constructor, where the host lacks the engine's own.
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> name;
  v8::Local<v8::Value> constructor;
  v8::Local<v8::Value> arguments[] = {text};
  v8::Local<v8::Object> error;
  if (v8::String::NewFromUtf8(isolate, "RangeError").ToLocal(&name) &&
      context->Global()->Get(context, name).ToLocal(&constructor) &&
      constructor->IsFunction() &&
      constructor.As<v8::Function>()
          ->NewInstance(context, 1, arguments)
          .ToLocal(&error)) {
    isolate->ThrowException(error);
    return;
  }
  isolate->ThrowException(v8::Exception::Error(text));
}

}  // namespace V8H
