#include "app/show_first_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>

#include "app/block_size.h"
#include "app/testing/process_test_support.h"  // Letters

namespace decrypt {
namespace {

constexpr std::size_t kBlock = kBlockSize;

// A result held in memory, handed out at most max_count bytes a call; from
// call number fail_at on (counted from 0) every call fails with EIO.
class FakeResult {
 public:
  explicit FakeResult(std::string text, std::size_t max_count = kBlock,
                      int fail_at = -1)
      : text_(std::move(text)), max_count_(max_count), fail_at_(fail_at) {}

  FileStatus operator()(char* data, std::size_t n, std::size_t& got) {
    if (calls_++ == fail_at_ || (fail_at_ >= 0 && calls_ > fail_at_)) {
      return FileStatus::Errno(Action::kReadBack, EIO);
    }
    got = std::min({n, max_count_, text_.size() - offset_});
    std::memcpy(data, text_.data() + offset_, got);
    offset_ += got;
    return {};
  }

  // Calls so far.
  int calls() const { return calls_; }

 private:
  std::string text_;
  std::size_t max_count_;
  int fail_at_;
  std::size_t offset_ = 0;
  int calls_ = 0;
};

// text with byte c at position at.
std::string With(std::string text, std::size_t at, char c) {
  text[at] = c;
  return text;
}

// What is shown of text: up to its first line feed or NUL, then a line end.
std::string Reference(const std::string& text) {
  return text.substr(0, text.find_first_of(std::string("\n\0", 2))) + "\n";
}

TEST(ShowFirstLineTest, ShowsTheFirstLineWhateverTheBlocks) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string three = Letters(3 * kBlock);
  const Case cases[] = {
      {"an empty result", ""},
      {"one byte", "a"},
      {"ends inside the first block", Letters(kBlock - 1)},
      {"ends at a block's end", Letters(kBlock)},
      {"ends past a block's end", Letters(kBlock + 1)},
      {"ends inside the third block", Letters(2 * kBlock + 7)},
      {"a line feed first", With(three, 0, '\n')},
      {"a line feed ends the first block", With(three, kBlock - 1, '\n')},
      {"a line feed starts the second block", With(three, kBlock, '\n')},
      {"a NUL in the first block", With(three, 5, '\0')},
      {"a NUL in the middle block", With(three, kBlock + 99, '\0')},
      {"a NUL in the last block", With(three, 3 * kBlock - 1, '\0')},
      {"a NUL before a line feed", With(With(three, 9, '\n'), 3, '\0')},
      {"a line feed before a NUL", With(With(three, 9, '\0'), 3, '\n')},
  };
  for (const Case& c : cases) {
    // Whole blocks at a call, as a file gives them, and odd short counts.
    for (const std::size_t max_count : {kBlock, std::size_t{4093}}) {
      SCOPED_TRACE(std::string(c.name) + ", at most " +
                   std::to_string(max_count) + " bytes a call");
      FakeResult result(c.text, max_count);
      std::ostringstream out;
      EXPECT_EQ(ShowFirstLine(result, "decrypted.txt", out).Report(), "");
      EXPECT_TRUE(out.str() == Reference(c.text))
          << "shown " << out.str().size() << " bytes, expected "
          << Reference(c.text).size();
    }
  }
}

// The read-back stops at the first line's block: a long result after it is
// never read.
TEST(ShowFirstLineTest, ReadsNoFurtherThanTheFirstLine) {
  FakeResult result(With(Letters(20 * kBlock), kBlock + 1, '\n'));
  std::ostringstream out;
  EXPECT_TRUE(ShowFirstLine(result, "decrypted.txt", out).ok());
  EXPECT_EQ(result.calls(), 2);
}

TEST(ShowFirstLineTest, AReadErrorIsReportedAfterWhatWasRead) {
  const std::string text = Letters(3 * kBlock);
  const std::string error =
      "decrypt: cannot read back decrypted.txt: Input/output error";
  struct Case {
    const char* name;
    std::size_t max_count;
    int fail_at;
    std::string shown;
  };
  const Case cases[] = {
      {"at once", kBlock, 0, ""},
      {"in the second block", kBlock, 1, text.substr(0, kBlock)},
      {"inside a block", 1000, 3, text.substr(0, 3000)},
      {"at the end", kBlock, 3, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResult result(text, c.max_count, c.fail_at);
    std::ostringstream out;
    EXPECT_EQ(ShowFirstLine(result, "decrypted.txt", out).Report(), error);
    EXPECT_TRUE(out.str() == c.shown) << "shown " << out.str().size()
                                      << " bytes, expected " << c.shown.size();
  }
}

// An output that takes `room` bytes, then fails every write as a full disk
// does.
class FullOutput : public std::streambuf {
 public:
  explicit FullOutput(std::size_t room) : room_(room) {}
  std::size_t taken() const { return taken_; }

 protected:
  std::streamsize xsputn(const char* /*data*/, std::streamsize n) override {
    const std::size_t count = std::min(room_ - taken_, std::size_t(n));
    taken_ += count;
    if (count < std::size_t(n)) errno = ENOSPC;
    return static_cast<std::streamsize>(count);
  }
  int_type overflow(int_type c) override {
    char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t room_;
  std::size_t taken_ = 0;
};

TEST(ShowFirstLineTest, AFullOutputIsReportedAndEndsTheReadBack) {
  const std::string error =
      "decrypt: cannot write standard output: No space left on device";
  const std::string text = Letters(4 * kBlock);
  for (const std::size_t room :
       {std::size_t{0}, kBlock + 10, 4 * kBlock}) {  // the line end fails last
    SCOPED_TRACE(room);
    FakeResult result(text);
    FullOutput full(room);
    std::ostream out(&full);
    EXPECT_EQ(ShowFirstLine(result, "decrypted.txt", out).Report(), error);
    EXPECT_EQ(full.taken(), room);
    EXPECT_LE(result.calls(), static_cast<int>(room / kBlock) + 1);
  }
}

// An output that counts what it is given and keeps its last bytes.
class CountingOutput : public std::streambuf {
 public:
  std::uint64_t count() const { return count_; }
  const std::string& tail() const { return tail_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    count_ += static_cast<std::uint64_t>(n);
    tail_.append(data, static_cast<std::size_t>(n));
    if (tail_.size() > 16) tail_.erase(0, tail_.size() - 16);
    return n;
  }
  int_type overflow(int_type c) override {
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }

 private:
  std::uint64_t count_ = 0;
  std::string tail_;
};

// A result longer than a String can hold is shown whole, in the memory of
// one block.
TEST(ShowFirstLineTest, ShowsALineLongerThanAStringHolds) {
  constexpr std::uint64_t kLength = (std::uint64_t{1} << 31) + 2;
  std::uint64_t left = kLength;
  auto long_result = [&left](char* data, std::size_t n, std::size_t& got) {
    got = static_cast<std::size_t>(
        std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n)));
    std::memset(data, 'x', got);
    if (got == left && got > 0) data[got - 1] = 'z';
    left -= got;
    return FileStatus();
  };
  CountingOutput counting;
  std::ostream out(&counting);
  EXPECT_TRUE(ShowFirstLine(long_result, "decrypted.txt", out).ok());
  EXPECT_EQ(counting.count(), kLength + 1);
  EXPECT_EQ(counting.tail(), "xxxxxxxxxxxxxxz\n");
}

}  // namespace
}  // namespace decrypt
