// The module "link": registration, Init and the JavaScript callbacks.
#ifndef LINK_LINK_H_
#define LINK_LINK_H_

#include <node.h>

// Attaches setMac, setSerial, setJSessionID and prepareUrl to `exports`.
void Init(v8::Local<v8::Object> exports);

void SetMac(const v8::FunctionCallbackInfo<v8::Value>& args);
void SetSerial(const v8::FunctionCallbackInfo<v8::Value>& args);
void SetJSessionID(const v8::FunctionCallbackInfo<v8::Value>& args);
void PrepareUrl(const v8::FunctionCallbackInfo<v8::Value>& args);

// Not exported to JavaScript: the stored values and the hash stay native.
void GetMac(const v8::FunctionCallbackInfo<v8::Value>& args);
void GetSerial(const v8::FunctionCallbackInfo<v8::Value>& args);
void GetJSessionID(const v8::FunctionCallbackInfo<v8::Value>& args);
void GetHash(const v8::FunctionCallbackInfo<v8::Value>& args);

#endif  // LINK_LINK_H_
