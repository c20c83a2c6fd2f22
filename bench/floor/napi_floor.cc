// The floors of floor.cc over Node-API, for the Node-API build: the least
// functions that read and make what its calls must, as it reads and makes
// them. Node-API reads a string only as a copy, and the build reads it as
// UTF-16, the quickest read that tells one-byte text apart, so each reads
// its argument as UTF-16 and narrows what it keeps as the build does
// (Utf16::Narrow), looking for units past 0xFF as it goes:
//   echo(s)         (a) returns its argument
//   read(s)         reads the argument as UTF-16, as the build does, looks
//                   at every unit for U+0000 and returns it
//   made(s)         (b) reads it so and makes a one-byte string of the
//                   length set by resultLength(n), narrowing what it read
//                   in the one copy
//   setMd5(s)       (c) reads the argument so, narrows and upper-cases it,
//   setSha1(s)      and digests it as floor.cc does
#include <node_api.h>

#include <algorithm>
#include <cstdint>

#include "floor_bytes.h"
#include "floor_digest.h"
#include "utf16.h"

namespace {

constexpr std::size_t room = 1024;
std::size_t resultLength = 0;

napi_value FirstArgument(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  return argv[0];
}

// The argument's UTF-16 units, at most `size` - 1 of them; their count.
std::size_t ReadUnits(napi_env env, napi_value value, char16_t* units,
                      std::size_t size) {
  std::size_t length = 0;
  if (napi_get_value_string_utf16(env, value, units, size, &length) !=
      napi_ok) {
    return 0;
  }
  return length;
}

napi_value Echo(napi_env env, napi_callback_info info) {
  return FirstArgument(env, info);
}

napi_value Read(napi_env env, napi_callback_info info) {
  const napi_value url = FirstArgument(env, info);
  char16_t units[room];
  const std::size_t length = ReadUnits(env, url, units, room);
  // Cut at U+0000: the build would make a string.
  if (floor_bytes::HasNul(units, length)) return nullptr;
  return url;
}

napi_value SetResultLength(napi_env env, napi_callback_info info) {
  std::uint32_t length = 0;
  napi_get_value_uint32(env, FirstArgument(env, info), &length);
  resultLength = std::min<std::size_t>(room, length);
  return nullptr;
}

napi_value Made(napi_env env, napi_callback_info info) {
  const napi_value url = FirstArgument(env, info);
  char16_t units[room];
  const std::size_t read = ReadUnits(env, url, units, room);
  char result[room + 16];  // and the fill's last 16-byte store
  if (!Utf16::Narrow(units, read, result)) return url;
  if (read < resultLength)
    floor_bytes::Fill(result + read, resultLength - read);
  napi_value made = nullptr;
  napi_create_string_latin1(env, result, resultLength, &made);
  return made;
}

// Reads and narrows a short argument into `text`, then upper-cases it.
std::size_t ReadUpper(napi_env env, napi_callback_info info,
                      char (&text)[256]) {
  char16_t units[sizeof text];
  const std::size_t length =
      ReadUnits(env, FirstArgument(env, info), units, sizeof text);
  if (!Utf16::Narrow(units, length, text)) return 0;
  floor_digest::UpperCase(text, length);
  return length;
}

napi_value SetSha1(napi_env env, napi_callback_info info) {
  char text[256];
  floor_digest::Sha1(text, ReadUpper(env, info, text));
  return nullptr;
}

napi_value SetMd5(napi_env env, napi_callback_info info) {
  char text[256];
  floor_digest::Md5(text, ReadUpper(env, info, text));
  return nullptr;
}

}  // namespace

NAPI_MODULE_INIT() {
  const struct {
    const char* name;
    napi_callback function;
  } functions[] = {{"echo", Echo},       {"resultLength", SetResultLength},
                   {"made", Made},       {"read", Read},
                   {"setSha1", SetSha1}, {"setMd5", SetMd5}};
  for (const auto& [name, function] : functions) {
    napi_value made = nullptr;
    if (napi_create_function(env, name, NAPI_AUTO_LENGTH, function, nullptr,
                             &made) != napi_ok ||
        napi_set_named_property(env, exports, name, made) != napi_ok) {
      return nullptr;
    }
  }
  return exports;
}
