// The chooser's table and what is built on it. Every kernel the build
// compiled must drop whitespace as the scalar one does, byte for byte, on
// any bytes, any length and any alignment, in place or not, and must never
// write past the room it is given; restoring pairs with any kernel through
// AppendRestored, over blocks cut anywhere, must give what RestorePlain
// gives; the table must list the kernels of the build's processor family,
// slowest first, after the scalar reference, itself checked against a plain
// model; FastestKernel must pick the one this processor's features call
// for.

#include "restore/kernel_chooser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "restore/pair_swapper.h"
#include "restore/restore_test_support.h"
#include "string/string_test_support.h"
#if defined(DECRYPT_KERNELS_X86_64)
#include "restore/x86_features.h"
#endif

namespace decrypt {

// Names the kernel in the messages of failed tests.
void PrintTo(const RestoreKernel& kernel, std::ostream* os) {
  *os << kernel.name;
}

namespace {

using test::RandomBytes;
using test::View;

constexpr unsigned char kGuard = 0xA5;  // fills room the kernel must not touch
constexpr std::size_t kGuardSize = 64;

// Whether the n bytes at guard all still hold kGuard; names the first that
// does not.
testing::AssertionResult Untouched(const char* guard, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(guard[i]) != kGuard) {
      return testing::AssertionFailure()
             << "guard byte " << i << " of " << n << " written";
    }
  }
  return testing::AssertionSuccess();
}

// The scalar kernel's answer, as a string.
std::string Reference(const std::vector<char>& in) {
  std::vector<char> out(in.size() + 1);
  const std::size_t kept =
      ScalarKernel().drop_whitespace(in.data(), in.size(), out.data());
  return std::string(out.data(), kept);
}

class RestoreKernelTest : public testing::TestWithParam<RestoreKernel> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) {
      GTEST_SKIP() << GetParam().name << " is not available here";
    }
  }

  // Runs the kernel on in, copied to a buffer at in_offset, writing to a
  // separate buffer at out_offset, and checks it against the reference and
  // that the guard bytes around the output room are untouched.
  static void CheckCopy(const std::vector<char>& in, std::size_t in_offset,
                        std::size_t out_offset) {
    std::vector<char> in_buffer(in_offset + in.size());
    std::copy(in.begin(), in.end(), in_buffer.data() + in_offset);
    std::vector<char> out_buffer(out_offset + in.size() + kGuardSize,
                                 static_cast<char>(kGuard));
    char* const out = out_buffer.data() + out_offset;
    const std::size_t kept = GetParam().drop_whitespace(
        in_buffer.data() + in_offset, in.size(), out);
    ASSERT_EQ(std::string(out, kept), Reference(in));
    ASSERT_TRUE(Untouched(out_buffer.data(), out_offset)) << "wrote before out";
    ASSERT_TRUE(Untouched(out + in.size(), kGuardSize))
        << "wrote past the room of n bytes";
    ASSERT_TRUE(std::equal(in.begin(), in.end(), in_buffer.data() + in_offset))
        << "changed its input";
  }

  // Runs the kernel in place: in sits at offset into a buffer, and out
  // starts `lead` bytes before it (0: out is in itself).
  static void CheckInPlace(const std::vector<char>& in, std::size_t offset,
                           std::size_t lead) {
    std::vector<char> buffer(offset + in.size() + kGuardSize,
                             static_cast<char>(kGuard));
    std::copy(in.begin(), in.end(), buffer.data() + offset);
    char* const data = buffer.data() + offset;
    char* const out = data - lead;
    const std::size_t kept = GetParam().drop_whitespace(data, in.size(), out);
    ASSERT_EQ(std::string(out, kept), Reference(in)) << "lead " << lead;
    ASSERT_TRUE(Untouched(data + in.size(), kGuardSize)) << "lead " << lead;
  }
};

TEST_P(RestoreKernelTest, AgreesWithScalarOnRandomBytes) {
  std::mt19937 random(20240601);
  std::uniform_int_distribution<std::size_t> length(0, 300);
  std::uniform_int_distribution<std::size_t> offset(0, 63);
  for (const double density : {0.0, 0.02, 0.17, 0.5, 0.9, 1.0}) {
    for (int round = 0; round < 400; ++round) {
      const std::vector<char> in = RandomBytes(random, length(random), density);
      const std::size_t in_offset = offset(random);
      const std::size_t out_offset = offset(random);
      SCOPED_TRACE(testing::Message()
                   << "density " << density << ", length " << in.size()
                   << ", in offset " << in_offset << ", out offset "
                   << out_offset);
      CheckCopy(in, in_offset, out_offset);
      for (const std::size_t lead : {0, 1, 3}) {
        CheckInPlace(in, in_offset + 3, lead);
      }
      if (HasFatalFailure()) return;
    }
  }
}

// Each byte value, alone and among letters, at every position of a vector
// group: the whitespace test itself, where a signed or off-by-one compare
// would show.
TEST_P(RestoreKernelTest, ClassifiesEveryByteValueAtEveryPosition) {
  constexpr std::size_t kLength = 131;  // two 64-byte groups and a tail
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << value);
    CheckCopy(std::vector<char>(kLength, byte), 0, 0);
    for (std::size_t at = 0; at < kLength; ++at) {
      std::vector<char> in(kLength, 'x');
      in[at] = byte;
      CheckCopy(in, 0, 0);
      if (HasFatalFailure()) return;
    }
  }
}

// Every pattern of whitespace and kept bytes over 12 bytes, at each start
// within a word: each way a word (of 4 or 8 bytes) can be made up, and each
// way two neighbouring words can share a run of whitespace. Kept bytes are
// all different, so a byte moved to a wrong place shows.
TEST_P(RestoreKernelTest, DropsEveryPatternOfWhitespace) {
  constexpr std::size_t kLength = 12;
  for (unsigned pattern = 0; pattern < 1U << kLength; ++pattern) {
    std::vector<char> in(kLength);
    for (std::size_t i = 0; i < kLength; ++i) {
      in[i] = (pattern >> i & 1) != 0 ? " \t\n\v\f\r"[i % 6]
                                      : static_cast<char>('A' + i);
    }
    SCOPED_TRACE(testing::Message() << "pattern 0x" << std::hex << pattern);
    for (std::size_t offset = 0; offset < 8; ++offset) {
      CheckCopy(in, offset, offset);
      CheckInPlace(in, offset + 1, 0);
      CheckInPlace(in, offset + 1, 1);
    }
    if (HasFatalFailure()) return;
  }
}

// Restores in, cut into blocks of random sizes up to max_cut, by chaining
// AppendRestored, and checks the result against RestorePlain and that
// nothing was written past the room of the whole text.
void CheckChained(const RestoreKernel& kernel, const std::vector<char>& in,
                  std::size_t max_cut, std::mt19937& random) {
  std::vector<char> out(in.size() + kGuardSize, static_cast<char>(kGuard));
  const std::size_t count = test::AppendRestoredInBlocks(
      kernel, View(in), test::RandomBlockSizes(random, in.size(), max_cut),
      out.data());
  ASSERT_EQ(std::string(out.data(), count), RestorePlain(View(in)));
  ASSERT_TRUE(Untouched(out.data() + in.size(), kGuardSize))
      << "wrote past the room of the text";
}

TEST_P(RestoreKernelTest, RestoresPairsAcrossRandomBlocks) {
  std::mt19937 random(31337);
  std::uniform_int_distribution<std::size_t> length(0, 2000);
  for (const double density : {0.0, 0.17, 0.5, 0.9, 1.0}) {
    for (int round = 0; round < 100; ++round) {
      const std::vector<char> in = RandomBytes(random, length(random), density);
      SCOPED_TRACE(testing::Message() << "density " << density << ", length "
                                      << in.size() << ", round " << round);
      CheckChained(GetParam(), in, 300, random);
      if (HasFatalFailure()) return;
    }
  }
}

// Blocks larger than the steps the generic form works in.
TEST_P(RestoreKernelTest, RestoresPairsAcrossLargeBlocks) {
  std::mt19937 random(4242);
  const std::vector<char> in = RandomBytes(random, 200000, 0.17);
  CheckChained(GetParam(), in, 70000, random);
}

// What the scalar kernel's AppendRestored makes of in after the restored
// text prior.
std::string ScalarAppended(const std::vector<char>& prior,
                           const std::vector<char>& in) {
  std::vector<char> out(prior);
  out.resize(prior.size() + in.size());
  const std::size_t count = AppendRestored(ScalarKernel(), in.data(), in.size(),
                                           out.data(), prior.size());
  return std::string(out.data(), count);
}

// A call may rewrite the waiting byte but no complete pair before it, and
// nothing past its room: every length of a last, partial group, after each
// count parity, with no whitespace, some, or only whitespace.
TEST_P(RestoreKernelTest, StaysWithinItsRoomAndKeepsEarlierPairs) {
  std::mt19937 random(99);
  std::uniform_int_distribution<std::size_t> before(0, 5);
  for (const double density : {0.0, 0.3, 1.0}) {
    for (std::size_t length = 0; length <= 300; ++length) {
      const std::vector<char> prior = RandomBytes(random, before(random), 0.0);
      const std::vector<char> in = RandomBytes(random, length, density);
      SCOPED_TRACE(testing::Message() << "density " << density << ", length "
                                      << length << ", count " << prior.size());
      std::vector<char> out(prior);
      out.resize(prior.size() + in.size() + kGuardSize,
                 static_cast<char>(kGuard));
      const std::size_t count = AppendRestored(GetParam(), in.data(), in.size(),
                                               out.data(), prior.size());
      ASSERT_EQ(std::string(out.data(), count), ScalarAppended(prior, in));
      ASSERT_TRUE(std::equal(prior.begin(),
                             prior.begin() + (prior.size() & ~std::size_t{1}),
                             out.begin()));
      ASSERT_TRUE(Untouched(out.data() + prior.size() + length, kGuardSize))
          << "wrote past the room of count + n bytes";
    }
  }
}

// In place, as a run restores: the restored text so far sits right before
// the block, and the block's restored form is written over it.
TEST_P(RestoreKernelTest, RestoresPairsInPlace) {
  std::mt19937 random(555);
  std::uniform_int_distribution<std::size_t> length(0, 300);
  std::uniform_int_distribution<std::size_t> before(0, 5);
  for (const double density : {0.0, 0.17, 0.9}) {
    for (int round = 0; round < 200; ++round) {
      const std::vector<char> prior = RandomBytes(random, before(random), 0.0);
      const std::vector<char> in = RandomBytes(random, length(random), density);
      SCOPED_TRACE(testing::Message()
                   << "density " << density << ", length " << in.size()
                   << ", count " << prior.size());
      std::vector<char> buffer(prior);
      buffer.insert(buffer.end(), in.begin(), in.end());
      const std::size_t count =
          AppendRestored(GetParam(), buffer.data() + prior.size(), in.size(),
                         buffer.data(), prior.size());
      ASSERT_EQ(std::string(buffer.data(), count), ScalarAppended(prior, in));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, RestoreKernelTest,
                         testing::ValuesIn(CompiledKernels()),
                         [](const testing::TestParamInfo<RestoreKernel>& info) {
                           return std::string(info.param.name);
                         });

// The kernel this processor's features call for: the widest vector set it
// has, else the word kernel. The restore tests also run under qemu with
// processor models that lack AVX-512 and AVX2, so that each x86-64 kernel is
// the pick somewhere.
const char* ExpectedPick() {
#if defined(DECRYPT_KERNELS_X86_64)
  const X86Features f = ThisProcessorFeatures();
  if (RunsAvx512Vbmi2Kernels(f)) return "avx512_vbmi2";
  if (RunsAvx2Kernels(f)) return "avx2";
  return "word";
#elif defined(DECRYPT_KERNELS_AARCH64)
  return "neon";
#else
  return "word";
#endif
}

// First of its suite, which runs before the kernels' own tests: where the
// pick is wrong, this says so before a kernel dies of an illegal
// instruction.
TEST(FastestKernelTest, IsTheOneThisProcessorsFeaturesCallFor) {
  EXPECT_STREQ(FastestKernel().name, ExpectedPick());
}

TEST(FastestKernelTest, AgreesWithScalar) {
  std::mt19937 random(7);
  const std::vector<char> in = RandomBytes(random, 1000, 0.2);
  std::vector<char> out(in.size());
  const std::size_t kept =
      FastestKernel().drop_whitespace(in.data(), in.size(), out.data());
  EXPECT_EQ(std::string(out.data(), kept), Reference(in));
}

// The kernels of the build's processor family, slowest first, as the pick
// takes the last one available: a kernel left out of the table, or out of
// order, would never be picked or be picked over a faster one.
TEST(CompiledKernelsTest, AreThoseOfThisProcessorFamilySlowestFirst) {
#if defined(DECRYPT_KERNELS_X86_64)
  const std::vector<std::string> expected = {"scalar", "word", "avx2",
                                             "avx512_vbmi2"};
#elif defined(DECRYPT_KERNELS_AARCH64)
  const std::vector<std::string> expected = {"scalar", "word", "neon"};
#else
  const std::vector<std::string> expected = {"scalar", "word"};
#endif
  std::vector<std::string> names;
  for (const RestoreKernel& kernel : CompiledKernels()) {
    names.emplace_back(kernel.name);
  }
  EXPECT_EQ(names, expected);
}

// The reference every other kernel is held to, checked in turn against a
// plain model written here: the listed whitespace bytes dropped, pairs
// swapped.
TEST(ScalarKernelTest, DropsTheWhitespaceBytesAndSwapsPairs) {
  EXPECT_STREQ(ScalarKernel().name, "scalar");
  std::mt19937 random(11);
  for (const double density : {0.0, 0.3, 1.0}) {
    SCOPED_TRACE(density);
    const std::vector<char> in = RandomBytes(random, 777, density);
    std::string kept;
    for (const char c : in) {
      if (!test::IsWhitespaceByte(c)) kept += c;
    }
    EXPECT_EQ(Reference(in), kept);
    std::string swapped = kept.substr(0, kept.size() & ~std::size_t{1});
    std::string model = swapped;
    for (std::size_t i = 0; i < model.size(); i += 2) {
      std::swap(model[i], model[i + 1]);
    }
    ScalarKernel().swap_pairs(swapped.data(), swapped.size());
    EXPECT_EQ(swapped, model);
  }
}

TEST(FastestKernelTest, DropsWhitespaceInPlace) {
  std::string text = " a b\tc\n";
  text.resize(
      FastestKernel().drop_whitespace(text.data(), text.size(), text.data()));
  EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace decrypt
