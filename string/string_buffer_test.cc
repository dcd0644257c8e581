#include "string/string_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "string/decrypt_string.h"

namespace decrypt {
namespace {

using internal::kHugePageBufferMinSize;
using internal::kHugePageSize;

// Whether this build offers large buffers for huge pages: the hint is built
// in, and the system is Linux, which has it.
#ifdef __linux__
constexpr bool kHintBuilt = DECRYPT_HUGE_PAGES;
#else
constexpr bool kHintBuilt = false;
#endif

// Whether this build has the huge-page hint and this kernel can take it.
bool HintExpected() {
  return kHintBuilt &&
         std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
}

TEST(StringBufferTest, OnlyLargeBuffersAreAlignedToHugePages) {
  struct Case {
    const char* name;
    std::size_t n;
    bool huge;  // in a build with the hint
  };
  const Case cases[] = {
      {"one byte", 1, false},
      {"one huge page", kHugePageSize, false},
      {"just below the threshold", kHugePageBufferMinSize - 1, false},
      {"at the threshold", kHugePageBufferMinSize, true},
      {"a partial last page", 3 * kHugePageSize + 12345, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool huge = c.huge && kHintBuilt;
    EXPECT_EQ(internal::UsesHugePages(c.n), huge);
    char* buffer = internal::NewBuffer(c.n);
    // kHintBuilt is false off Linux, which cppcheck looks at too.
    // cppcheck-suppress knownConditionTrueFalse
    if (huge) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % kHugePageSize, 0U);
    }
    buffer[0] = 'a';  // the whole array is ours to use
    buffer[c.n - 1] = 'z';
    internal::DeleteBuffer(buffer, c.n);
  }
}

// Where the build has the hint and the kernel has transparent huge pages,
// the kernel takes it for a whole large buffer.
TEST(StringBufferTest, TheKernelTakesTheHintWhereItHasHugePages) {
  const std::size_t n = 3 * kHugePageSize + 12345;
  char* buffer = internal::NewBuffer(n);
  if (!internal::UsesHugePages(n)) {
    EXPECT_FALSE(internal::AdviseHugePages(buffer, n));
  } else {
    EXPECT_EQ(internal::AdviseHugePages(buffer, n), HintExpected());
  }
  internal::DeleteBuffer(buffer, n);
}

// A hint the kernel refuses is reported as refused: it refuses every range
// that does not start on a page.
TEST(StringBufferTest, ARefusedHintIsReportedAsRefused) {
  const std::size_t n = 3 * kHugePageSize + 12345;
  char* buffer = internal::NewBuffer(n);
  EXPECT_FALSE(internal::AdviseHugePages(buffer + 1, n - 1));
  internal::DeleteBuffer(buffer, n);
}

// Large Strings follow the same rules for length, capacity and text as small
// ones, whether or not their buffers were offered for huge pages.
TEST(StringBufferTest, LargeStringsKeepEveryRule) {
  const auto big = static_cast<std::int32_t>(kHugePageBufferMinSize + 999);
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
  const Case cases[] = {
      {"appended", appended, doubled},       {"reserved", reserved, big + 1},
      {"constructed", constructed, big + 1}, {"copied", copied, big + 1},
      {"assigned", assigned, big + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.length(), big);
    EXPECT_EQ(c.value.capacity(), c.capacity);
    EXPECT_EQ(std::string(c.value.c_str()), text);
  }
  EXPECT_EQ(grown.length(), big + 1);
  EXPECT_EQ(grown.capacity(), 2 * (big + 2));
  EXPECT_EQ(std::string(grown.c_str()), text + 'z');
}

// The flags that /proc/self/smaps shows for the mapping holding address
// (VmFlags, such as "rd wr mr mw me ac hg"); empty where none is shown.
std::string VmFlagsAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;  // whether the lines read belong to that mapping
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream range(line);
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = '\0';
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + ' ';
    }
  }
  return "";
}

// NewBuffer itself offers a large buffer: the kernel marks its mapping for
// huge pages ("hg"), which nothing else in the process asks for.
TEST(StringBufferTest, ALargeNewBufferIsMarkedForHugePages) {
  if (DECRYPT_TESTS_EMULATED) {
    GTEST_SKIP() << "the emulator's /proc/self/smaps is its own, without the "
                    "kernel's huge-page flag";
  }
  const std::size_t n = kHugePageBufferMinSize + 12345;
  char* buffer = internal::NewBuffer(n);
  const std::string flags = VmFlagsAt(buffer);
  internal::DeleteBuffer(buffer, n);
  if (flags.empty()) GTEST_SKIP() << "no VmFlags in /proc/self/smaps here";
  EXPECT_EQ(flags.find(" hg ") != std::string::npos, HintExpected())
      << "VmFlags:" << flags;
}

}  // namespace
}  // namespace decrypt
