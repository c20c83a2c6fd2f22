#include "sha1.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>

#include "hex.h"
#include "sha1_compress.h"
#include "short_copy.h"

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
void Absorb(std::uint32_t hash_words[5], unsigned char (&pending)[blockBytes],
            std::size_t& pending_size, std::uint64_t& block_count,
            const char* data, std::size_t size) {
  if (size == 0) return;  // memcpy must not see an empty text's null pointer
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (pending_size != 0) {
    const std::size_t taken = std::min(blockBytes - pending_size, size);
    std::memcpy(pending + pending_size, bytes, taken);
    pending_size += taken;
    bytes += taken;
    size -= taken;
    if (pending_size < blockBytes) return;
    transform(hash_words, pending, 1, block_count);
    pending_size = 0;
  }
  const std::size_t blocks = size / blockBytes;
  transform(hash_words, bytes, blocks, block_count);
  bytes += blocks * blockBytes;
  pending_size = size % blockBytes;
  if (pending_size != 0) std::memcpy(pending, bytes, pending_size);
}

// What `source` holds in its get area, which a read of at most that many
// bytes takes without a refill. Not in_avail(): with the area empty that
// is showmanyc(), what the source announces, and std::filebuf announces
// the rest of its file.
class GetArea : public std::streambuf {
 public:
  static std::streamsize Size(const std::streambuf& source) {
    char* (std::streambuf::*const next)() const = &GetArea::gptr;
    char* (std::streambuf::*const end)() const = &GetArea::egptr;
    return (source.*end)() - (source.*next)();
  }
};

// The message's length in bits, big-endian, into the last eight bytes of
// its last block.
void WriteBitLength(std::uint64_t bits, unsigned char* out) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  }
}

void WriteHex(const std::uint32_t (&hash_words)[5], char (&text)[40]) {
#ifdef __SSE2__
  // The words' bytes, big-endian, made in registers.
  const auto big = [&hash_words](int i) {
    return static_cast<int>(__builtin_bswap32(hash_words[i]));
  };
  hex::Write16(_mm_setr_epi32(big(0), big(1), big(2), big(3)), text);
  char last_words[32];
  hex::Write16(_mm_cvtsi32_si128(big(4)), last_words);
  std::memcpy(text + 32, last_words, 8);
#else
  unsigned char digest[20];
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    digest[i] =
        static_cast<unsigned char>(hash_words[i / 4] >> (24 - 8 * (i % 4)));
  }
  hex::Write(digest, text);
#endif
}

}  // namespace

SHA1::SHA1() : hash_words{}, pending{}, pending_size(0), block_count(0) {
  std::copy(std::begin(initialHash), std::end(initialHash), hash_words);
}

// The text is read in place. A std::istream over a copy would cost a
// locale lookup and a copy per call, more than digesting a short text.
void SHA1::update(const std::string& text) { update(text.data(), text.size()); }

void SHA1::update(const char* data, std::size_t size) {
  Absorb(hash_words, pending, pending_size, block_count, data, size);
}

// Reads until the first short read, whatever its cause, and leaves the
// stream's state as that read left it. No read asks for more than the
// stream has in its get area, except when that is empty, and then for one
// byte: a source that throws while refilling throws before the read has
// delivered anything, and every byte delivered is digested before an
// exception (of the source or of the stream's exception mask) goes on.
void SHA1::update(std::istream& stream) {
  char buffer[streamPiece];
  for (;;) {
    const std::streambuf* source = stream.rdbuf();
    const std::streamsize buffered =
        source != nullptr ? GetArea::Size(*source) : 0;
    const std::streamsize wanted =
        buffered > 0
            ? std::min(buffered, static_cast<std::streamsize>(sizeof buffer))
            : 1;
    try {
      stream.read(buffer, wanted);
    } catch (...) {
      update(buffer, static_cast<std::size_t>(stream.gcount()));
      throw;
    }
    const std::streamsize count = stream.gcount();
    update(buffer, static_cast<std::size_t>(count));
    if (count < wanted) return;
  }
}

std::string SHA1::final() {
  char text[40];
  final(text);
  return std::string(text, sizeof text);
}

void SHA1::final(char (&text)[40]) {
  const std::size_t used = pending_size;
  const std::uint64_t total_bits = (block_count * blockBytes + used) * 8;

  // The last one or two blocks: the pending bytes, 0x80, zeros and the
  // length in bits, big-endian, in the last eight bytes.
  unsigned char last[2 * blockBytes] = {};
  std::memcpy(last, pending, used);
  last[used] = 0x80;
  const std::size_t blocks = used < 56 ? 1 : 2;
  unsigned char* length = last + blocks * blockBytes - 8;
  WriteBitLength(total_bits, length);
  transform(hash_words, last, blocks, block_count);

  WriteHex(hash_words, text);

  std::copy(std::begin(initialHash), std::end(initialHash), hash_words);
  pending_size = 0;
  block_count = 0;
}

void SHA1::HexDigestOf(std::initializer_list<std::string_view> pieces,
                       char (&text)[40]) {
  // One block: the message, 0x80, zeros and the length in bits.
  constexpr std::size_t room = blockBytes - 9;
  unsigned char block[blockBytes] = {};
  const std::size_t total =
      ShortCopy::Gather(pieces, reinterpret_cast<char*>(block), room);
  if (total > room) {
    // More than a block holds beside its padding: digested as streamed.
    SHA1 digest;
    for (const std::string_view piece : pieces) {
      digest.update(piece.data(), piece.size());
    }
    digest.final(text);
    return;
  }
  block[total] = 0x80;
  WriteBitLength(std::uint64_t{total} * 8, block + blockBytes - 8);
  std::uint32_t hash_words[5];
  std::copy(std::begin(initialHash), std::end(initialHash), hash_words);
  sha1_compress::Blocks(hash_words, block, 1);
  WriteHex(hash_words, text);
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
