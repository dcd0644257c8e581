// Shuffle controls that pack the kept bytes of an 8-byte group to its front,
// for the kernels whose processors shuffle bytes by a table of positions
// (AVX2 and NEON) rather than compress them by a mask.

#ifndef DECRYPT_RESTORE_PACK_TABLE_H_
#define DECRYPT_RESTORE_PACK_TABLE_H_

#include <array>
#include <cstdint>

namespace decrypt {

// Entry k lists the positions of the set bits of k (the bytes kept), lowest
// first, in its bytes 0 to 7, and the same positions plus 8 in its bytes 8
// to 15, for packing the upper half of a 16-byte register in place. Slots
// past the kept count are never read back.
struct PackTable {
  std::array<std::array<std::uint8_t, 16>, 256> entry;
};

constexpr PackTable MakePackTable() {
  PackTable table{};
  for (unsigned k = 0; k < 256; ++k) {
    unsigned slot = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((k >> bit & 1) == 0) continue;
      table.entry[k][slot] = static_cast<std::uint8_t>(bit);
      table.entry[k][slot + 8] = static_cast<std::uint8_t>(bit + 8);
      ++slot;
    }
  }
  return table;
}

alignas(64) inline constexpr PackTable kPackTable = MakePackTable();

}  // namespace decrypt

#endif  // DECRYPT_RESTORE_PACK_TABLE_H_
