// The size of the blocks the run works in, shared by its parts and their
// tests.

#ifndef DECRYPT_APP_BLOCK_SIZE_H_
#define DECRYPT_APP_BLOCK_SIZE_H_

#include <cstddef>

namespace decrypt {

// Bytes the run takes at a time: each read of decrypt.txt, each write of
// the result, and each read of the result back to show it. The run's
// memory is a few blocks, whatever the size of the text.
inline constexpr std::size_t kBlockSize = std::size_t{256} << 10;

}  // namespace decrypt

#endif  // DECRYPT_APP_BLOCK_SIZE_H_
