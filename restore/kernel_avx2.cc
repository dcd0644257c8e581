// The AVX2 kernels (x86-64 only). Built with function-level target
// attributes, so nothing of AVX2 leaks into code shared with older
// processors; the chooser calls them only where HasAvx2() holds.
//
// Dropping whitespace tests 32 bytes at once, packs the kept ones of each
// 16-byte half to the front with a shuffle from the pack table, stores the
// whole half at out and moves out on by the count kept. A store runs past the
// kept bytes, but never past in + i + 32, where i is the group's offset: the
// kept count so far is at most i, and the group was loaded before any store.
// So out may be in itself or start before it, and out needs no room beyond n
// bytes. The last bytes, fewer than a group, go through the scalar kernel.

#include <immintrin.h>

#include <cstdint>

#include "restore/kernel_sets.h"
#include "restore/pack_table.h"

namespace decrypt {
namespace {

// Packs the kept bytes of a 16-byte group (bit j of keep set when byte j is
// kept) to out and returns out moved past them. Writes out[0, 16).
__attribute__((target("avx2,popcnt"))) inline char* PackSixteen(__m128i bytes,
                                                                unsigned keep,
                                                                char* out) {
  const unsigned low = keep & 0xFF;
  const unsigned high = keep >> 8;
  const __m128i control = _mm_unpacklo_epi64(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPackTable.entry[low])),
      _mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(&kPackTable.entry[high][8])));
  const __m128i packed = _mm_shuffle_epi8(bytes, control);
  // Each half is packed within itself: store the low half, then the high
  // half right after the low half's kept bytes.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  out += __builtin_popcount(low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                   _mm_unpackhi_epi64(packed, packed));
  return out + __builtin_popcount(high);
}

}  // namespace

__attribute__((target("avx2,popcnt"))) std::size_t DropWhitespaceAvx2(
    const char* in, std::size_t n, char* out) {
  // Whitespace is ' ' or a byte b with b - '\t' <= '\r' - '\t' (unsigned).
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i span = _mm256_set1_epi8('\r' - '\t');
  char* const start = out;
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i from_tab = _mm256_sub_epi8(bytes, tab);
    const __m256i whitespace = _mm256_or_si256(
        _mm256_cmpeq_epi8(bytes, space),
        _mm256_cmpeq_epi8(_mm256_min_epu8(from_tab, span), from_tab));
    const auto keep =
        ~static_cast<std::uint32_t>(_mm256_movemask_epi8(whitespace));
    out = PackSixteen(_mm256_castsi256_si128(bytes), keep & 0xFFFF, out);
    out = PackSixteen(_mm256_extracti128_si256(bytes, 1), keep >> 16, out);
  }
  const auto packed = static_cast<std::size_t>(out - start);
  return packed + DropWhitespaceScalar(in + i, n - i, out);
}

// 32 bytes at a time with a byte shuffle; the last bytes go through the
// scalar kernel.
__attribute__((target("avx2"))) void SwapPairsAvx2(char* data, std::size_t n) {
  const __m256i swap =
      _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                       1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    auto* at = reinterpret_cast<__m256i*>(data + i);
    _mm256_storeu_si256(at, _mm256_shuffle_epi8(_mm256_loadu_si256(at), swap));
  }
  SwapPairsScalar(data + i, n - i);
}

}  // namespace decrypt
