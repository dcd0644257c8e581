#include "app/drop_whitespace.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/pair_swap.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace decrypt {
namespace {

// The reference: every byte is stored, and the position moves past it only
// when it is kept, so the spacing of the text costs no mispredictions.
std::size_t DropWhitespaceScalar(const char* in, std::size_t n, char* out) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = in[i];
    out[kept] = c;
    kept += IsWhitespace(static_cast<unsigned char>(c)) ? 0 : 1;
  }
  return kept;
}

#if defined(__x86_64__)

// The vector kernels share one shape: test a group of bytes at once, pack the
// kept ones to the front of a register, store the whole register at out and
// move out on by the count kept. A store runs past the kept bytes, but never
// past in + i + group size, where i is the group's offset: the kept count so
// far is at most i, and the group was loaded before any store. So out may be
// in itself or start before it, and out needs no room beyond n bytes. The last
// bytes, fewer than a group, go through the scalar kernel.

// Shuffle controls that pack 8 bytes: entry k lists the positions of the set
// bits of k (the bytes kept), lowest first, in its bytes 0 to 7, and the same
// positions plus 8 in its bytes 8 to 15, for packing the upper half of a
// 16-byte register in place. Slots past the kept count are never read back.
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

alignas(64) constexpr PackTable kPackTable = MakePackTable();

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

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::size_t
DropWhitespaceAvx512(const char* in, std::size_t n, char* out) {
  const __m512i space = _mm512_set1_epi8(' ');
  const __m512i tab = _mm512_set1_epi8('\t');
  const __m512i span = _mm512_set1_epi8('\r' - '\t');
  char* const start = out;
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(in + i);
    const __mmask64 whitespace =
        _mm512_cmpeq_epi8_mask(bytes, space) |
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, tab), span);
    const __mmask64 keep = ~whitespace;
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, bytes));
    out += __builtin_popcountll(keep);
  }
  const auto packed = static_cast<std::size_t>(out - start);
  return packed + DropWhitespaceScalar(in + i, n - i, out);
}

// SwapPairs with byte shuffles, 32 or 64 bytes at a time; the last bytes go
// through the plain loop. REQUIRES: n is even.
__attribute__((target("avx2"))) void SwapPairsAvx2(char* data, std::size_t n) {
  const __m256i swap =
      _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                       1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    auto* at = reinterpret_cast<__m256i*>(data + i);
    _mm256_storeu_si256(at, _mm256_shuffle_epi8(_mm256_loadu_si256(at), swap));
  }
  SwapPairs(data + i, n - i);
}

__attribute__((target("avx512f,avx512bw"))) void SwapPairsAvx512(
    char* data, std::size_t n) {
  const __m512i swap = _mm512_set_epi8(  // from byte 63 down to byte 0
      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    _mm512_storeu_si512(
        data + i, _mm512_shuffle_epi8(_mm512_loadu_si512(data + i), swap));
  }
  SwapPairs(data + i, n - i);
}

#endif  // defined(__x86_64__)

// Bytes of input per step of RestorePairsWith: what a step writes is
// swapped while it is still in the first-level cache.
constexpr std::size_t kStep = std::size_t{16} << 10;

// SwapPairs run by the shuffles that go with kernel.
void SwapPairsWith(WhitespaceKernel kernel, char* data, std::size_t n) {
  switch (kernel) {
#if defined(__x86_64__)
    case WhitespaceKernel::kAvx2:
      return SwapPairsAvx2(data, n);
    case WhitespaceKernel::kAvx512:
      return SwapPairsAvx512(data, n);
#endif
    default:
      return SwapPairs(data, n);
  }
}

}  // namespace

bool IsAvailable(WhitespaceKernel kernel) {
  switch (kernel) {
    case WhitespaceKernel::kScalar:
      return true;
#if defined(__x86_64__)
    case WhitespaceKernel::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case WhitespaceKernel::kAvx512:
      return __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2") &&
             __builtin_cpu_supports("popcnt");
#else
    case WhitespaceKernel::kAvx2:
    case WhitespaceKernel::kAvx512:
      return false;
#endif
  }
  return false;
}

WhitespaceKernel FastestWhitespaceKernel() {
  static const WhitespaceKernel fastest = [] {
    WhitespaceKernel best = WhitespaceKernel::kScalar;
    for (const WhitespaceKernel kernel : kAllWhitespaceKernels) {
      if (IsAvailable(kernel)) best = kernel;
    }
    return best;
  }();
  return fastest;
}

const char* KernelName(WhitespaceKernel kernel) {
  switch (kernel) {
    case WhitespaceKernel::kScalar:
      return "scalar";
    case WhitespaceKernel::kAvx2:
      return "avx2";
    case WhitespaceKernel::kAvx512:
      return "avx512";
  }
  return "unknown";
}

std::size_t DropWhitespaceWith(WhitespaceKernel kernel, const char* in,
                               std::size_t n, char* out) {
  switch (kernel) {
#if defined(__x86_64__)
    case WhitespaceKernel::kAvx2:
      return DropWhitespaceAvx2(in, n, out);
    case WhitespaceKernel::kAvx512:
      return DropWhitespaceAvx512(in, n, out);
#endif
    default:
      return DropWhitespaceScalar(in, n, out);
  }
}

std::size_t RestorePairsWith(WhitespaceKernel kernel, const char* in,
                             std::size_t n, char* out, std::size_t count) {
  // Pairs before count & ~1 are already swapped.
  for (std::size_t done = 0; done < n; done += kStep) {
    const std::size_t step = std::min(kStep, n - done);
    const std::size_t unswapped = count & ~std::size_t{1};
    count += DropWhitespaceWith(kernel, in + done, step, out + count);
    SwapPairsWith(kernel, out + unswapped,
                  (count & ~std::size_t{1}) - unswapped);
  }
  return count;
}

}  // namespace decrypt
