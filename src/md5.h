// MD5 message digest (RFC 1321).
#ifndef LINK_MD5_H_
#define LINK_MD5_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

// Construct, update any number of times, finalize once, then read
// hexdigest. A finished object keeps its digest; a new message needs a new
// object.
class MD5 {
 public:
  using size_type = std::uint32_t;

  MD5();
  // Digests `text` whole: the object is finished on return.
  explicit MD5(const std::string& text);

  // Appends `length` bytes to the message.
  void update(const unsigned char* input, size_type length);
  void update(const char* input, size_type length);
  // Pads and completes the digest; does nothing on a finished object.
  MD5& finalize();
  // 32 lowercase hex characters once finished, else "".
  std::string hexdigest() const;
  // The 32 characters into `text` once finished; returns false, writing
  // nothing, before.
  bool hexdigest(char (&text)[32]) const;

  // The digest of the message that `pieces` make in order, as 32
  // lowercase hex characters into `text`. A message that fits one block
  // is padded where it is gathered, without the object's buffering.
  static void HexDigestOf(std::initializer_list<std::string_view> pieces,
                          char (&text)[32]);

  friend std::ostream& operator<<(std::ostream& out, MD5 md5);

 private:
  static constexpr size_type blockSize = 64;

  void init();
  // Compresses `count` whole blocks, read where they lie.
  void transform(const unsigned char* blocks, std::size_t count);
  static void decode(std::uint32_t output[], const unsigned char input[],
                     size_type length);
  static void encode(unsigned char output[], const std::uint32_t input[],
                     size_type length);

  bool finished;
  unsigned char pending[blockSize]{};  // the incomplete block
  std::uint32_t bit_count[2];          // message bits mod 2^64, low word first
  std::uint32_t hash_words[4];         // A, B, C, D
  unsigned char digest_bytes[16]{};
};

// The lowercase hex MD5 digest of `text`.
std::string md5(std::string text);

#endif  // LINK_MD5_H_
