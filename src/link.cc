#include "link.h"

#include <string>

#include "service.h"
#include "v8helper.h"

namespace {

LinkService linkService;

// An empty handle (the host could not make the string) leaves the call's
// default result, undefined.
void ReturnText(const v8::FunctionCallbackInfo<v8::Value>& args,
                const std::string& text) {
  v8::Local<v8::String> result = V8H::V8StringFrom(text);
  if (!result.IsEmpty()) args.GetReturnValue().Set(result);
}

}  // namespace

void SetMac(const v8::FunctionCallbackInfo<v8::Value>& args) {
  linkService.SetMac(V8H::FirstParamToString(args));
}

void SetSerial(const v8::FunctionCallbackInfo<v8::Value>& args) {
  linkService.SetSerial(V8H::FirstParamToString(args));
}

void SetJSessionID(const v8::FunctionCallbackInfo<v8::Value>& args) {
  linkService.SetJSessionID(V8H::FirstParamToString(args));
}

void PrepareUrl(const v8::FunctionCallbackInfo<v8::Value>& args) {
  ReturnText(args, linkService.PrepareUrl(V8H::FirstParamToString(args)));
}

void GetMac(const v8::FunctionCallbackInfo<v8::Value>& args) {
  ReturnText(args, linkService.GetMac());
}

void GetSerial(const v8::FunctionCallbackInfo<v8::Value>& args) {
  ReturnText(args, linkService.GetSerial());
}

void GetJSessionID(const v8::FunctionCallbackInfo<v8::Value>& args) {
  ReturnText(args, linkService.GetJSessionID());
}

void GetHash(const v8::FunctionCallbackInfo<v8::Value>& args) {
  ReturnText(args, linkService.GetHash());
}

void Init(v8::Local<v8::Object> exports) {
  NODE_SET_METHOD(exports, "setMac", SetMac);
  NODE_SET_METHOD(exports, "setSerial", SetSerial);
  NODE_SET_METHOD(exports, "setJSessionID", SetJSessionID);
  NODE_SET_METHOD(exports, "prepareUrl", PrepareUrl);
}

// Registered the classic way, not context-aware: linkService is one object
// per process, so the module refuses to load a second time in a worker.
NODE_MODULE(link, Init)
