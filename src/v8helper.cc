#include "v8helper.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The engine's string interface changed in V8 13.6 (Node 24); every
// difference between Node lines is confined to these three functions.
#if V8_MAJOR_VERSION > 13 || (V8_MAJOR_VERSION == 13 && V8_MINOR_VERSION >= 6)
std::size_t Utf8Size(v8::Isolate* isolate, const v8::Local<v8::String>& s) {
  return s->Utf8LengthV2(isolate);
}
void WriteUtf8(v8::Isolate* isolate, const v8::Local<v8::String>& s, char* out,
               std::size_t size) {
  s->WriteUtf8V2(isolate, out, size,
                 v8::String::WriteFlags::kReplaceInvalidUtf8);
}
void WriteLatin1(v8::Isolate* isolate, const v8::Local<v8::String>& s,
                 char* out, std::size_t length) {
  s->WriteOneByteV2(isolate, 0, static_cast<std::uint32_t>(length),
                    reinterpret_cast<std::uint8_t*>(out));
}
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
void WriteLatin1(v8::Isolate* isolate, const v8::Local<v8::String>& s,
                 char* out, std::size_t length) {
  s->WriteOneByte(isolate, reinterpret_cast<std::uint8_t*>(out), 0,
                  static_cast<int>(length), v8::String::NO_NULL_TERMINATION);
}
#endif

// Length of the leading run of bytes 0x01 to 0x7F: text that is ASCII up
// to its end or its first NUL is the same in Latin-1 and in UTF-8. Every
// argument and result is scanned, so it goes many bytes at a time.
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
  while (i<size&& static_cast<signed char>(data[i])> 0) ++i;
  return i;
}

bool AsciiUpToNul(const std::string& text, std::size_t run) {
  return run == text.size() || text[run] == '\0';
}

}  // namespace

namespace V8H {

std::string FirstParamToString(
    const v8::FunctionCallbackInfo<v8::Value>& args) {
  if (args.Length() <= 0 || !args[0]->IsString()) return std::string();
  v8::Local<v8::Context> context = args.GetIsolate()->GetCurrentContext();
  v8::Local<v8::String> value;
  if (!args[0]->ToString(context).ToLocal(&value)) return std::string();
  return StdStringFrom(value);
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
    if (AsciiUpToNul(text, run)) {
      text.resize(run);
      return text;
    }
  }
  // Encoded by the engine, lone surrogates as U+FFFD. String::Utf8Value is
  // not used: on older engines it copies them as invalid UTF-8.
  text.assign(Utf8Size(isolate, value), '\0');
  WriteUtf8(isolate, value, text.data(), text.size());
  text.resize(std::strlen(text.c_str()));
  return text;
}

v8::Local<v8::String> V8StringFrom(const std::string& text) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  const std::size_t run = AsciiRunLength(text.data(), text.size());
  if (!AsciiUpToNul(text, run)) {
    return v8::String::NewFromUtf8(isolate, text.c_str(),
                                   v8::NewStringType::kNormal, -1)
        .FromMaybe(v8::Local<v8::String>());
  }
  // ASCII needs no decoding.
  if (run > static_cast<std::size_t>(v8::String::kMaxLength)) return {};
  return v8::String::NewFromOneByte(
             isolate, reinterpret_cast<const std::uint8_t*>(text.data()),
             v8::NewStringType::kNormal, static_cast<int>(run))
      .FromMaybe(v8::Local<v8::String>());
}

}  // namespace V8H
