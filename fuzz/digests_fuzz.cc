// MD5 and SHA-1 against OpenSSL on the fuzzer's bytes, given in pieces
// whose sizes the fuzzer also chooses: MD5 through both update overloads,
// SHA-1 alternately as text and through a stream, and both in one call
// when there are at most three pieces. LINK_FUZZ_SHA1 names the
// SHA-1 compression that every digest of this build uses.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "md5.h"
#include "oracle.h"
#include "sha1.h"
#include "sha1_compress.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// Forces the compression, or ends the run without a finding when the
// processor cannot execute it.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  for (const sha1_compress::Compression c : sha1_compress::Known()) {
    if (std::strcmp(sha1_compress::Name(c), LINK_FUZZ_SHA1) != 0) continue;
    if (const char* why = sha1_compress::WhyUnavailable(c)) {
      std::printf("SHA-1 compression %s not fuzzed: %s\n", LINK_FUZZ_SHA1, why);
      std::exit(0);
    }
    Check(sha1_compress::UseForTesting(c));
    std::printf("SHA-1 compression: %s\n", LINK_FUZZ_SHA1);
    // Before any finding ends the process with the output still buffered.
    std::fflush(stdout);
    return 0;
  }
  std::printf("SHA-1 compression %s is not in this build\n", LINK_FUZZ_SHA1);
  std::exit(1);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<std::string> pieces;
  while (provider.remaining_bytes() > 0) {
    const auto length = provider.ConsumeIntegralInRange<std::size_t>(0, 200);
    pieces.push_back(provider.ConsumeBytesAsString(length));
  }
  std::string message;
  for (const std::string& piece : pieces) message += piece;

  MD5 md5_pieces;
  SHA1 sha1_pieces;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    const auto count = static_cast<MD5::size_type>(piece.size());
    if (i % 2 == 0) {
      md5_pieces.update(piece.data(), count);
      sha1_pieces.update(piece);
    } else {
      md5_pieces.update(reinterpret_cast<const unsigned char*>(piece.data()),
                        count);
      std::istringstream stream(piece);
      sha1_pieces.update(stream);
    }
  }

  const std::string md5_expected = OracleHex(EVP_md5(), message);
  const std::string sha1_expected = OracleHex(EVP_sha1(), message);
  if (pieces.size() <= 3) {
    pieces.resize(3);
    char md5_text[32];
    char sha1_text[40];
    MD5::HexDigestOf({pieces[0], pieces[1], pieces[2]}, md5_text);
    SHA1::HexDigestOf({pieces[0], pieces[1], pieces[2]}, sha1_text);
    Check(std::string(md5_text, sizeof md5_text) == md5_expected);
    Check(std::string(sha1_text, sizeof sha1_text) == sha1_expected);
  }
  Check(md5_pieces.finalize().hexdigest() == md5_expected);
  Check(md5(message) == md5_expected);
  Check(sha1_pieces.final() == sha1_expected);
  Check(sha1(message) == sha1_expected);
  return 0;
}
