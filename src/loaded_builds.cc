#include "loaded_builds.h"

#include <cstdint>
#include <cstdio>

namespace LoadedBuilds {

namespace {

#if defined(__x86_64__)
constexpr char prebuildFolder[] = "linux-x64";
#elif defined(__aarch64__)
constexpr char prebuildFolder[] = "linux-arm64";
#else
constexpr char prebuildFolder[] = "";  // no prebuilds for this processor
#endif

// Reads a hexadecimal number at `at`, leaving `at` past it.
std::uintptr_t Hex(const char*& at) {
  std::uintptr_t value = 0;
  for (;; ++at) {
    const char c = *at;
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<std::uintptr_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
    } else {
      return value;
    }
  }
}

// Past `fields` fields separated by spaces.
const char* SkipFields(const char* at, int fields) {
  for (int i = 0; i < fields && *at != '\0'; ++i) {
    while (*at != ' ' && *at != '\0') ++at;
    while (*at == ' ') ++at;
  }
  return at;
}

}  // namespace

std::vector<std::string> NodeApiBeside(std::string_view perLine) {
  // The package's folder: three separators back from the end.
  std::size_t root = perLine.size();
  for (int i = 0; i < 3; ++i) {
    if (root == 0) return {};
    root = perLine.rfind('/', root - 1);
    if (root == std::string_view::npos) return {};
  }
  const std::string base(perLine.substr(0, root));
  std::vector<std::string> files{base + "/build/Release/link_napi.node"};
  if (prebuildFolder[0] != '\0') {
    files.push_back(base + "/prebuilds/" + prebuildFolder +
                    "/node.napi.glibc.node");
  }
  return files;
}

Mappings Read(const void* address) {
  Mappings mappings;
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return mappings;
  // "start-end perms offset device inode   path": a path past the buffer
  // reads as lines that do not parse, and is passed over.
  char line[4096 + 128];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    const char* at = line;
    const std::uintptr_t start = Hex(at);
    if (*at++ != '-') continue;
    const std::uintptr_t end = Hex(at);
    const char* path = SkipFields(at, 5);
    std::string_view file(path);
    if (!file.empty() && file.back() == '\n') file.remove_suffix(1);
    if (file.empty() || file.front() != '/') continue;
    if (wanted >= start && wanted < end) mappings.holding = std::string(file);
    if (mappings.files.empty() || mappings.files.back() != file) {
      mappings.files.emplace_back(file);
    }
  }
  std::fclose(maps);
  return mappings;
}

bool NodeApiBuildLoaded(const void* address) {
  const Mappings mappings = Read(address);
  if (mappings.holding.empty()) return false;
  for (const std::string& candidate : NodeApiBeside(mappings.holding)) {
    for (const std::string& file : mappings.files) {
      if (file == candidate) return true;
    }
  }
  return false;
}

}  // namespace LoadedBuilds
