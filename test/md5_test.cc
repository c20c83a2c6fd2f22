/*
 * Checks the MD5 class and the md5 helper against published digests and against OpenSSL, which
 * digests the same random bytes independently. A message goes in whole, in pieces that alternate
 * between the two update overloads, or from shifted addresses, and the hex text that follows
 * finalize is compared. The later tests pin down the object's life: no digest before finalize, a
 * fixed one after it.
 */
#include "md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "oracle.h"
#include "pieces_check.h"

namespace {

// The 62 characters of the sixth message leave no room in a 64-byte block for MD5's padding byte
// and 8-byte length, so the padding spills into a second block. "1234567890" eight times is 80
// bytes, one full block and 16 bytes over.
const KnownDigest knownDigests[] = {
    // From RFC 1321, appendix A.5.
    {"", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    // A long message, well past any buffering.
    {"a", 1000000, "7707d6ae4e027c70eea2a935c2296f21"},
};

TEST(Md5, KnownDigests) {
  for (const KnownDigest& vector : knownDigests) {
    EXPECT_EQ(md5(vector.Message()), vector.digest)
        << vector.message << " x " << vector.repeat;
  }
}

// Whole, split across both overloads at random points, and from every
// alignment: always OpenSSL's digest.
TEST(Md5, MatchesOracleWholeSplitAndUnaligned) {
  std::mt19937 random(1321);
  for (std::size_t length : InterestingLengths()) {
    const std::string message = RandomBytes(random, length);
    const std::string expected = OracleHex(EVP_md5(), message);
    ASSERT_EQ(md5(message), expected) << "length " << length;

    // Seven sorted cut points, 0 and the length among them, make six pieces. Equal neighbours give
    // an empty piece, and at length 0 all six are empty.
    const std::vector<std::size_t> cuts = RandomCuts(random, length);
    MD5 split;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const auto count = static_cast<MD5::size_type>(cuts[i + 1] - cuts[i]);
      if (i % 2 == 0) {
        split.update(message.data() + cuts[i], count);
      } else {
        split.update(
            reinterpret_cast<const unsigned char*>(message.data()) + cuts[i],
            count);
      }
    }
    ASSERT_EQ(split.finalize().hexdigest(), expected) << "length " << length;

    // The offset runs from 1 to 7 and is never 0: length 10 gives 1 + 3 = 4.
    const std::size_t offset = 1 + length % 7;
    std::string shifted(offset, 'x');
    shifted += message;
    MD5 unaligned;
    unaligned.update(shifted.data() + offset,
                     static_cast<MD5::size_type>(length));
    ASSERT_EQ(unaligned.finalize().hexdigest(), expected)
        << "length " << length;
  }
}

// The one-call digest of a message in pieces.
TEST(Md5, HexDigestOfPiecesMatchesOracle) {
  ExpectPiecesDigestAsOracle(&MD5::HexDigestOf, EVP_md5(), 1323);
}

TEST(Md5, DigestsPastNulBytes) {
  // The explicit size keeps both NULs; built from the literal alone, the string would stop after
  // "a".
  const std::string message("a\0b\0", 4);
  EXPECT_EQ(md5(message), OracleHex(EVP_md5(), message));
  EXPECT_NE(md5(message), md5("a"));
}

TEST(Md5, UnfinishedObjectShowsNothing) {
  MD5 digest;
  digest.update("abc", 3);
  EXPECT_EQ(digest.hexdigest(), "");
  std::ostringstream out;
  out << digest;
  EXPECT_EQ(out.str(), "");
}

TEST(Md5, FinishedObjectKeepsItsDigest) {
  MD5 digest;
  digest.update("abc", 3);
  const std::string first = digest.finalize().hexdigest();
  EXPECT_EQ(first, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(digest.finalize().hexdigest(), first);

  // 200 bytes fill more than three blocks, so an update that still reached the hash state would
  // have to compress them, not just buffer them.
  const std::string more(200, 'z');
  digest.update(more.data(), static_cast<MD5::size_type>(more.size()));
  EXPECT_EQ(digest.finalize().hexdigest(), first);

  std::ostringstream out;
  out << digest;
  EXPECT_EQ(out.str(), first);
}

TEST(Md5, ZeroLengthUpdateChangesNothing) {
  MD5 digest;
  digest.update("ab", 2);
  digest.update("", 0);
  // The cast selects the unsigned char overload, which has to accept a null pointer when the count
  // is 0.
  digest.update(static_cast<const unsigned char*>(nullptr), 0);
  digest.update("c", 1);
  EXPECT_EQ(digest.finalize().hexdigest(), md5("abc"));
}

}  // namespace
