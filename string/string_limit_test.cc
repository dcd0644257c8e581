// String at its length limit: the largest length is reached and one more
// character is refused, by appends, by word input and by getline. Each test
// holds a String of 2^31 - 2 characters, so it runs only where 4 GiB of memory
// are free, and where the address space has room for it: a 32-bit one may
// not (the test then skips, saying so).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ios>
#include <iostream>
#include <istream>
#include <limits>
#include <memory>
#include <new>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "string/decrypt_string.h"

namespace decrypt {
namespace {

constexpr std::int32_t kMax = String::kMaxLength;

// Whether the system reports at least `bytes` of memory available (Linux);
// false where it cannot tell.
bool HasFreeMemory(std::uint64_t bytes) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemAvailable:") return kib * 1024 >= bytes;
    meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return false;
}

constexpr std::uint64_t kNeeded = std::uint64_t{4} << 30;
#define SKIP_UNLESS_MEMORY_IS_FREE()                                     \
  if (!HasFreeMemory(kNeeded))                                           \
  GTEST_SKIP() << "needs 4 GiB of free memory for a String of 2^31 - 2 " \
                  "characters"

// A stream buffer that generates runs of one repeated byte, handing them out
// through a get area of 64 KiB, without ever holding a whole run.
class RunsBuf : public std::streambuf {
 public:
  struct Run {
    char byte;
    std::int64_t count;
  };
  explicit RunsBuf(std::vector<Run> runs) : runs_(std::move(runs)) {}

 protected:
  int_type underflow() override {
    while (next_ != runs_.size() && runs_[next_].count == 0) ++next_;
    if (next_ == runs_.size()) return traits_type::eof();
    Run& run = runs_[next_];
    const auto n = std::min<std::int64_t>(run.count, sizeof(area_));
    std::fill_n(area_, n, run.byte);
    run.count -= n;
    setg(area_, area_, area_ + n);
    return traits_type::to_int_type(run.byte);
  }

 private:
  std::vector<Run> runs_;
  std::size_t next_ = 0;  // the run the get area is taken from
  char area_[1 << 16] = {};
};

// Why a test skips where the String cannot be had.
constexpr const char* kNoRoom =
    "this process's address space has no room for a String of 2^31 - 2 "
    "characters (a 32-bit one, say)";

// Whether work, which fills Strings near their largest length, found room
// for them: false when an allocation failed.
bool FoundRoom(const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Makes s a String of kMax - 1 'x' characters, with room for kMax.
void FillAlmost(String& s) {
  s.reserve(kMax);
  constexpr std::int32_t kBlock = 1 << 20;
  const std::string block(kBlock, 'x');
  while (s.length() < kMax - 1) {
    s.append(block.data(), std::min(kMax - 1 - s.length(), kBlock));
  }
}

// A growth of a String that should end the process, and its message.
struct Refused {
  const char* name;
  void (*grow)(String& s);
  const char* message;
};

// Seconds after which a child that should have ended is taken as looping:
// minutes, where the slowest (copying 1.6 GB under an emulator, or the leak
// checker walking 2 GiB on its way out) takes well under one.
constexpr int kLoopingAfterSeconds = 600;

// Set once the process has begun to exit: the watchdog then stands down.
std::atomic<bool> g_exiting{false};

// The watchdog of a child that loops instead of finishing: ends the process
// with status 2 should it run kLoopingAfterSeconds and not yet have begun
// to exit. A child that has (its message written, its exit handlers and the
// sanitizers' leak check under way) is never cut short, however slow the
// machine.
void WatchForALoop() {
  std::atexit([] { g_exiting = true; });
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(kLoopingAfterSeconds));
    if (!g_exiting) std::_Exit(2);
  }).detach();
}

// Runs each growth on s in a child process, which a watchdog ends should it
// loop instead of dying.
void ExpectEachRefused(String& s, std::initializer_list<Refused> cases) {
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          WatchForALoop();
          c.grow(s);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

TEST(StringLimitDeathTest, TheLargestLengthIsReachedAndOneMoreEndsTheProcess) {
  SKIP_UNLESS_MEMORY_IS_FREE();
  constexpr const char* kOneOver =
      "^string too long: 2147483647 characters, at most 2147483646\n$";
  String s;
  if (!FoundRoom([&s] { FillAlmost(s); })) GTEST_SKIP() << kNoRoom;
  ExpectEachRefused(
      s, {
             {"two characters", [](String& t) { t += String("yz"); }, kOneOver},
             {"itself", [](String& t) { t += t; },
              "^string too long: 4294967290 characters, at most 2147483646\n$"},
         });

  s += 'y';
  EXPECT_EQ(s.length(), kMax);
  EXPECT_EQ(s.capacity(), String::kMaxCapacity);
  EXPECT_EQ(s[kMax - 1], 'y');

  ExpectEachRefused(
      s, {
             {"a character", [](String& t) { t += 'z'; }, kOneOver},
             {"a byte", [](String& t) { t.append("z", 1); }, kOneOver},
             {"a String of one", [](String& t) { t += String("z"); }, kOneOver},
         });
}

TEST(StringLimitTest, InputStopsAtTheLargestLengthWithTheFailFlag) {
  SKIP_UNLESS_MEMORY_IS_FREE();
  // A line or word of exactly kMax characters, then one of kMax + 1.
  struct Reader {
    const char* name;
    std::istream& (*read)(std::istream& in, String& s);
  };
  const Reader readers[] = {
      {"getline",
       [](std::istream& in, String& s) -> std::istream& {
         return getline(in, s);
       }},
      {"word input",
       [](std::istream& in, String& s) -> std::istream& { return in >> s; }},
  };
  String s;
  // Reserved: spares the reads every reallocation.
  if (!FoundRoom([&s] { s.reserve(kMax); })) GTEST_SKIP() << kNoRoom;
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    RunsBuf buf(
        {{'x', kMax}, {'\n', 1}, {'y', kMax + std::int64_t{1}}, {'\n', 1}});
    std::istream in(&buf);
    r.read(in, s);
    EXPECT_EQ(in.rdstate(), std::ios::goodbit);
    EXPECT_EQ(s.length(), kMax);
    EXPECT_EQ(s[kMax - 1], 'x');
    r.read(in, s);
    EXPECT_EQ(in.rdstate(), std::ios::failbit);
    EXPECT_EQ(s.length(), kMax);
    EXPECT_EQ(s[kMax - 1], 'y');
    in.clear();
    r.read(in, s);  // the rest of the line or word
    EXPECT_STREQ(s.c_str(), "y");
  }
}

// Asking for more room than the largest length is refused with the message,
// before any memory is taken, even for the largest capacity itself.
TEST(StringLimitDeathTest, ReservingPastTheLargestLengthEndsTheProcess) {
  for (const std::int32_t n :
       {kMax + 1, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(n);
    String s;
    EXPECT_EXIT(s.reserve(n), ::testing::ExitedWithCode(1),
                "^string too long: " + std::to_string(n) +
                    " characters, at most 2147483646\n$");
  }
}

// Growing a character at a time doubles the capacity until the doubling would
// pass the largest capacity, which it then takes instead.
TEST(StringLimitDeathTest, CharacterGrowthClampsAtTheLargestCapacity) {
  SKIP_UNLESS_MEMORY_IS_FREE();
  // From capacity 1, character growth gives 4, 10, 22, ..., 805306366 and
  // 1610612734, whose doubling, 3221225470, would not fit.
  constexpr std::int32_t kLastDoubled = 1610612734;
  if (sizeof(void*) < 8) {
    GTEST_SKIP() << "growing a String of 1.6 GB into one of 2 GB needs both at "
                    "once, more than a 32-bit address space holds";
  }
  String s;
  const std::string block(std::size_t{1} << 20, 'x');
  while (s.length() < kLastDoubled - 1) {
    s.append(block.data(), std::min(kLastDoubled - 1 - s.length(),
                                    static_cast<std::int32_t>(block.size())));
  }
  ASSERT_EQ(s.capacity(), kLastDoubled);
  struct Growth {
    const char* name;
    void (*grow)(String& t);
  };
  const Growth growths[] = {
      {"a character", [](String& t) { t += 'y'; }},
      {"a byte", [](String& t) { t.append("y", 1); }},
      {"a String of one", [](String& t) { t += String("y"); }},
  };
  for (const Growth& g : growths) {
    SCOPED_TRACE(g.name);
    // In a child process, which grows its own copy of s.
    EXPECT_EXIT(
        {
          WatchForALoop();
          g.grow(s);
          std::cerr << s.length() << ' ' << s.capacity() << ' '
                    << s[kLastDoubled - 1];
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^1610612734 2147483647 y$");
  }
}

TEST(StringLimitTest, ReadFillsAStringToTheLargestLength) {
  SKIP_UNLESS_MEMORY_IS_FREE();
  RunsBuf buf({{'x', kMax - 1}, {'y', 1}, {'z', 1}});
  std::istream in(&buf);
  String s("stale");
  if (!FoundRoom([&s] { s.reserve(kMax); })) GTEST_SKIP() << kNoRoom;
  read(in, s, kMax);
  EXPECT_EQ(in.rdstate(), std::ios::goodbit);
  EXPECT_EQ(s.length(), kMax);
  EXPECT_EQ(s.capacity(), String::kMaxCapacity);
  EXPECT_EQ(s[0], 'x');
  EXPECT_EQ(s[kMax - 1], 'y');
  EXPECT_EQ(s.c_str()[kMax], '\0');
  EXPECT_EQ(in.get(), 'z');
}

// A C string of the largest length makes a String; one character more is
// refused before any memory is taken for it.
TEST(StringLimitDeathTest, ACStringOfTheLargestLengthIsTaken) {
  SKIP_UNLESS_MEMORY_IS_FREE();
  std::string text;
  if (!FoundRoom([&text] { text.assign(std::size_t{kMax} + 1, 'x'); })) {
    GTEST_SKIP() << "this process's address space has no room for a C "
                    "string of 2^31 - 1 characters (a 32-bit one, say)";
  }
  EXPECT_EXIT(String{text.c_str()}, ::testing::ExitedWithCode(1),
              "^string too long: 2147483647 characters, at most 2147483646\n$");
  text.pop_back();
  if (!FoundRoom([] {
        std::make_unique_for_overwrite<char[]>(std::size_t{kMax} + 1);
      })) {
    GTEST_SKIP() << "this process's address space has no room for a String "
                    "of 2^31 - 2 characters beside its C string";
  }
  // In a child too, so that a refusal fails this test instead of ending it.
  EXPECT_EXIT(
      {
        WatchForALoop();
        const String s(text.c_str());
        std::cerr << s.length() << ' ' << s.capacity() << ' '
                  << (s.c_str()[kMax] == '\0');
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^2147483646 2147483647 1$");
}

}  // namespace
}  // namespace decrypt
