/*
 * Checks two steps on the way to finding a loaded Node-API build: deriving candidate paths from a
 * per-line build's path, and reading which files the process has mapped. The first works on
 * literal paths, while the second inspects this running test process.
 */
#include "loaded_builds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
// A string literal, so it joins its neighbours in the expected paths; on other processors it stays
// undefined and those entries drop out.
#define PREBUILDS "linux-x64"
#elif defined(__aarch64__)
#define PREBUILDS "linux-arm64"
#endif

namespace {

TEST(LoadedBuilds, NodeApiBesideEachPerLineBuild) {
  struct Case {
    const char* perLine;
    std::vector<std::string> expected;
  };
  // The prebuilds directory follows the processor compiled for, not the input: on arm64, a
  // linux-x64 input still expects linux-arm64.
  const std::vector<std::string> underPackage = {
      "/app/node_modules/hdnts-link/build/Release/link_napi.node",
#ifdef PREBUILDS
      "/app/node_modules/hdnts-link/prebuilds/" PREBUILDS
      "/node.napi.glibc.node",
#endif
  };
  // Dropping three trailing components gives the package root, which may be empty, as for
  // "/build/Release/link.node"; paths with fewer yield no candidates.
  const Case cases[] = {
      {"/app/node_modules/hdnts-link/build/Release/link.node", underPackage},
      {"/app/node_modules/hdnts-link/prebuilds/linux-x64/"
       "node.abi115.glibc.node",
       underPackage},
      {"/build/Release/link.node",
       {
           "/build/Release/link_napi.node",
#ifdef PREBUILDS
           "/prebuilds/" PREBUILDS "/node.napi.glibc.node",
#endif
       }},
      {"Release/link.node", {}},
      {"/link.node", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadedBuilds::NodeApiBeside(c.perLine), c.expected) << c.perLine;
  }
}

TEST(LoadedBuilds, ReadsTheFileHoldingAnAddressAndEveryMappedFile) {
  // Needs a dynamically linked C library; linked statically, strlen would lie in the test
  // executable.
  const LoadedBuilds::Mappings libc =
      LoadedBuilds::Read(reinterpret_cast<const void*>(&std::strlen));
  ASSERT_FALSE(libc.holding.empty());
  EXPECT_NE(libc.holding.find("libc"), std::string::npos) << libc.holding;
  EXPECT_NE(std::find(libc.files.begin(), libc.files.end(), libc.holding),
            libc.files.end());
  // A function of this test's own executable.
  const LoadedBuilds::Mappings own = LoadedBuilds::Read(
      reinterpret_cast<const void*>(&LoadedBuilds::NodeApiBeside));
  // Depends on the executable's name, so renaming the test target breaks this.
  EXPECT_NE(own.holding.find("loaded_builds_test"), std::string::npos)
      << own.holding;
  // An address no file holds.
  int onTheStack = 0;
  EXPECT_EQ(LoadedBuilds::Read(&onTheStack).holding, "");
  // No Node-API build beside this test, nor beside the C library.
  EXPECT_FALSE(LoadedBuilds::NodeApiBuildLoaded(
      reinterpret_cast<const void*>(&std::strlen)));
}

}  // namespace
