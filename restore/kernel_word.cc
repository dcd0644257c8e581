// The word kernels: portable C++ that works on a machine word at a time
// (eight bytes on a 64-bit processor, four on a 32-bit one), in either byte
// order. The fallback of every processor without a vector kernel.
//
// Dropping whitespace reads a word of text as a number whose lowest byte is
// the text's first (a big-endian processor reverses the bytes it loads). It
// finds the whitespace bytes with adds that cannot carry from one byte into
// the next, and counts in one multiplication, for every byte, the whitespace
// before it in the word: byte k then goes to k less that count, past what is
// kept so far. A whitespace byte goes where the next kept byte will go, and
// is overwritten by it or by the next word. Every byte is stored and the
// count kept moves once per word, so the spacing of the text costs no
// mispredictions. Nothing is stored past the word just read, since the kept
// count so far is at most the offset of that word: so out may be in itself
// or start before it, and needs no room beyond n bytes. The last bytes,
// fewer than a word, go through the scalar kernel.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "restore/kernel_sets.h"

namespace decrypt {
namespace {

// The processor's word: as wide as a pointer.
using Word = std::conditional_t<sizeof(std::uintptr_t) >= 8, std::uint64_t,
                                std::uint32_t>;
constexpr unsigned kBytes = sizeof(Word);

// The byte value in every byte of a word.
constexpr Word EveryByte(std::uint8_t value) {
  return static_cast<Word>(~Word{0} / 0xFF * value);
}

constexpr Word kHighBits = EveryByte(0x80);
constexpr Word kLowBits = EveryByte(0x01);

// k in byte k: 0x0706050403020100 for eight bytes.
constexpr Word kPlaces = [] {
  Word places = 0;
  for (unsigned k = 0; k < kBytes; ++k) places |= Word{k} << (8 * k);
  return places;
}();

// Exchanges the two bytes of every 16-bit lane: the same in either byte order.
constexpr Word SwapLanes(Word word) {
  return static_cast<Word>((word & EveryByte(0xFF) / 0x101) << 8 |
                           (word >> 8 & EveryByte(0xFF) / 0x101));
}

// Reverses the order of the bytes of word (used on big-endian processors):
// the bytes of each 16-bit lane, then the lanes of each 32-bit half, then
// the halves.
constexpr Word ReverseBytes(Word word) {
  constexpr Word kLowLanes = static_cast<Word>(~Word{0} / 0x10001);
  word = SwapLanes(word);
  word = static_cast<Word>((word & kLowLanes) << 16 | (word >> 16 & kLowLanes));
  if constexpr (kBytes == 8) word = static_cast<Word>(word << 32 | word >> 32);
  return word;
}
static_assert(ReverseBytes(static_cast<Word>(0x0807060504030201ULL)) ==
              static_cast<Word>(kBytes == 8 ? 0x0102030405060708ULL
                                            : 0x01020304ULL));

// The word at p, its first byte the lowest.
inline Word LoadLowFirst(const char* p) {
  Word word;
  std::memcpy(&word, p, kBytes);
  if constexpr (std::endian::native == std::endian::big) {
    word = ReverseBytes(word);
  }
  return word;
}

// 0x80 in each byte of word that is whitespace (tab, line feed, vertical
// tab, form feed, carriage return, space), 0 in every other byte. The adds
// work on the low seven bits, so no byte carries into the next; a byte with
// its high bit set is never whitespace.
constexpr Word WhitespaceBits(Word word) {
  const Word low = word & ~kHighBits;
  // The high bit of x + 0x7F is set where x is not 0.
  const Word not_space = (low ^ EveryByte(' ')) + EveryByte(0x7F);
  // The high bit of low + (0x80 - b) is set where low >= b.
  const Word from_tab = low + EveryByte(0x80 - '\t');
  const Word past_return = low + EveryByte(0x80 - '\r' - 1);
  return (~not_space | (from_tab & ~past_return)) & ~word & kHighBits;
}

}  // namespace

std::size_t DropWhitespaceWord(const char* in, std::size_t n, char* out) {
  std::size_t kept = 0;
  std::size_t i = 0;
  for (; n - i >= kBytes; i += kBytes) {
    const Word word = LoadLowFirst(in + i);
    const Word whitespace = WhitespaceBits(word) >> 7;  // 1 where whitespace
    // Byte k: the count of whitespace bytes among bytes 0 to k.
    const Word through = static_cast<Word>(whitespace * kLowBits);
    // Byte k: k less the count of whitespace bytes before it.
    const Word places = kPlaces - (through - whitespace);
    char* const to = out + kept;
#pragma GCC unroll 8  // as -O3 does; -O2 keeps the loop, at half the speed
    for (unsigned k = 0; k < kBytes; ++k) {
      to[places >> (8 * k) & 0xFF] = static_cast<char>(word >> (8 * k));
    }
    kept += kBytes - (through >> (8 * (kBytes - 1)));
  }
  return kept + DropWhitespaceScalar(in + i, n - i, out + kept);
}

void SwapPairsWord(char* data, std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= kBytes; i += kBytes) {
    Word word;
    std::memcpy(&word, data + i, kBytes);
    word = SwapLanes(word);
    std::memcpy(data + i, &word, kBytes);
  }
  SwapPairsScalar(data + i, n - i);
}

}  // namespace decrypt
