#include "sha1.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>

#include "hex.h"
#include "sha1_compress.h"

namespace {

constexpr std::uint32_t initialHash[5] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                          0x10325476, 0xc3d2e1f0};
constexpr std::size_t blockBytes = 64;
// Stream input is read in pieces of this size and its whole blocks are
// compressed where they lie in the piece.
constexpr std::size_t streamPiece = 16384;

void transform(std::uint32_t hash_words[5], const unsigned char* blocks,
               std::size_t count, std::uint64_t& block_count) {
  sha1_compress::Blocks(hash_words, blocks, count);
  block_count += count;
}

// Appends bytes to the message: first completing the pending block, then
// every whole block in place, and keeping the rest pending.
void Absorb(std::uint32_t hash_words[5], std::string& pending,
            std::uint64_t& block_count, const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (!pending.empty()) {
    const std::size_t taken = std::min(blockBytes - pending.size(), size);
    pending.append(data, taken);
    bytes += taken;
    size -= taken;
    if (pending.size() < blockBytes) return;
    transform(hash_words,
              reinterpret_cast<const unsigned char*>(pending.data()), 1,
              block_count);
    pending.clear();
  }
  const std::size_t blocks = size / blockBytes;
  transform(hash_words, bytes, blocks, block_count);
  bytes += blocks * blockBytes;
  pending.append(reinterpret_cast<const char*>(bytes), size % blockBytes);
}

}  // namespace

SHA1::SHA1() : hash_words{}, block_count(0) {
  std::copy(std::begin(initialHash), std::end(initialHash), hash_words);
}

// The text is read in place. A std::istream over a copy would cost a
// locale lookup and a copy per call, more than digesting a short text.
void SHA1::update(const std::string& text) {
  Absorb(hash_words, pending, block_count, text.data(), text.size());
}

// Reads until the first short read, whatever its cause, and leaves the
// stream's state as that read left it. No read asks for more than the
// stream has buffered, except when its buffer is empty, and then for one
// byte: a source that throws while refilling throws before the read has
// delivered anything, and every byte delivered is digested before an
// exception (of the source or of the stream's exception mask) goes on.
void SHA1::update(std::istream& stream) {
  char buffer[streamPiece];
  for (;;) {
    std::streambuf* source = stream.rdbuf();
    const std::streamsize buffered = source != nullptr ? source->in_avail() : 0;
    const std::streamsize wanted =
        buffered > 0
            ? std::min(buffered, static_cast<std::streamsize>(sizeof buffer))
            : 1;
    try {
      stream.read(buffer, wanted);
    } catch (...) {
      Absorb(hash_words, pending, block_count, buffer,
             static_cast<std::size_t>(stream.gcount()));
      throw;
    }
    const std::streamsize count = stream.gcount();
    Absorb(hash_words, pending, block_count, buffer,
           static_cast<std::size_t>(count));
    if (count < wanted) return;
  }
}

std::string SHA1::final() {
  const std::size_t used = pending.size();
  const std::uint64_t total_bits = (block_count * blockBytes + used) * 8;

  // The last one or two blocks: the pending bytes, 0x80, zeros and the
  // length in bits, big-endian, in the last eight bytes.
  unsigned char last[2 * blockBytes] = {};
  std::memcpy(last, pending.data(), used);
  last[used] = 0x80;
  const std::size_t blocks = used < 56 ? 1 : 2;
  unsigned char* length = last + blocks * blockBytes - 8;
  for (int i = 0; i < 8; ++i) {
    length[i] = static_cast<unsigned char>(total_bits >> (56 - 8 * i));
  }
  transform(hash_words, last, blocks, block_count);

  unsigned char digest[20];
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    digest[i] =
        static_cast<unsigned char>(hash_words[i / 4] >> (24 - 8 * (i % 4)));
  }
  std::string text = hex::Text(digest);

  std::copy(std::begin(initialHash), std::end(initialHash), hash_words);
  pending.clear();
  block_count = 0;
  return text;
}

std::string SHA1::from_file(const std::string& filename) {
  std::ifstream file(filename, std::ios::binary);
  if (!file.is_open()) return std::string();
  SHA1 digest;
  digest.update(file);
  // A read error (a directory, a failing device) is no digest of the
  // bytes before it.
  if (file.bad()) return std::string();
  return digest.final();
}

std::string sha1(const std::string& text) {
  SHA1 digest;
  digest.update(text);
  return digest.final();
}
