// prepareUrl's usual way, inline in its callback (link.cc), so that a call
// takes no call of the module's own before the engine's: a URL of one byte
// a character read in place on Node 24 and later, or copied out by the
// engine on Node 20 and 22, and its result made once. The rarer ways
// (large URLs, text that needs UTF-8 or two bytes a character, hosts
// without string views) are calls into v8helper.cc.
#ifndef LINK_PREPARED_URL_H_
#define LINK_PREPARED_URL_H_

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service.h"
#include "url_text.h"

// The engine's string interface changed in V8 13.6 (Node 24): it gained
// in-place views and lost the older write functions. Every difference
// between Node lines is confined to this file and v8helper.cc.
#if V8_MAJOR_VERSION > 13 || (V8_MAJOR_VERSION == 13 && V8_MINOR_VERSION >= 6)
#define LINK_V8_STRING_VIEWS 1
#endif

#ifdef LINK_V8_STRING_VIEWS
// Bun lacks string views (see v8helper.cc on the host's functions that
// are referenced weakly).
extern "C" {
void HostValueView() __asm__(
    "_ZN2v86String9ValueViewC1EPNS_7IsolateENS_5LocalIS0_EE")
    __attribute__((weak));
void HostValueViewEnd() __asm__("_ZN2v86String9ValueViewD1Ev")
    __attribute__((weak));
}
#endif

namespace V8H {

inline constexpr std::size_t maxLength = v8::String::kMaxLength;

// Large results. A URL past this many characters is read in pieces, and
// its result written once, straight from the URL, into a buffer that the
// engine takes over as an external string: no whole copy of the URL is
// made, nor of the result on the engine's heap, the allocation that the
// engine cannot survive failing. Below it, copies are cheaper than the
// external string's allocation and its collection; at 256 Ki characters
// the external string is the faster on every Node line measured.
inline constexpr std::size_t largeLength = std::size_t{1} << 18;

// The prepared form of a large URL, as the one-byte and the UTF-8 path
// make it.
v8::Local<v8::String> PreparedLarge(v8::Isolate* isolate,
                                    v8::Local<v8::String> url,
                                    const SharedLinkService& service);
// The same for a URL of two bytes a character, through the engine's copy
// of it, for `length` characters under largeLength.
v8::Local<v8::String> PreparedTwoByteCopy(v8::Isolate* isolate,
                                          v8::Local<v8::String> url,
                                          std::size_t length,
                                          const SharedLinkService& service);
#ifdef LINK_V8_STRING_VIEWS
// PreparedThroughCopy out of line, for hosts without string views.
v8::Local<v8::String> PreparedCopy(v8::Isolate* isolate,
                                   v8::Local<v8::String> url,
                                   std::size_t length,
                                   const SharedLinkService& service);
#endif
// The same through UTF-8, for text that needs more than one byte a
// character.
v8::Local<v8::String> PreparedUtf8(v8::Local<v8::String> url,
                                   const SharedLinkService& service);

#ifdef LINK_V8_STRING_VIEWS
inline bool HostHasStringViews() {
  return &HostValueView != nullptr && &HostValueViewEnd != nullptr;
}
#endif

// The string for an outcome of the one-byte rule.
LINK_INLINE v8::Local<v8::String> Made(v8::Isolate* isolate,
                                       v8::Local<v8::String> url,
                                       const SharedLinkService& service,
                                       UrlText::Outcome outcome,
                                       const char* prepared, std::size_t size) {
  switch (outcome) {
    case UrlText::Outcome::kSame:
      return url;
    case UrlText::Outcome::kTooLong:
      return {};
    case UrlText::Outcome::kNotOneByte:
      return PreparedUtf8(url, service);
    case UrlText::Outcome::kMade:
      break;
  }
  return v8::String::NewFromOneByte(
             isolate, reinterpret_cast<const std::uint8_t*>(prepared),
             v8::NewStringType::kNormal, static_cast<int>(size))
      .FromMaybe(v8::Local<v8::String>());
}

// Copies the first `length` characters of a one-byte string to `out`.
inline void WriteLatin1(v8::Isolate* isolate, const v8::Local<v8::String>& s,
                        char* out, std::size_t length) {
#ifdef LINK_V8_STRING_VIEWS
  s->WriteOneByteV2(isolate, 0, static_cast<std::uint32_t>(length),
                    reinterpret_cast<std::uint8_t*>(out));
#else
  s->WriteOneByte(isolate, reinterpret_cast<std::uint8_t*>(out), 0,
                  static_cast<int>(length), v8::String::NO_NULL_TERMINATION);
#endif
}

// The prepared form of a URL of `length` characters under largeLength,
// through the engine's copy of it: one-byte text is written to the
// module's memory and prepared where it lies. The way on Node 20 and 22,
// inline in the callback there, and on hosts without string views.
LINK_INLINE v8::Local<v8::String> PreparedThroughCopy(
    v8::Isolate* isolate, v8::Local<v8::String> url, std::size_t length,
    const SharedLinkService& service) {
  if (LINK_RARELY(!url->IsOneByte())) {
    return PreparedTwoByteCopy(isolate, url, length, service);
  }
  UrlText::WrittenText written;
  char* prepared = nullptr;
  std::size_t size = 0;
  WriteLatin1(isolate, url, written.Room(length, service.HashSizeHint()),
              length);
  const UrlText::Outcome outcome =
      written.Prepare(length, service, maxLength, prepared, size);
  return Made(isolate, url, service, outcome, prepared, size);
}

// The prepared form of `url` with the service's current hash, as
// StdStringFrom, the service's rule and V8StringFrom would make it, but
// without their copies: a one-byte string is read once and the result made
// once, and a URL that comes back unchanged is `url` itself. Empty when
// the result would be longer than the engine allows.
LINK_INLINE v8::Local<v8::String> PreparedUrlFrom(
    v8::Isolate* isolate, v8::Local<v8::String> url,
    const SharedLinkService& service) {
  const auto length = static_cast<std::size_t>(url->Length());
  if (LINK_RARELY(length >= largeLength)) {
    return PreparedLarge(isolate, url, service);
  }
#ifdef LINK_V8_STRING_VIEWS
  if (!HostHasStringViews()) return PreparedCopy(isolate, url, length, service);
  UrlText::Buffer<char> buffer;
  char* prepared = nullptr;
  std::size_t size = 0;
  UrlText::Outcome outcome = UrlText::Outcome::kMade;
  {
    // Read in place. Nothing may allocate on the engine's heap while the
    // view lives, so the result is only written here and made below.
    const v8::String::ValueView view(isolate, url);
    if (!view.is_one_byte()) {
      if (UrlText::ComesBackAsIs(view.data16(), length)) return url;
      outcome = UrlText::Outcome::kNotOneByte;
    } else {
      const std::string_view latin1(reinterpret_cast<const char*>(view.data8()),
                                    length);
      outcome = UrlText::PrepareInPlace(latin1, service, maxLength, buffer,
                                        prepared, size);
    }
  }
  return Made(isolate, url, service, outcome, prepared, size);
#else
  return PreparedThroughCopy(isolate, url, length, service);
#endif
}

}  // namespace V8H

#endif  // LINK_PREPARED_URL_H_
