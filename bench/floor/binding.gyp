{
  "target_defaults": {
    "include_dirs": ["../../src"],
    "cflags_cc!": ["-fno-exceptions"],
    "cflags_cc": ["-fexceptions", "-Wall", "-Wextra", "-O3"],
    # As the module: inline variables and tables (the hex digits) of each
    # floor its own, not one process-wide unique symbol.
    "cflags": ["-fno-gnu-unique"]
  },
  "targets": [
    {
      # The module's digests, compiled once for both floors: sources
      # outside this folder get one object path whatever the target.
      "target_name": "floor_digests",
      "type": "static_library",
      "sources": ["../../src/md5.cc", "../../src/sha1.cc",
                  "../../src/sha1_compress.cc"],
      "cflags": ["-fPIC"]
    },
    {
      "target_name": "floor",
      "sources": ["floor.cc"],
      "dependencies": ["floor_digests"],
      "cflags_cc": ["-Wno-cast-function-type"]
    },
    {
      # The same floors over Node-API, for the Node-API build.
      "target_name": "floor_napi",
      "defines": ["NAPI_VERSION=1"],
      "sources": ["napi_floor.cc"],
      "dependencies": ["floor_digests"]
    }
  ]
}
