/*
 * Tests SHA-1 at three levels: the SHA1 class fed with text and streams, its one-call functions
 * for files and pieces, and the block compressions beneath them. The parameterised suites repeat
 * their tests for each compression, with OpenSSL as the reference for messages and the portable
 * compression as the reference for raw blocks. Because final also resets the object, several tests
 * use one SHA1 for a series of messages.
 */
#include "sha1.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "compressions.h"
#include "oracle.h"
#include "pieces_check.h"
#include "sha1_compress.h"

namespace {

// The digest of no bytes at all, which tells an object that was reset, or an empty file, from one
// that gave no digest.
const std::string emptyDigest = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// The 56 characters of the third message leave too little of a 64-byte block for the padding byte
// and the 8-byte length, so a second block is needed.
const KnownDigest knownDigests[] = {
    {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    // From FIPS 180-1, appendix A, B and C.
    {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// Every test of this suite runs once per compression.
class Sha1 : public EachCompression {};
LINK_FOR_EACH_COMPRESSION(Sha1);

TEST_P(Sha1, KnownDigests) {
  for (const KnownDigest& vector : knownDigests) {
    EXPECT_EQ(sha1(vector.Message()), vector.digest)
        << vector.message << " x " << vector.repeat;
  }
}

// Whole, and split at random points into pieces given alternately as text
// and through a stream: always OpenSSL's digest.
TEST_P(Sha1, MatchesOracleWholeAndSplit) {
  std::mt19937 random(1801);
  for (std::size_t length : InterestingLengths()) {
    const std::string message = RandomBytes(random, length);
    const std::string expected = OracleHex(EVP_sha1(), message);
    ASSERT_EQ(sha1(message), expected) << "length " << length;

    const std::vector<std::size_t> cuts = RandomCuts(random, length);
    SHA1 split;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const std::string piece = message.substr(cuts[i], cuts[i + 1] - cuts[i]);
      if (i % 2 == 0) {
        split.update(piece);
      } else {
        // An empty piece makes a stream that is at its end from the first read, and it must add
        // nothing to the digest.
        std::istringstream stream(piece);
        split.update(stream);
      }
    }
    ASSERT_EQ(split.final(), expected) << "length " << length;
  }
}

// The one-call digest of a message in pieces.
TEST_P(Sha1, HexDigestOfPiecesMatchesOracle) {
  ExpectPiecesDigestAsOracle(&SHA1::HexDigestOf, EVP_sha1(), 1802);
}

TEST_P(Sha1, FinalResetsTheObject) {
  SHA1 digest;
  digest.update("abc");
  EXPECT_EQ(digest.final(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Nothing was added since the last final, so this is the digest of the empty message and not
  // that of "abc" again.
  EXPECT_EQ(digest.final(), emptyDigest);

  // 100 bytes are one block and 36 bytes over, so both the hash value and the buffered count must
  // have started afresh.
  digest.update(std::string(100, 'q'));
  EXPECT_EQ(digest.final(), sha1(std::string(100, 'q')));
}

TEST_P(Sha1, ExhaustedStreamAddsNothing) {
  std::istringstream stream("abc");
  SHA1 digest;
  digest.update(stream);
  // The first update has left the stream at its end, so this one finds nothing to read.
  digest.update(stream);
  EXPECT_TRUE(stream.eof());
  EXPECT_EQ(digest.final(), sha1("abc"));
}

// Hands out its text `chunk` bytes per refill, then fails like a device
// that has gone away.
class FailingSource : public std::streambuf {
 public:
  FailingSource(std::string text, std::size_t chunk)
      : text(std::move(text)), chunk(chunk) {}

 protected:
  // Each refill exposes the next stretch of text as the get area. With 100 bytes and a chunk of 30
  // the refills hold 30, 30, 30 and 10, and the fifth call throws. The exception therefore comes
  // only after all the text has been handed out.
  int_type underflow() override {
    if (offset == text.size()) throw std::runtime_error("device gone");
    char* begin = text.data() + offset;
    offset = std::min(text.size(), offset + chunk);
    setg(begin, begin, text.data() + offset);
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string text;
  std::size_t chunk;
  std::size_t offset = 0;
};

TEST_P(Sha1, StreamExceptionComesAfterEveryDeliveredByte) {
  std::mt19937 random(7);
  const std::string text = RandomBytes(random, 100);

  std::istringstream stream(text);
  // Running out of text sets failbit along with eofbit, and with this mask that throws. The digest
  // must already hold the last, short read by then.
  stream.exceptions(std::ios::failbit);
  SHA1 digest;
  EXPECT_THROW(digest.update(stream), std::ios::failure);
  EXPECT_EQ(digest.final(), OracleHex(EVP_sha1(), text));

  for (const std::size_t chunk : {1, 30, 64, 100}) {
    FailingSource source(text, chunk);
    std::istream failing(&source);
    // An istream catches what its buffer throws and sets badbit; with badbit in the mask it
    // rethrows the same exception. That is why a runtime_error is expected here and not
    // std::ios::failure.
    failing.exceptions(std::ios::badbit);
    EXPECT_THROW(digest.update(failing), std::runtime_error) << chunk;
    EXPECT_EQ(digest.final(), OracleHex(EVP_sha1(), text)) << chunk;
    // Without the mask the stream keeps the error to itself.
    FailingSource quiet_source(text, chunk);
    std::istream quiet(&quiet_source);
    // The same digest object serves each round, since the final before it has reset it.
    digest.update(quiet);
    EXPECT_TRUE(quiet.bad());
    EXPECT_EQ(digest.final(), OracleHex(EVP_sha1(), text)) << chunk;
  }
}

// The compression alone, on every count of blocks up to a few pairs and at
// every alignment, from an arbitrary hash value: the same as the portable
// one, and the same through Blocks once forced.
class Sha1Compression : public EachCompression {};
LINK_FOR_EACH_COMPRESSION(Sha1Compression);

TEST_P(Sha1Compression, AgreesWithPortableOnEveryCountAndAlignment) {
  std::mt19937 random(180);
  // The 8 spare bytes leave room for the largest offset: 40 blocks from offset 7 end at byte 2567
  // of 2568.
  const std::string bytes = RandomBytes(random, 40 * 64 + 8);
  // Zero blocks are included, where each compression must leave the hash value just as the
  // portable one does.
  for (std::size_t blocks = 0; blocks <= 40; ++blocks) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      const auto* data =
          reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
      std::uint32_t start[5];
      for (std::uint32_t& word : start) word = random();
      std::uint32_t expected[5];
      std::uint32_t direct[5];
      std::uint32_t chosen[5];
      // A compression updates the hash value in place, so each of the three runs needs its own
      // copy of the same start.
      std::copy(std::begin(start), std::end(start), expected);
      std::copy(std::begin(start), std::end(start), direct);
      std::copy(std::begin(start), std::end(start), chosen);
      sha1_compress::BlocksWith(sha1_compress::Compression::portable, expected,
                                data, blocks);
      sha1_compress::BlocksWith(GetParam(), direct, data, blocks);
      // Blocks takes no compression as an argument and uses the one currently in force, so this
      // also checks the dispatch.
      sha1_compress::Blocks(chosen, data, blocks);
      for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(direct[i], expected[i]) << blocks << " at " << offset;
        ASSERT_EQ(chosen[i], expected[i]) << blocks << " at " << offset;
      }
    }
  }
}

// Blocks that end where an inaccessible page begins, so that reading one
// byte past the last block faults: a compression that loads the next
// block's words early must not do so after the last.
TEST_P(Sha1Compression, ReadsNothingPastTheLastBlock) {
  constexpr std::size_t mostBlocks = 9;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages, because mprotect works on pages. Nine blocks are 576 bytes, which
  // with 4096-byte pages gives 4096 readable bytes.
  const std::size_t readable = (mostBlocks * 64 + page - 1) / page * page;
  void* mapped = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(mapped);
  // The page after the readable ones loses all access, so a read that strays into it ends the test
  // program and can't go unnoticed.
  ASSERT_EQ(mprotect(bytes + readable, page, PROT_NONE), 0);
  std::mt19937 random(1801);
  const std::string filling = RandomBytes(random, readable);
  std::copy(filling.begin(), filling.end(), bytes);
  for (std::size_t blocks = 1; blocks <= mostBlocks; ++blocks) {
    // The start moves back as the count grows, so that the last block ends at the closed page each
    // time: one block starts 64 bytes before it, nine start 576 before it.
    const unsigned char* data = bytes + readable - blocks * 64;
    std::uint32_t expected[5] = {1, 2, 3, 4, 5};
    std::uint32_t actual[5] = {1, 2, 3, 4, 5};
    sha1_compress::BlocksWith(sha1_compress::Compression::portable, expected,
                              data, blocks);
    sha1_compress::BlocksWith(GetParam(), actual, data, blocks);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(actual[i], expected[i]) << blocks;
  }
  munmap(mapped, readable + page);
}

TEST(Sha1Compressions, ChoiceIsTheFastestAvailable) {
  using sha1_compress::Compression;
  const std::vector<Compression> known = sha1_compress::Known();
  ASSERT_FALSE(known.empty());
  EXPECT_EQ(known.front(), Compression::portable);
  EXPECT_EQ(sha1_compress::WhyUnavailable(Compression::portable), nullptr);
  // Fastest first; the choice is the first the processor can execute.
  Compression expected = Compression::portable;
  // Each available compression overwrites the one before it, so the last available in this list is
  // what Best must return; portable remains if none of them is.
  for (const Compression c :
       {Compression::ssse3, Compression::avx2, Compression::sha_instructions}) {
    const bool in_build =
        std::find(known.begin(), known.end(), c) != known.end();
    // A compression that isn't among the known ones must still give a reason for its absence, and
    // must refuse to be forced.
    if (!in_build) {
      EXPECT_NE(sha1_compress::WhyUnavailable(c), nullptr);
      EXPECT_FALSE(sha1_compress::UseForTesting(c));
    }
    if (sha1_compress::WhyUnavailable(c) == nullptr) expected = c;
  }
  EXPECT_EQ(sha1_compress::Best(), expected);
}

// Gives each test a temporary directory of its own and removes it afterwards, together with the
// one file that Write may have put there.
class Sha1File : public EachCompression {
 protected:
  void SetUp() override {
    EachCompression::SetUp();
    // The base class may skip the test, and a return there only leaves its own SetUp. GoogleTest
    // still calls TearDown after a skip, which is why that checks for empty paths.
    if (IsSkipped()) return;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/link-sha1-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    // The file goes first, since rmdir removes only an empty directory.
    if (!file.empty()) std::remove(file.c_str());
    if (!directory.empty()) rmdir(directory.c_str());
    EachCompression::TearDown();
  }
  void Write(const std::string& contents) {
    file = directory + "/data";
    // The stream is a temporary that closes at the end of this statement, so the contents are in
    // the file before a test reads it.
    std::ofstream(file, std::ios::binary) << contents;
  }
  std::string directory;
  std::string file;
};

LINK_FOR_EACH_COMPRESSION(Sha1File);

TEST_P(Sha1File, DigestsTheFileBytes) {
  std::mt19937 random(7);
  // The line endings in the tail would give another digest if the file were read with newline
  // translation or line by line.
  const std::string contents = RandomBytes(random, 10000) + "\r\n\n\r";
  Write(contents);
  EXPECT_EQ(SHA1::from_file(file), OracleHex(EVP_sha1(), contents));
}

TEST_P(Sha1File, EmptyFileIsTheEmptyMessage) {
  Write("");
  EXPECT_EQ(SHA1::from_file(file), emptyDigest);
}

// An empty string, unlike the digest of an empty file, reports failure. The two cases differ: the
// missing file can't be opened, while on Linux a directory can be opened for reading and fails
// only at the read.
TEST_P(Sha1File, UnreadableFileGivesNoDigest) {
  EXPECT_EQ(SHA1::from_file(directory + "/missing"), "");
  EXPECT_EQ(SHA1::from_file(directory), "");
}

}  // namespace
