{
  "targets": [
    {
      "target_name": "floor",
      "sources": ["floor.cc"],
      "cflags_cc": ["-Wno-cast-function-type", "-O3"]
    }
  ]
}
