// The least a native function can do with a string: take it to UTF-8 text,
// copy it into a std::string and make a JavaScript string of it again.
#include <node.h>

#include <string>

namespace {

void Echo(const v8::FunctionCallbackInfo<v8::Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  v8::String::Utf8Value utf8(isolate, args[0]);
  const std::string text(*utf8, utf8.length());
  args.GetReturnValue().Set(
      v8::String::NewFromUtf8(isolate, text.c_str(), v8::NewStringType::kNormal,
                              static_cast<int>(text.size()))
          .ToLocalChecked());
}

void Init(v8::Local<v8::Object> exports) {
  NODE_SET_METHOD(exports, "echo", Echo);
}

}  // namespace

NODE_MODULE(floor, Init)
