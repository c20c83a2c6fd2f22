{
  "targets": [
    {
      "target_name": "floor",
      "sources": ["floor.cc", "../../src/md5.cc", "../../src/sha1.cc",
                  "../../src/sha1_compress.cc"],
      "include_dirs": ["../../src"],
      "cflags_cc!": ["-fno-exceptions"],
      "cflags_cc": ["-fexceptions", "-Wall", "-Wextra", "-Wno-cast-function-type", "-O3"]
    },
    {
      # The same floors over Node-API, for the Node-API build.
      "target_name": "floor_napi",
      "defines": ["NAPI_VERSION=1"],
      "sources": ["napi_floor.cc", "../../src/md5.cc", "../../src/sha1.cc",
                  "../../src/sha1_compress.cc"],
      "include_dirs": ["../../src"],
      "cflags_cc!": ["-fno-exceptions"],
      "cflags_cc": ["-fexceptions", "-Wall", "-Wextra", "-O3"]
    }
  ]
}
