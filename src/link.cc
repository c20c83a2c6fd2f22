#include "link.h"

#include <new>
#include <stdexcept>
#include <string>

#include "prepared_url.h"
#include "service.h"
#include "v8helper.h"

namespace {

// The one identity of the process, shared by the main thread and every
// worker. Never destroyed: a worker may still be calling in while the
// process runs its exit handlers.
SharedLinkService& linkService = *new SharedLinkService;

// Runs a callback's work. A failed allocation becomes a RangeError that
// names the function, and a result too long for the engine the RangeError
// that JavaScript itself gives; the service is left as it was.
template <typename Work>
LINK_INLINE void Guarded(const v8::FunctionCallbackInfo<v8::Value>& args,
                         const char* outOfMemory, Work work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    V8H::ThrowRangeError(args.GetIsolate(), outOfMemory);
  } catch (const std::length_error&) {
    V8H::ThrowRangeError(args.GetIsolate(), V8H::invalidStringLength);
  }
}

// An empty handle is a result the engine could not make: too long.
void Return(const v8::FunctionCallbackInfo<v8::Value>& args,
            v8::Local<v8::String> result) {
  if (result.IsEmpty()) {
    V8H::ThrowRangeError(args.GetIsolate(), V8H::invalidStringLength);
    return;
  }
  args.GetReturnValue().Set(result);
}

void ReturnText(const v8::FunctionCallbackInfo<v8::Value>& args,
                const std::string& text) {
  Return(args, V8H::V8StringFrom(text));
}

// A call without a string: the empty text, made rather than taken from the
// engine's roots, which hosts that implement the engine's interface
// themselves may lay out otherwise. Kept out of the usual call's way, with
// its string.
__attribute__((noinline, cold)) void ReturnEmpty(
    const v8::FunctionCallbackInfo<v8::Value>& args) {
  Guarded(args, "prepareUrl: out of memory",
          [&] { ReturnText(args, std::string()); });
}

}  // namespace

void SetMac(const v8::FunctionCallbackInfo<v8::Value>& args) {
  Guarded(args, "setMac: out of memory", [&] {
    V8H::ParamText storage;
    linkService.SetMac(V8H::FirstParamText(args, storage));
  });
}

void SetSerial(const v8::FunctionCallbackInfo<v8::Value>& args) {
  Guarded(args, "setSerial: out of memory", [&] {
    V8H::ParamText storage;
    linkService.SetSerial(V8H::FirstParamText(args, storage));
  });
}

void SetJSessionID(const v8::FunctionCallbackInfo<v8::Value>& args) {
  Guarded(args, "setJSessionID: out of memory", [&] {
    V8H::ParamText storage;
    linkService.SetJSessionID(V8H::FirstParamText(args, storage));
  });
}

void PrepareUrl(const v8::FunctionCallbackInfo<v8::Value>& args) {
  if (args.Length() <= 0 || !args[0]->IsString()) {
    ReturnEmpty(args);
    return;
  }
  // The whole of the usual way inline, the engine's calls the only ones.
  Guarded(
      args, "prepareUrl: out of memory", [&]() __attribute__((always_inline)) {
        Return(args,
               V8H::PreparedUrlFrom(args.GetIsolate(), args[0].As<v8::String>(),
                                    linkService));
      });
}

void GetMac(const v8::FunctionCallbackInfo<v8::Value>& args) {
  Guarded(args, "getMac: out of memory",
          [&] { ReturnText(args, linkService.Snapshot().GetMac()); });
}

void GetSerial(const v8::FunctionCallbackInfo<v8::Value>& args) {
  Guarded(args, "getSerial: out of memory",
          [&] { ReturnText(args, linkService.Snapshot().GetSerial()); });
}

void GetJSessionID(const v8::FunctionCallbackInfo<v8::Value>& args) {
  Guarded(args, "getJSessionID: out of memory",
          [&] { ReturnText(args, linkService.Snapshot().GetJSessionID()); });
}

void GetHash(const v8::FunctionCallbackInfo<v8::Value>& args) {
  Guarded(args, "getHash: out of memory",
          [&] { ReturnText(args, linkService.Snapshot().GetHash()); });
}

void Init(v8::Local<v8::Object> exports) {
  NODE_SET_METHOD(exports, "setMac", SetMac);
  NODE_SET_METHOD(exports, "setSerial", SetSerial);
  NODE_SET_METHOD(exports, "setJSessionID", SetJSessionID);
  NODE_SET_METHOD(exports, "prepareUrl", PrepareUrl);
}

// The first load in the process registers this record while the library
// is being opened. The library is never unloaded (linked with -z nodelete),
// so every later load, in a worker, after clearing require.cache or on the
// main thread after a worker, finds no new record and registers through
// the exported initializer below instead. Both lead to Init, and all of
// them share linkService.
NODE_MODULE(link, Init)

extern "C" NODE_MODULE_EXPORT void NODE_MODULE_INITIALIZER(
    v8::Local<v8::Object> exports, v8::Local<v8::Value> /*module*/,
    v8::Local<v8::Context> /*context*/) {
  // node --force-context-aware refuses the first load's record and lets
  // this entry point through after it. The loader took the Node-API build
  // instead, which then holds the process's identity: this load is refused
  // too, so that the loader takes the Node-API build here as well. Node
  // takes a record (writing the library's handle into it) or refuses it
  // under the lock under which it calls this entry point, so the first
  // load is decided by now, even when it is still running in another
  // thread: a record without a handle was refused.
  if (_module.nm_dso_handle == nullptr) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    isolate->ThrowException(v8::Exception::Error(v8::String::NewFromUtf8Literal(
        isolate,
        "hdnts-link: Node refused this build's first load in the process "
        "(as under --force-context-aware), so every later one is refused "
        "too, and each thread takes the build that the loader took instead")));
    return;
  }
  Init(exports);
}
