{
  "targets": [
    {
      "target_name": "link",
      "sources": [
        "src/link.cc",
        "src/v8helper.cc",
        "src/service.cc",
        "src/md5.cc",
        "src/sha1.cc",
        "src/sha1_compress.cc"
      ],
      # Exceptions on, so that a failed allocation reaches the callback's
      # handler instead of terminating the host. Never unloaded, so that the
      # one identity outlives every worker that loaded the module.
      "cflags_cc!": ["-fno-exceptions"],
      "cflags_cc": ["-fexceptions", "-Wall", "-Wextra",
                    "-Wno-cast-function-type", "-O3"],
      "ldflags": ["-Wl,-z,nodelete"]
    }
  ]
}
