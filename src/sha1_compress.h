// The SHA-1 compression function (FIPS 180-1) over whole 64-byte blocks,
// read where they lie in the caller's memory.
#ifndef LINK_SHA1_COMPRESS_H_
#define LINK_SHA1_COMPRESS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sha1_compress {

// The ways this library can compress. Which of them a build holds depends
// on the processor family it is built for; which of those can run depends
// on the processor.
enum class Compression {
  portable,          // C++ alone, on every processor
  ssse3,             // x86-64: the message schedule four words at a time
  avx2,              // x86-64: the schedule of two blocks at once
  sha_instructions,  // the x86-64 SHA extensions, or Armv8's SHA-1
};

// Every compression of this build, the portable one first.
std::vector<Compression> Known();

// A short name, letters and digits only: "portable", "ssse3", "avx2",
// "shani" or "armv8".
const char* Name(Compression compression);

// Null when this build has `compression` and the processor can execute it;
// otherwise why not.
const char* WhyUnavailable(Compression compression);

// The fastest compression the processor can execute: the one that Blocks
// chooses on first use.
Compression Best();

// Compresses `blocks` blocks from `data` (any alignment) into the hash
// value H0 to H4, with the compression chosen on first use (or the one
// given to UseForTesting).
void Blocks(std::uint32_t state[5], const unsigned char* data,
            std::size_t blocks);

// The same with `compression`, which must be available.
void BlocksWith(Compression compression, std::uint32_t state[5],
                const unsigned char* data, std::size_t blocks);

// Name(Best()): the compression Blocks chooses on this processor.
const char* Chosen();

// For tests, fuzzing and benchmarks: makes Blocks use `compression` from
// now on, in every thread, when it is available (else returns false and
// changes nothing). Not meant to race with digests in other threads.
bool UseForTesting(Compression compression);

}  // namespace sha1_compress

#endif  // LINK_SHA1_COMPRESS_H_
