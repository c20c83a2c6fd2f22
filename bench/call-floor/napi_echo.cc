// A function that returns its first argument, over Node-API.
#include <node_api.h>

namespace {

napi_value Echo(napi_env env, napi_callback_info info) {
  // Goes in as the room in argv. With no argument passed, Node-API fills argv[0] with undefined,
  // so echo() returns that.
  size_t argc = 1;
  napi_value argv[1];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return nullptr;
  }
  return argv[0];
}

}  // namespace

NAPI_MODULE_INIT() {
  napi_value echo = nullptr;
  // The property is set only once creation has succeeded, so a null echo is never attached.
  if (napi_create_function(env, "echo", NAPI_AUTO_LENGTH, Echo, nullptr,
                           &echo) != napi_ok ||
      napi_set_named_property(env, exports, "echo", echo) != napi_ok) {
    return nullptr;
  }
  return exports;
}
