// A one-call digest of a message in pieces, checked against OpenSSL.
#ifndef LINK_TEST_PIECES_CHECK_H_
#define LINK_TEST_PIECES_CHECK_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "oracle.h"
#include "page_end.h"

// Messages of every length to 300 bytes, on both sides of what one block
// holds, in three pieces (any of them empty) that each end where an
// inaccessible page begins; then empty pieces without a data pointer beside
// a short message and beside a long one. `digest` is the one-call function,
// which writes `size` characters.
template <std::size_t size>
void ExpectPiecesDigestAsOracle(
    void (*digest)(std::initializer_list<std::string_view>, char (&)[size]),
    const EVP_MD* algorithm, std::uint32_t seed) {
  std::mt19937 random(seed);
  PageEnd first(300);
  PageEnd second(300);
  PageEnd third(300);
  char text[size];
  for (std::size_t length = 0; length <= 300; ++length) {
    const std::string message = RandomBytes(random, length);
    std::uniform_int_distribution<std::size_t> point(0, length);
    std::size_t a = point(random);
    std::size_t b = point(random);
    if (a > b) std::swap(a, b);
    const std::string_view whole(message);
    digest({first.Hold(whole.substr(0, a)), second.Hold(whole.substr(a, b - a)),
            third.Hold(whole.substr(b))},
           text);
    ASSERT_EQ(std::string(text, size), OracleHex(algorithm, message))
        << "length " << length << ", cut at " << a << " and " << b;
  }
  digest({{}, "abc", {}}, text);
  EXPECT_EQ(std::string(text, size), OracleHex(algorithm, "abc", 3));
  const std::string long_message(std::size_t{1} << 20, 'a');
  digest({{}, long_message, {}, "b"}, text);
  EXPECT_EQ(std::string(text, size), OracleHex(algorithm, long_message + "b"));
}

#endif  // LINK_TEST_PIECES_CHECK_H_
