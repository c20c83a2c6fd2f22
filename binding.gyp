{
  "targets": [
    {
      "target_name": "link",
      "sources": [
        "src/link.cc",
        "src/v8helper.cc",
        "src/service.cc",
        "src/md5.cc",
        "src/sha1.cc"
      ],
      "cflags_cc": ["-Wall", "-Wextra", "-Wno-cast-function-type", "-O3"]
    }
  ]
}
