#include "v8helper.h"

#include <cstring>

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
  // Written straight into the result rather than through String::Utf8Value,
  // which on older engines copies lone surrogates as invalid UTF-8.
  std::string text(static_cast<size_t>(value->Utf8Length(isolate)), '\0');
  value->WriteUtf8(isolate, text.data(), static_cast<int>(text.size()),
                   nullptr,
                   v8::String::NO_NULL_TERMINATION |
                       v8::String::REPLACE_INVALID_UTF8);
  text.resize(std::strlen(text.c_str()));
  return text;
}

v8::Local<v8::String> V8StringFrom(const std::string& text) {
  return v8::String::NewFromUtf8(v8::Isolate::GetCurrent(), text.c_str(),
                                 v8::NewStringType::kNormal, -1)
      .FromMaybe(v8::Local<v8::String>());
}

}  // namespace V8H
