// SHA-1 message digest (FIPS 180-1).
#ifndef LINK_SHA1_H_
#define LINK_SHA1_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

// Update with text or streams any number of times, then final. final
// resets the object, which is then ready for the next message.
class SHA1 {
 public:
  SHA1();

  // Appends every byte of `text`.
  void update(const std::string& text);
  // Appends `size` bytes at `data`.
  void update(const char* data, std::size_t size);
  // Appends what `stream` delivers until its first short read.
  void update(std::istream& stream);
  // The 40 lowercase hex characters of the digest; resets the object.
  std::string final();
  // The same into `text`, without allocating.
  void final(char (&text)[40]);

  // The digest of the message that `pieces` make in order, into `text`. A
  // message that fits one block is padded where it is gathered, without
  // an object's buffering.
  static void HexDigestOf(std::initializer_list<std::string_view> pieces,
                          char (&text)[40]);

  // The digest of a file's contents, or "" when the file cannot be opened
  // or read to its end.
  static std::string from_file(const std::string& filename);

 private:
  std::uint32_t hash_words[5];
  unsigned char pending[64];  // bytes not yet compressed
  std::size_t pending_size;   // 0 to 63
  std::uint64_t block_count;
};

// The lowercase hex SHA-1 digest of `text`.
std::string sha1(const std::string& text);

#endif  // LINK_SHA1_H_
