// The least native functions that do what the module's calls must do, for
// bench/calls.js to measure them against:
//   echo(s)         (a) returns its argument
//   read(s)         reads a one-byte string as the module does, looks at
//                   every byte for U+0000 and returns it: (a) with what no
//                   URL can skip
//   made(s)         (b) reads a one-byte string as the module does and makes
//                   a flat string of the length set by resultLength(n) with
//                   one copy of what it read
//   scanned(s)      (d) floor (b), and the least that the rule adds to it:
//                   every byte after the marker looked at for U+0000 (which
//                   cuts a URL wherever it stands) and for the token's '?',
//                   and the replacement's bytes (the result's length less
//                   what stays of the URL) written over the result's last
//                   bytes; the token is not checked and nothing is moved
//   setMd5(s)       (c) reads a setter's argument as the module does,
//   setSha1(s)      upper-cases it, takes a mutex, digests serial + MAC + it
//                   into a fixed buffer and publishes the digest behind a
//                   sequence number
//   sha1Path()      the SHA-1 compression that this processor runs
#include <node.h>

#include <algorithm>
#include <cstdint>

#include "floor_bytes.h"
#include "floor_digest.h"
#include "sha1_compress.h"

#if V8_MAJOR_VERSION > 13 || (V8_MAJOR_VERSION == 13 && V8_MINOR_VERSION >= 6)
#define FLOOR_STRING_VIEWS 1
#endif

namespace {

using floor_bytes::CopyOut;
using floor_bytes::CopyToFirstStop;
using floor_bytes::Fill;
using floor_bytes::FirstQuestion;
using floor_bytes::HasNul;
using floor_bytes::markerLength;
using floor_bytes::maxReplacement;
using floor_bytes::tokenLength;
using floor_bytes::WriteReplacement;

constexpr std::size_t room = 1024;
std::size_t resultLength = 0;

void WriteLatin1(v8::Isolate* isolate, v8::Local<v8::String> s, char* out,
                 std::size_t length) {
#ifdef FLOOR_STRING_VIEWS
  s->WriteOneByteV2(isolate, 0, static_cast<std::uint32_t>(length),
                    reinterpret_cast<std::uint8_t*>(out));
#else
  s->WriteOneByte(isolate, reinterpret_cast<std::uint8_t*>(out), 0,
                  static_cast<int>(length), v8::String::NO_NULL_TERMINATION);
#endif
}

void Echo(const v8::FunctionCallbackInfo<v8::Value>& args) {
  args.GetReturnValue().Set(args[0]);
}

void Read(const v8::FunctionCallbackInfo<v8::Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  const v8::Local<v8::String> url = args[0].As<v8::String>();
  bool cut = false;
#ifdef FLOOR_STRING_VIEWS
  {
    // In place: an unmarked URL without U+0000 needs no copy.
    const v8::String::ValueView view(isolate, url);
    cut = HasNul(reinterpret_cast<const char*>(view.data8()),
                 static_cast<std::size_t>(view.length()));
  }
#else
  char text[room];
  const std::size_t read =
      std::min<std::size_t>(static_cast<std::size_t>(url->Length()), room);
  WriteLatin1(isolate, url, text, read);
  cut = HasNul(text, read);
#endif
  if (cut) return;  // cut at U+0000: the module would make a string
  args.GetReturnValue().Set(url);
}

void SetResultLength(const v8::FunctionCallbackInfo<v8::Value>& args) {
  resultLength = std::min<std::size_t>(
      room, args[0]
                ->Uint32Value(args.GetIsolate()->GetCurrentContext())
                .FromMaybe(0));
}

void Made(const v8::FunctionCallbackInfo<v8::Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  const v8::Local<v8::String> url = args[0].As<v8::String>();
  char result[room + 16];  // and the fill's last 16-byte store
  std::size_t read = 0;
#ifdef FLOOR_STRING_VIEWS
  {
    // In place, as the module reads it; the engine's heap is left alone
    // while the view lives, so the bytes are copied out first.
    const v8::String::ValueView view(isolate, url);
    read = std::min<std::size_t>(static_cast<std::size_t>(view.length()), room);
    CopyOut(result, reinterpret_cast<const char*>(view.data8()), read);
  }
#else
  read = std::min<std::size_t>(static_cast<std::size_t>(url->Length()), room);
  WriteLatin1(isolate, url, result, read);
#endif
  if (read < resultLength) Fill(result + read, resultLength - read);
  args.GetReturnValue().Set(
      v8::String::NewFromOneByte(
          isolate, reinterpret_cast<const std::uint8_t*>(result),
          v8::NewStringType::kNormal, static_cast<int>(resultLength))
          .ToLocalChecked());
}

void Scanned(const v8::FunctionCallbackInfo<v8::Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  const v8::Local<v8::String> url = args[0].As<v8::String>();
  // Room past `room` for the replacement's last 16-byte store.
  char result[room + maxReplacement + 16];
  std::size_t read = 0;
  std::size_t stop = 0;
#ifdef FLOOR_STRING_VIEWS
  {
    // Looked at in place, and copied out in the same pass.
    const v8::String::ValueView view(isolate, url);
    read = std::min<std::size_t>(static_cast<std::size_t>(view.length()), room);
    const char* text = reinterpret_cast<const char*>(view.data8());
    for (std::size_t i = 0; i < std::min(read, markerLength); ++i) {
      result[i] = text[i];
    }
    if (read > markerLength) {
      stop = markerLength + CopyToFirstStop(text + markerLength,
                                            read - markerLength,
                                            result + markerLength);
    }
  }
#else
  read = std::min<std::size_t>(static_cast<std::size_t>(url->Length()), room);
  WriteLatin1(isolate, url, result, read);
  // U+0000 anywhere, 64 bytes a step, and the first '?' past the marker, 16
  // a step, both read from the text's start, as the module reads what the
  // engine wrote: a load from elsewhere can straddle two of the engine's
  // stores and wait for them.
  const bool cut = HasNul(result, read);
  stop = cut ? 0 : FirstQuestion(result, read, markerLength);
#endif
  // The result keeps what the URL holds beside the marker and the token.
  const std::size_t kept =
      read > markerLength + tokenLength ? read - markerLength - tokenLength : 0;
  const std::size_t replacement =
      resultLength > kept ? std::min(resultLength - kept, maxReplacement) : 0;
  // Over the result's last bytes, or at the first '?' if that comes later:
  // the copy and the replacement then write every byte of the result, in
  // about as many stores as the rule makes (the replacement's first bytes
  // over the copy's last).
  const std::size_t at =
      std::min(std::max(stop, resultLength - replacement), room);
  WriteReplacement(result + at, replacement);
  if (at + replacement < resultLength) {
    Fill(result + at + replacement, resultLength - at - replacement);
  }
  args.GetReturnValue().Set(
      v8::String::NewFromOneByte(
          isolate, reinterpret_cast<const std::uint8_t*>(result),
          v8::NewStringType::kNormal, static_cast<int>(resultLength))
          .ToLocalChecked());
}

// Reads and upper-cases a short one-byte argument into `text`.
std::size_t ReadUpper(const v8::FunctionCallbackInfo<v8::Value>& args,
                      char (&text)[256]) {
  if (args.Length() <= 0 || !args[0]->IsString()) return 0;
  const v8::Local<v8::String> value = args[0].As<v8::String>();
  if (!value->IsOneByte()) return 0;
  const std::size_t length =
      std::min<std::size_t>(static_cast<std::size_t>(value->Length()), 256);
  WriteLatin1(args.GetIsolate(), value, text, length);
  floor_digest::UpperCase(text, length);
  return length;
}

void SetSha1(const v8::FunctionCallbackInfo<v8::Value>& args) {
  char text[256];
  floor_digest::Sha1(text, ReadUpper(args, text));
}

void SetMd5(const v8::FunctionCallbackInfo<v8::Value>& args) {
  char text[256];
  floor_digest::Md5(text, ReadUpper(args, text));
}

void Sha1Path(const v8::FunctionCallbackInfo<v8::Value>& args) {
  args.GetReturnValue().Set(
      v8::String::NewFromUtf8(args.GetIsolate(), sha1_compress::Chosen())
          .ToLocalChecked());
}

void Init(v8::Local<v8::Object> exports) {
  NODE_SET_METHOD(exports, "echo", Echo);
  NODE_SET_METHOD(exports, "resultLength", SetResultLength);
  NODE_SET_METHOD(exports, "made", Made);
  NODE_SET_METHOD(exports, "read", Read);
  NODE_SET_METHOD(exports, "scanned", Scanned);
  NODE_SET_METHOD(exports, "setSha1", SetSha1);
  NODE_SET_METHOD(exports, "setMd5", SetMd5);
  NODE_SET_METHOD(exports, "sha1Path", Sha1Path);
}

}  // namespace

NODE_MODULE(floor, Init)
