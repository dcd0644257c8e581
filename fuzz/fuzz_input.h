// Helpers shared by the fuzz targets: FuzzInput hands out the bytes of one
// fuzz input in order, and FUZZ_CHECK stops the process when a target's
// result disagrees with its reference model.
//
// FuzzInput does not own the bytes; they must outlive it. Every read is
// total: once the input is used up, reads give zero bytes or empty views, so
// a target never has to test for the end before asking.

#ifndef DECRYPT_FUZZ_FUZZ_INPUT_H_
#define DECRYPT_FUZZ_FUZZ_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace decrypt::fuzz {

// Prints the failed condition and where it is, then aborts, which both
// libFuzzer and the corpus replay report as a failure.
[[noreturn]] void Fail(const char* condition, const char* file, int line);

}  // namespace decrypt::fuzz

// Stops the process unless cond holds. Unlike assert, it is never compiled
// out.
#define FUZZ_CHECK(cond)         \
  ((cond) ? static_cast<void>(0) \
          : ::decrypt::fuzz::Fail(#cond, __FILE__, __LINE__))

namespace decrypt::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // True once every byte has been handed out.
  bool empty() const { return rest_.empty(); }

  // The next byte, or 0 once the input is used up.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }

  // The next byte reduced to the range [0, n).
  // REQUIRES: n > 0.
  std::size_t Below(std::size_t n) { return Byte() % n; }

  // The next n bytes, fewer when the input ends first.
  std::string_view Take(std::size_t n) {
    const std::string_view taken = rest_.substr(0, std::min(n, rest_.size()));
    rest_.remove_prefix(taken.size());
    return taken;
  }

  // Every byte not handed out yet; the input is used up afterwards.
  std::string_view Rest() { return Take(rest_.size()); }

 private:
  std::string_view rest_;  // the bytes not handed out yet
};

}  // namespace decrypt::fuzz

#endif  // DECRYPT_FUZZ_FUZZ_INPUT_H_
