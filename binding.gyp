{
  # What every target of the module is built with.
  "target_defaults": {
    # Exceptions on, so that a failed allocation reaches the callback's
    # handler instead of terminating the host.
    "cflags_cc!": ["-fno-exceptions"],
    "cflags_cc": ["-fexceptions", "-Wall", "-Wextra",
                  "-Wno-cast-function-type"],
    # The module's inline variables and the static locals of its templates
    # (the table of hexadecimal digits, the normaliser's buffer) as
    # ordinary weak symbols, not the process-wide unique ones that the
    # dynamic linker hands to whichever library made them first.
    "cflags": ["-fstack-protector-strong", "-fno-gnu-unique"],
    "ldflags": [
      # Never unloaded, so that the one identity outlives every worker that
      # loaded the module.
      "-Wl,-z,nodelete",
      # The module's references to its own functions and data bound inside
      # it: a library loaded before it (LD_PRELOAD, an addon opened with
      # RTLD_GLOBAL) that defines a function or object of the same name
      # cannot take its place. Its names stay in the dynamic symbol table.
      # Not -Bsymbolic-functions, which leaves the data to the first
      # library that defines it.
      "-Wl,-Bsymbolic",
      # Full RELRO: every symbol bound at load, the tables read-only after.
      "-Wl,-z,relro", "-Wl,-z,now", "-Wl,-z,noexecstack",
      # A digest of the contents, so the same sources give the same id.
      "-Wl,--build-id=sha1",
    ],
    "configurations": {
      "Release": {
        # Fortification needs the optimiser, so it stays with it; undefined
        # first, as compilers that define it themselves (Ubuntu's) would
        # warn of a redefinition.
        "cflags": ["-O3", "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=2"],
        # The dynamic symbol table stays whole; only the static one goes.
        "ldflags": ["-Wl,--strip-all"],
      },
    },
    "conditions": [
      ["target_arch=='x64'", {"cflags": ["-fcf-protection=full"]}],
      ["target_arch=='arm64'", {"cflags": ["-mbranch-protection=standard"]}],
    ],
  },
  "targets": [
    {
      # The per-line module, over the engine's own interface: built for
      # one Node line's ABI.
      "target_name": "link",
      "sources": [
        "src/link.cc",
        "src/v8helper.cc",
        "src/service.cc",
        "src/md5.cc",
        "src/sha1.cc",
        "src/sha1_compress.cc"
      ],
    },
    {
      # The same module over Node-API, for every Node line and runtime.
      # Version 1 has every function it calls.
      "target_name": "link_napi",
      "defines": ["NAPI_VERSION=1"],
      "sources": [
        "src/napi.cc",
        "src/service.cc",
        "src/md5.cc",
        "src/sha1.cc",
        "src/sha1_compress.cc"
      ],
    }
  ]
}
