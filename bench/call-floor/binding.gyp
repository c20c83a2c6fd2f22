{
  # The cheapest call of each interface: a function that returns its
  # argument, over the engine's own interface and over Node-API.
  "target_defaults": {"cflags_cc": ["-O3"]},
  "targets": [
    {"target_name": "v8_echo", "sources": ["v8_echo.cc"],
     "cflags_cc": ["-Wno-cast-function-type"]},
    {"target_name": "napi_echo", "sources": ["napi_echo.cc"],
     "defines": ["NAPI_VERSION=1"]}
  ]
}
