// Conversion between JavaScript values and UTF-8 text.
#ifndef LINK_V8HELPER_H_
#define LINK_V8HELPER_H_

#include <v8.h>

#include <string>
#include <string_view>

class SharedLinkService;

namespace V8H {

// What JavaScript says when a string would pass the engine's limit.
inline constexpr char invalidStringLength[] = "Invalid string length";

// The first argument as UTF-8 text when it is a string primitive, else "".
std::string FirstParamToString(const v8::FunctionCallbackInfo<v8::Value>& args);

// Storage for a setter's argument: short ASCII text is read into `local`,
// any other into `heap`.
struct ParamText {
  char local[256];
  std::string heap;
};

// The same text as FirstParamToString, kept in `storage`.
std::string_view FirstParamText(const v8::FunctionCallbackInfo<v8::Value>& args,
                                ParamText& storage);

// The UTF-8 text of `value` up to its first NUL; lone surrogates become
// U+FFFD, as in TextEncoder and Buffer.from.
std::string StdStringFrom(const v8::Local<v8::String>& value);

// A new JavaScript string decoded from `text` up to its first NUL; empty
// when it would be longer than the engine allows.
v8::Local<v8::String> V8StringFrom(const std::string& text);

void ThrowRangeError(v8::Isolate* isolate, const char* message);

}  // namespace V8H

#endif  // LINK_V8HELPER_H_
