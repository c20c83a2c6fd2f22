// Conversion between JavaScript values and UTF-8 text.
#ifndef LINK_V8HELPER_H_
#define LINK_V8HELPER_H_

#include <v8.h>

#include <string>

namespace V8H {

// The first argument as UTF-8 text when it is a string primitive, else "".
std::string FirstParamToString(const v8::FunctionCallbackInfo<v8::Value>& args);

// The UTF-8 text of `value` up to its first NUL; lone surrogates become
// U+FFFD, as in TextEncoder and Buffer.from.
std::string StdStringFrom(const v8::Local<v8::String>& value);

// A new JavaScript string decoded from `text` up to its first NUL; empty
// when the engine cannot make it (too long).
v8::Local<v8::String> V8StringFrom(const std::string& text);

}  // namespace V8H

#endif  // LINK_V8HELPER_H_
