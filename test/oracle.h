// OpenSSL's digests as the independent reference, and random test input.
#ifndef LINK_TEST_ORACLE_H_
#define LINK_TEST_ORACLE_H_

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

inline std::string HexOf(const unsigned char* digest, unsigned int size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0x0f];
  }
  return hex;
}

inline std::string OracleHex(const EVP_MD* algorithm, const void* data,
                             std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(data, size, digest, &digest_size, algorithm, nullptr);
  return HexOf(digest, digest_size);
}

inline std::string OracleHex(const EVP_MD* algorithm, const std::string& data) {
  return OracleHex(algorithm, data.data(), data.size());
}

// The digest of the pieces joined, without joining them.
inline std::string OracleHexOfPieces(
    const EVP_MD* algorithm, std::initializer_list<std::string_view> pieces) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, algorithm, nullptr);
  for (const std::string_view piece : pieces) {
    EVP_DigestUpdate(context, piece.data(), piece.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_DigestFinal_ex(context, digest, &digest_size);
  EVP_MD_CTX_free(context);
  return HexOf(digest, digest_size);
}

// A published test vector: `message` repeated `repeat` times.
struct KnownDigest {
  const char* message;
  std::size_t repeat;
  const char* digest;

  std::string Message() const {
    std::string whole;
    for (std::size_t i = 0; i < repeat; ++i) whole += message;
    return whole;
  }
};

// Bytes of every value, NUL and 0x80 to 0xFF included.
inline std::string RandomBytes(std::mt19937& random, std::size_t size) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  return bytes;
}

// Lengths around every block boundary that padding cares about, then a few
// long messages.
inline std::vector<std::size_t> InterestingLengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1000, 4096 + 13, 65536 + 7, (1 << 20) + 3}) {
    lengths.push_back(n);
  }
  return lengths;
}

// Cuts [0, size) at random points, empty pieces included.
inline std::vector<std::size_t> RandomCuts(std::mt19937& random,
                                           std::size_t size) {
  std::uniform_int_distribution<std::size_t> point(0, size);
  std::vector<std::size_t> cuts{0, size};
  for (int i = 0; i < 5; ++i) cuts.push_back(point(random));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

#endif  // LINK_TEST_ORACLE_H_
