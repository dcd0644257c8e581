/*
 * Tests the huge-page hint. WholeHugePages is checked on addresses given as plain numbers, and
 * OfferHugePages on real heap arrays for its size threshold and the kernel's answer. Large Strings
 * are checked to keep their length, capacity and text rules. Kernel acceptance is expected only
 * where DECRYPT_HUGE_PAGES is on and the kernel exposes transparent huge pages under /sys.
 */
#include "string/huge_page_hint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "string/dynamic_string.h"

namespace decrypt {
namespace {

using internal::kHugePageHintMinSize;
using internal::kHugePageSize;

constexpr std::uintptr_t kPage = kHugePageSize;

TEST(HugePageHintTest, OffersOnlyTheWholeHugePagesInside) {
  struct Case {
    const char* name;
    std::uintptr_t begin;
    std::size_t n;
    std::uintptr_t first;
    std::uintptr_t last;
  };
  // first rounds begin up to a page boundary and last rounds begin + n down. For example, 4 *
  // kPage + 16 and 3 * kPage give 5 * kPage and 7 * kPage. Whenever first >= last, both come back
  // as first.
  const Case cases[] = {
      {"aligned, whole pages", 4 * kPage, 2 * kPage, 4 * kPage, 6 * kPage},
      {"aligned, a partial tail", 4 * kPage, 2 * kPage + 100, 4 * kPage,
       6 * kPage},
      {"unaligned start", 4 * kPage + 16, 3 * kPage, 5 * kPage, 7 * kPage},
      {"one byte short of a page", 4 * kPage + 1, 2 * kPage - 1, 5 * kPage,
       6 * kPage},
      {"no whole page", 4 * kPage + 1, kPage, 5 * kPage, 5 * kPage},
      {"straddling one boundary", 5 * kPage - 10, 20, 5 * kPage, 5 * kPage},
      {"empty", 4 * kPage, 0, 4 * kPage, 4 * kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const internal::HugePageRange range =
        internal::WholeHugePages(c.begin, c.n);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.last, c.last);
  }
}

TEST(HugePageHintTest, SmallBuffersAreNotOffered) {
  // One byte below the threshold, so OfferHugePages returns false before any address arithmetic or
  // system call.
  const std::unique_ptr<char[]> buffer(new char[kHugePageHintMinSize - 1]);
  EXPECT_FALSE(
      internal::OfferHugePages(buffer.get(), kHugePageHintMinSize - 1));
}

// Where the build has the hint and the kernel has transparent huge pages,
// the kernel takes it: a wrong range or length would make it refuse.
TEST(HugePageHintTest, TheKernelAcceptsTheHintWhereItHasHugePages) {
  const bool expected = DECRYPT_HUGE_PAGES &&
                        std::filesystem::exists(
                            "/sys/kernel/mm/transparent_hugepage/enabled");
  // Three pages plus 12345 bytes is above the 4 MiB threshold and, at any start address, holds at
  // least two whole huge pages for the hint.
  const std::size_t n = 3 * kHugePageSize + 12345;
  const std::unique_ptr<char[]> buffer(new char[n]);
  EXPECT_EQ(internal::OfferHugePages(buffer.get(), n), expected);
}

// Large Strings follow the same rules for length, capacity and text as small
// ones, whether or not their buffers were offered for huge pages.
TEST(HugePageHintTest, LargeStringsKeepEveryRule) {
  const auto big = static_cast<std::int32_t>(kHugePageHintMinSize + 999);
  std::string text(static_cast<std::size_t>(big), 'x');
  text[12345] = 'y';

  String appended;
  appended.append(text.data(), big);
  String reserved;
  reserved.reserve(big);
  reserved.append(text.data(), big);
  String constructed(text.c_str());
  String copied(constructed);
  String assigned("short");
  assigned = constructed;
  String grown(constructed);
  grown += 'z';

  struct Case {
    const char* name;
    const String& value;
    std::int32_t capacity;
  };
  // Single-character appends from capacity 1 give 4, 10, 22, ...: 2 (c + 1).
  std::int32_t doubled = 1;
  while (doubled <= big) doubled = 2 * (doubled + 1);
  // doubled is the capacity that big single-character appends reach, and appending big bytes at
  // once must reach the same value.
  const Case cases[] = {
      {"appended", appended, doubled},
      {"reserved", reserved, big + 1},
      {"constructed", constructed, big + 1},
      {"copied", copied, big + 1},
      {"assigned", assigned, big + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.length(), big);
    EXPECT_EQ(c.value.capacity(), c.capacity);
    EXPECT_EQ(std::string(c.value.c_str()), text);
  }
  EXPECT_EQ(grown.length(), big + 1);
  // One character on capacity big + 1 doubles it to 2 * (big + 2).
  EXPECT_EQ(grown.capacity(), 2 * (big + 2));
  EXPECT_EQ(std::string(grown.c_str()), text + 'z');
}

}  // namespace
}  // namespace decrypt
