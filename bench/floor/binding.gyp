{
  "targets": [
    {
      "target_name": "floor",
      "sources": ["floor.cc", "../../src/md5.cc", "../../src/sha1.cc",
                  "../../src/sha1_compress.cc"],
      "include_dirs": ["../../src"],
      "cflags_cc!": ["-fno-exceptions"],
      "cflags_cc": ["-fexceptions", "-Wall", "-Wextra", "-Wno-cast-function-type", "-O3"]
    }
  ]
}
