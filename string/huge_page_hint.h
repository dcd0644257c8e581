// The huge-page hint for large String buffers.
//
// A String that holds hundreds of MiB is filled right after it is allocated,
// and on Linux every 4 KiB page of it costs a page fault on first touch; on a
// virtual machine each such fault can cost several microseconds more on the
// host. Offering the buffer to the kernel for transparent huge pages before
// anything touches it turns those faults into one per 2 MiB.
//
// It is only a hint: the buffer is an ordinary heap array either way. Where
// the system has no such call, the build leaves it out (DECRYPT_HUGE_PAGES
// off), or the kernel declines, nothing changes but the speed.

#ifndef DECRYPT_STRING_HUGE_PAGE_HINT_H_
#define DECRYPT_STRING_HUGE_PAGE_HINT_H_

#include <cstddef>
#include <cstdint>

namespace decrypt::internal {

// The size of a huge page, and the alignment of the ranges offered.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Buffers smaller than this are not offered: they hold at most one whole
// huge page, and their faults cost little.
inline constexpr std::size_t kHugePageHintMinSize = std::size_t{4} << 20;

// The whole huge pages inside the n bytes at begin: [first, last), both
// multiples of kHugePageSize; first == last when there is none.
struct HugePageRange {
  std::uintptr_t first;
  std::uintptr_t last;
};
HugePageRange WholeHugePages(std::uintptr_t begin, std::size_t n);

// Asks the kernel to back the whole huge pages inside buffer[0, n) with huge
// pages. Returns true when the hint was given and accepted; false when
// buffer is below kHugePageHintMinSize, the build or the system has no such
// hint, or the kernel refused it. Either way the buffer is unchanged.
// REQUIRES: buffer[0, n) is untouched heap memory that this process owns
// (what it already holds is kept, but is best not paged in yet).
bool OfferHugePages(char* buffer, std::size_t n);

}  // namespace decrypt::internal

#endif  // DECRYPT_STRING_HUGE_PAGE_HINT_H_
