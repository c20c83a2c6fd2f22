// The least native functions that do what the module's calls must do, for
// bench/calls.js to measure them against:
//   echo(s)         (a) returns its argument
//   read(s)         reads a one-byte string as the module does and returns
//                   it: (a) with the reading that no URL can skip
//   made(s)         (b) reads a one-byte string as the module does and makes
//                   a flat string of the length set by resultLength(n) with
//                   one copy of what it read
//   setMd5(s)       (c) reads a setter's argument as the module does,
//   setSha1(s)      upper-cases it, takes a mutex, digests serial + MAC + it
//                   into a fixed buffer and publishes the digest behind a
//                   sequence number
//   sha1Path()      the SHA-1 compression that this processor runs
#include <node.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "floor_digest.h"
#include "sha1_compress.h"

#if V8_MAJOR_VERSION > 13 || (V8_MAJOR_VERSION == 13 && V8_MINOR_VERSION >= 6)
#define FLOOR_STRING_VIEWS 1
#endif

namespace {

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
  char text[room];
#ifdef FLOOR_STRING_VIEWS
  const v8::String::ValueView view(isolate, url);
  const std::size_t read =
      std::min<std::size_t>(static_cast<std::size_t>(view.length()), room);
  std::memcpy(text, view.data8(), read);
#else
  const std::size_t read =
      std::min<std::size_t>(static_cast<std::size_t>(url->Length()), room);
  WriteLatin1(isolate, url, text, read);
#endif
  // Looked at, so that the copy is not left out.
  if (read > 0 && text[read - 1] == '\0') return;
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
  char result[room];
  std::size_t read = 0;
#ifdef FLOOR_STRING_VIEWS
  {
    // In place, as the module reads it; the engine's heap is left alone
    // while the view lives, so the bytes are copied out first.
    const v8::String::ValueView view(isolate, url);
    read = std::min<std::size_t>(static_cast<std::size_t>(view.length()), room);
    std::memcpy(result, view.data8(), read);
  }
#else
  read = std::min<std::size_t>(static_cast<std::size_t>(url->Length()), room);
  WriteLatin1(isolate, url, result, read);
#endif
  if (read < resultLength) std::memset(result + read, '~', resultLength - read);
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
  NODE_SET_METHOD(exports, "setSha1", SetSha1);
  NODE_SET_METHOD(exports, "setMd5", SetMd5);
  NODE_SET_METHOD(exports, "sha1Path", Sha1Path);
}

}  // namespace

NODE_MODULE(floor, Init)
