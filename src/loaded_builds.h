// Which builds of this package the process has loaded, told from the
// kernel's list of the process's mappings: no call into the dynamic
// linker, whose interface has moved between versions of the C library.
#ifndef LINK_LOADED_BUILDS_H_
#define LINK_LOADED_BUILDS_H_

#include <string>
#include <string_view>
#include <vector>

namespace LoadedBuilds {

// Where the package's loader looks for the Node-API build, beside a
// per-line build at `perLine` (build/Release/link.node or
// prebuilds/linux-<arch>/node.abi<ABI>.glibc.node, both two folders below
// the package's): build/Release/link_napi.node and
// prebuilds/linux-<arch>/node.napi.glibc.node. None for a path that is not
// that deep.
std::vector<std::string> NodeApiBeside(std::string_view perLine);

// The files mapped into the process (from /proc/self/maps), and the one
// that holds `address` (empty when none does, or the list is unreadable).
struct Mappings {
  std::vector<std::string> files;
  std::string holding;
};
Mappings Read(const void* address);

// Whether the process has loaded the Node-API build that lies beside the
// library holding `address`.
bool NodeApiBuildLoaded(const void* address);

}  // namespace LoadedBuilds

#endif  // LINK_LOADED_BUILDS_H_
