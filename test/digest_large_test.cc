// Texts past 4 GiB, more than one 32-bit count can hold.
#include <gtest/gtest.h>

#include "md5.h"
#include "oracle.h"
#include "sha1.h"

namespace {

TEST(LargeText, DigestCoversEveryByte) {
  std::string text((std::size_t{1} << 32) + 100, 'a');
  text.back() = 'z';
  EXPECT_EQ(sha1(text), OracleHex(EVP_sha1(), text));
  const std::string expected = OracleHex(EVP_md5(), text);
  EXPECT_EQ(md5(std::move(text)), expected);
}

}  // namespace
