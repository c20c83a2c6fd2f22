// A function that returns its first argument, over the engine's interface.
#include <node.h>

namespace {

void Echo(const v8::FunctionCallbackInfo<v8::Value>& args) {
  args.GetReturnValue().Set(args[0]);
}

void Init(v8::Local<v8::Object> exports) {
  NODE_SET_METHOD(exports, "echo", Echo);
}

}  // namespace

NODE_MODULE(v8_echo, Init)
