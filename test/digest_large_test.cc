// Texts past 4 GiB, and single updates near the 32-bit count's limit.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "compressions.h"
#include "md5.h"
#include "oracle.h"
#include "sha1.h"

namespace {

std::string PastFourGiB() {
  std::string text((std::size_t{1} << 32) + 100, 'a');
  text.back() = 'z';
  return text;
}

TEST(LargeText, Md5CoversEveryByte) {
  std::string text = PastFourGiB();
  const std::string expected = OracleHex(EVP_md5(), text);
  EXPECT_EQ(md5(std::move(text)), expected);
}

class LargeSha1 : public EachCompression {};
LINK_FOR_EACH_COMPRESSION(LargeSha1);

TEST_P(LargeSha1, CoversEveryByte) {
  const std::string text = PastFourGiB();
  EXPECT_EQ(sha1(text), OracleHex(EVP_sha1(), text));
}

// Zero bytes that end at an inaccessible page, so that reading one byte
// too far faults. The mapping costs no memory: every page reads as the
// shared zero page.
class ZeroMapping {
 public:
  explicit ZeroMapping(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped = (size + page - 1) / page * page + page;
    void* at = mmap(nullptr, mapped, PROT_READ,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return;
    base = static_cast<unsigned char*>(at);
    mprotect(base + mapped - page, page, PROT_NONE);
  }
  ~ZeroMapping() {
    if (base != nullptr) munmap(base, mapped);
  }
  ZeroMapping(const ZeroMapping&) = delete;
  ZeroMapping& operator=(const ZeroMapping&) = delete;

  bool ok() const { return base != nullptr; }
  // The last `count` bytes before the guard page.
  const unsigned char* Last(std::size_t count) const {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return base + mapped - page - count;
  }

 private:
  std::size_t mapped = 0;
  unsigned char* base = nullptr;
};

TEST(LargeText, Md5UpdateOfAlmostFourGiBInOneCall) {
  const ZeroMapping zeros((std::size_t{1} << 32) + 64);
  ASSERT_TRUE(zeros.ok());
  struct Case {
    std::uint32_t pending;  // bytes given before, in a call of their own
    std::uint32_t length;
  };
  for (const Case c :
       {Case{0, 0xFFFFFFC0}, Case{0, 0xFFFFFFFF}, Case{10, 0xFFFFFFFA}}) {
    MD5 digest;
    digest.update(zeros.Last(std::size_t{c.pending} + c.length), c.pending);
    digest.update(zeros.Last(c.length), c.length);
    digest.finalize();
    EXPECT_EQ(
        digest.hexdigest(),
        OracleHex(EVP_md5(), zeros.Last(std::size_t{c.pending} + c.length),
                  std::size_t{c.pending} + c.length))
        << c.pending << " + " << c.length;
  }
}

// A piece past 4 GiB among short ones and empty ones, through the one-call
// digests: more than one update of MD5 takes, so it goes in pieces.
TEST(LargeText, OneCallDigestsOfAPiecePastFourGiB) {
  const std::size_t size = (std::size_t{1} << 32) + 37;
  const ZeroMapping zeros(size);
  ASSERT_TRUE(zeros.ok());
  const std::string_view large(reinterpret_cast<const char*>(zeros.Last(size)),
                               size);
  char md5_text[32];
  MD5::HexDigestOf({"ab", {}, large, "x"}, md5_text);
  EXPECT_EQ(std::string(md5_text, sizeof md5_text),
            OracleHexOfPieces(EVP_md5(), {"ab", large, "x"}));
  char sha1_text[40];
  SHA1::HexDigestOf({"ab", {}, large, "x"}, sha1_text);
  EXPECT_EQ(std::string(sha1_text, sizeof sha1_text),
            OracleHexOfPieces(EVP_sha1(), {"ab", large, "x"}));
}

}  // namespace
