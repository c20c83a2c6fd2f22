// Runs a test suite once for each SHA-1 compression of the build: where
// the processor can execute it, with every digest forced to it; where it
// cannot, skipped with the reason. At the end the program prints which
// compressions its tests exercised.
#ifndef LINK_TEST_COMPRESSIONS_H_
#define LINK_TEST_COMPRESSIONS_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "sha1_compress.h"

namespace sha1_compress {
// How test names and messages show a compression.
inline void PrintTo(Compression compression, std::ostream* out) {
  *out << Name(compression);
}
}  // namespace sha1_compress

class CompressionReport : public ::testing::Environment {
 public:
  static std::set<std::string>& Exercised() {
    static std::set<std::string> names;
    return names;
  }
  static std::map<std::string, std::string>& Skipped() {
    static std::map<std::string, std::string> reasons;
    return reasons;
  }

  void TearDown() override {
    std::string line;
    for (const std::string& name : Exercised()) line += " " + name;
    std::printf("SHA-1 compressions exercised:%s\n",
                line.empty() ? " none" : line.c_str());
    for (const auto& [name, why] : Skipped()) {
      std::printf("SHA-1 compression %s skipped: %s\n", name.c_str(),
                  why.c_str());
    }
  }
};

// Registered once per program, before the tests run.
inline ::testing::Environment* const compressionReport =
    ::testing::AddGlobalTestEnvironment(new CompressionReport);

class EachCompression
    : public ::testing::TestWithParam<sha1_compress::Compression> {
 protected:
  void SetUp() override {
    const char* name = sha1_compress::Name(GetParam());
    if (const char* why = sha1_compress::WhyUnavailable(GetParam())) {
      CompressionReport::Skipped()[name] = why;
      GTEST_SKIP() << "SHA-1 compression " << name << ": " << why;
    }
    ASSERT_TRUE(sha1_compress::UseForTesting(GetParam()));
    CompressionReport::Exercised().insert(name);
  }
  void TearDown() override {
    sha1_compress::UseForTesting(sha1_compress::Best());
  }
};

inline std::string CompressionName(
    const ::testing::TestParamInfo<sha1_compress::Compression>& info) {
  return sha1_compress::Name(info.param);
}

#define LINK_FOR_EACH_COMPRESSION(suite)                                \
  INSTANTIATE_TEST_SUITE_P(Compressions, suite,                         \
                           ::testing::ValuesIn(sha1_compress::Known()), \
                           CompressionName)

#endif  // LINK_TEST_COMPRESSIONS_H_
