// The SHA-1 compression function (FIPS 180-1) over whole 64-byte blocks,
// read where they lie in the caller's memory.
#ifndef LINK_SHA1_COMPRESS_H_
#define LINK_SHA1_COMPRESS_H_

#include <cstddef>
#include <cstdint>

namespace sha1_compress {

// Compresses `blocks` blocks from `data` (any alignment) into the hash
// value H0 to H4, with the processor's SHA instructions when it has them.
void Blocks(std::uint32_t state[5], const unsigned char* data,
            std::size_t blocks);

// The name of the compression Blocks runs on this processor:
// "SHA instructions" or "portable".
const char* Chosen();

// The same in portable C++.
void PortableBlocks(std::uint32_t state[5], const unsigned char* data,
                    std::size_t blocks);

}  // namespace sha1_compress

#endif  // LINK_SHA1_COMPRESS_H_
