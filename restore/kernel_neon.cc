// The NEON kernels (aarch64 only, where NEON is always present).
//
// Dropping whitespace tests 64 bytes at once as four 16-byte registers and
// folds the test into one 8-bit mask per 8-byte group with pairwise adds.
// Each group's kept bytes are then packed to its front with a table lookup
// (the pack table's entry for its mask), stored as 8 bytes at out, and out
// moves on by the count kept. A store runs past the kept bytes, but never
// past in + i + 64, where i is the offset of the 64 bytes: the kept count so
// far is at most the offset of the group being stored, and all 64 bytes
// were loaded before any store. So out may be in itself or start before it,
// and out needs no room beyond n bytes. The last bytes, fewer than 64, go
// through the scalar kernel.

#include <arm_neon.h>

#include <cstdint>

#include "restore/kernel_sets.h"
#include "restore/pack_table.h"

namespace decrypt {
namespace {

// The bytes that are kept (not whitespace), each as a bit of its own weight:
// 1, 2, 4, ... 128 in each 8-byte half, 0 where the byte is whitespace.
inline uint8x16_t KeptBits(uint8x16_t bytes) {
  // Whitespace is ' ' or a byte b with b - '\t' <= '\r' - '\t' (unsigned).
  static constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t whitespace = vorrq_u8(
      vceqq_u8(bytes, vdupq_n_u8(' ')),
      vcleq_u8(vsubq_u8(bytes, vdupq_n_u8('\t')), vdupq_n_u8('\r' - '\t')));
  return vbicq_u8(vld1q_u8(kWeights), whitespace);
}

// Packs the kept bytes of each half of bytes (masks and counts give, in
// their low two bytes, the kept mask and kept count of the low half, then of
// the high half) to out; returns out moved past them. Writes out[0, 16).
inline char* PackSixteen(uint8x16_t bytes, std::uint64_t masks,
                         std::uint64_t counts, char* out) {
  const uint8x8_t low = vld1_u8(kPackTable.entry[masks & 0xFF].data());
  const uint8x8_t high = vld1_u8(&kPackTable.entry[masks >> 8 & 0xFF][8]);
  vst1_u8(reinterpret_cast<std::uint8_t*>(out), vqtbl1_u8(bytes, low));
  out += counts & 0xFF;
  vst1_u8(reinterpret_cast<std::uint8_t*>(out), vqtbl1_u8(bytes, high));
  return out + (counts >> 8 & 0xFF);
}

}  // namespace

std::size_t DropWhitespaceNeon(const char* in, std::size_t n, char* out) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(in);
  char* const start = out;
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    const uint8x16x4_t block = vld1q_u8_x4(bytes + i);
    // Three rounds of pairwise adds sum each 8 weights into one mask: byte j
    // of the result is the mask of bytes 8j to 8j + 7.
    const uint8x16_t quarters =
        vpaddq_u8(vpaddq_u8(KeptBits(block.val[0]), KeptBits(block.val[1])),
                  vpaddq_u8(KeptBits(block.val[2]), KeptBits(block.val[3])));
    const uint8x8_t mask_bytes = vget_low_u8(vpaddq_u8(quarters, quarters));
    std::uint64_t masks = vget_lane_u64(vreinterpret_u64_u8(mask_bytes), 0);
    std::uint64_t counts =
        vget_lane_u64(vreinterpret_u64_u8(vcnt_u8(mask_bytes)), 0);
    for (const uint8x16_t sixteen : block.val) {
      out = PackSixteen(sixteen, masks, counts, out);
      masks >>= 16;
      counts >>= 16;
    }
  }
  const auto packed = static_cast<std::size_t>(out - start);
  return packed + DropWhitespaceScalar(in + i, n - i, out);
}

// 64 bytes at a time, each 16-bit lane's two bytes reversed; the last bytes
// go through the scalar kernel.
void SwapPairsNeon(char* data, std::size_t n) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(data);
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    uint8x16x4_t block = vld1q_u8_x4(bytes + i);
    block.val[0] = vrev16q_u8(block.val[0]);
    block.val[1] = vrev16q_u8(block.val[1]);
    block.val[2] = vrev16q_u8(block.val[2]);
    block.val[3] = vrev16q_u8(block.val[3]);
    vst1q_u8_x4(bytes + i, block);
  }
  SwapPairsScalar(data + i, n - i);
}

}  // namespace decrypt
