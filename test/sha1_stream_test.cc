// SHA1::update(std::istream&) against sources that announce more than
// they hold, fail part-way, or are real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "compressions.h"
#include "oracle.h"
#include "sha1.h"

namespace {

// Hands out its text `chunk` bytes per refill (0: unbuffered, one
// character per uflow and no get area), and fails like a device that has
// gone away when asked for more once `failAfter` bytes have gone out. Its
// showmanyc announces `announced` bytes, as std::filebuf announces the rest
// of its file.
class AnnouncingSource : public std::streambuf {
 public:
  AnnouncingSource(std::string text, std::size_t chunk, std::size_t failAfter,
                   std::streamsize announced)
      : text(std::move(text)),
        chunk(chunk),
        failAfter(failAfter),
        announced(announced) {}

 protected:
  std::streamsize showmanyc() override { return announced; }

  int_type underflow() override {
    if (offset >= failAfter) throw std::runtime_error("device gone");
    if (chunk == 0) return traits_type::to_int_type(text[offset]);
    char* begin = text.data() + offset;
    offset = std::min(failAfter, offset + chunk);
    setg(begin, begin, text.data() + offset);
    return traits_type::to_int_type(*begin);
  }

  int_type uflow() override {
    if (chunk != 0) return std::streambuf::uflow();
    const int_type next = underflow();
    ++offset;
    return next;
  }

 private:
  std::string text;
  std::size_t chunk;
  std::size_t failAfter;
  std::streamsize announced;
  std::size_t offset = 0;
};

struct SourceCase {
  const char* name;
  std::size_t chunk;
  std::size_t failAfter;  // the refill after this many bytes throws
  std::streamsize announced;
};

// Every byte delivered before the failure is digested; with badbit in the
// stream's mask the source's exception goes on, without it the stream
// keeps it to itself and is bad.
// Every test of this file runs once per compression.
class Sha1Stream : public EachCompression {};
LINK_FOR_EACH_COMPRESSION(Sha1Stream);

TEST_P(Sha1Stream, EveryDeliveredByteIsDigestedWhateverTheSourceAnnounces) {
  const SourceCase cases[] = {
      // The third refill throws after two of 100 bytes, the file-like
      // announcement far past both the buffer and a read's 16 KiB.
      {"file-like, third refill throws", 100, 200, 3118160},
      {"announces one byte more than it holds", 100, 200, 101},
      {"announces its whole text", 64, 192, 300},
      {"refills of one byte", 1, 2, 1 << 20},
      {"unbuffered, announcing", 0, 2, 1 << 20},
      {"unbuffered, third character throws", 0, 2, 0},
      {"fails before anything", 100, 0, 1 << 20},
      {"larger than one read", 10000, 40000, 1 << 30},
  };
  std::mt19937 random(18);
  const std::string text = RandomBytes(random, 50000);
  for (const SourceCase& c : cases) {
    const std::string expected =
        OracleHex(EVP_sha1(), text.data(), c.failAfter);
    for (const bool masked : {true, false}) {
      AnnouncingSource source(text, c.chunk, c.failAfter, c.announced);
      std::istream stream(&source);
      if (masked) stream.exceptions(std::ios::badbit);
      SHA1 digest;
      if (masked) {
        EXPECT_THROW(digest.update(stream), std::runtime_error) << c.name;
      } else {
        EXPECT_NO_THROW(digest.update(stream)) << c.name;
      }
      EXPECT_TRUE(stream.bad()) << c.name;
      EXPECT_EQ(digest.final(), expected)
          << c.name << (masked ? ", badbit masked" : ", no mask");
    }
  }
}

class Sha1StreamFile : public EachCompression {
 protected:
  void SetUp() override {
    EachCompression::SetUp();
    if (IsSkipped()) return;
    char pattern[] = "/tmp/link-sha1-stream-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    file = directory + "/data";
  }
  void TearDown() override {
    if (!file.empty()) std::remove(file.c_str());
    if (!directory.empty()) rmdir(directory.c_str());
    EachCompression::TearDown();
  }
  std::string directory;
  std::string file;
};
LINK_FOR_EACH_COMPRESSION(Sha1StreamFile);

// A real file of a few MB, not a whole number of reads or of blocks, read
// whole, from an offset, and after a few bytes taken by the caller.
TEST_P(Sha1StreamFile, RealFileStreamIsDigestedWhole) {
  std::mt19937 random(3118160);
  const std::string contents = RandomBytes(random, 3118160);
  std::ofstream(file, std::ios::binary) << contents;

  std::ifstream whole(file, std::ios::binary);
  // What makes the file a source that announces more than it holds.
  ASSERT_GT(whole.rdbuf()->in_avail(), 1 << 16);
  SHA1 digest;
  digest.update(whole);
  EXPECT_TRUE(whole.eof());
  EXPECT_FALSE(whole.bad());
  EXPECT_EQ(digest.final(), OracleHex(EVP_sha1(), contents));

  for (const std::size_t offset : {1, 8191, 16385, 3118159, 3118160}) {
    std::ifstream sought(file, std::ios::binary);
    sought.seekg(static_cast<std::streamoff>(offset));
    digest.update(sought);
    EXPECT_EQ(digest.final(), OracleHex(EVP_sha1(), contents.data() + offset,
                                        contents.size() - offset))
        << offset;
  }

  std::ifstream started(file, std::ios::binary);
  char head[3];
  started.read(head, sizeof head);
  digest.update(started);
  EXPECT_EQ(digest.final(),
            OracleHex(EVP_sha1(), contents.data() + 3, contents.size() - 3));

  EXPECT_EQ(SHA1::from_file(file), OracleHex(EVP_sha1(), contents));
}

}  // namespace
