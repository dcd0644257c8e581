// The heap buffers that String keeps its text in, and the one place where the
// string unit asks the operating system for anything.
//
// A String that holds hundreds of MiB is filled right after it is allocated,
// and on Linux every 4 KiB page of it costs a page fault on first touch; on a
// virtual machine such a fault can cost several microseconds more on the
// host. So a large buffer is aligned to a huge page and offered to the kernel
// for transparent huge pages before anything touches it, which turns those
// faults into one per 2 MiB. Small buffers are plain arrays.
//
// The offer is only a hint: where the system has no such call, the build
// leaves it out (DECRYPT_HUGE_PAGES off) or the kernel declines it, every
// buffer is an ordinary heap array and nothing changes but the speed. Either
// way a buffer of n bytes is an array of exactly n bytes, owned by whoever
// called NewBuffer until it is given back with DeleteBuffer.

#ifndef DECRYPT_STRING_STRING_BUFFER_H_
#define DECRYPT_STRING_STRING_BUFFER_H_

#include <cstddef>

namespace decrypt::internal {

// The size of a huge page, and the alignment of the buffers offered.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Buffers of at least this many bytes are offered for huge pages: smaller
// ones hold at most one whole huge page and their faults cost little.
inline constexpr std::size_t kHugePageBufferMinSize = std::size_t{4} << 20;

// Whether this build aligns buffers of n bytes to huge pages and offers them.
bool UsesHugePages(std::size_t n);

// A new, uninitialised array of n bytes: aligned and offered for huge pages
// where UsesHugePages(n), unless no aligned array can be had, when it is a
// plain one. Throws std::bad_alloc when there is no memory for n bytes.
// REQUIRES: n > 0.
char* NewBuffer(std::size_t n);

// Gives back a buffer from NewBuffer(n), with the same n.
void DeleteBuffer(char* buffer, std::size_t n);

// Asks the kernel to back buffer[0, n) with huge pages wherever whole ones
// fit, and makes the rest (the part of the last huge page that the buffer
// covers) present in one call, where the kernel offers that. Returns whether
// the kernel took the hint; false when it refused (it refuses a buffer not
// aligned to a page), and when the build has no such hint.
// REQUIRES: buffer[0, n) is memory this process allocated; only a buffer
// aligned to kHugePageSize gets huge pages.
bool AdviseHugePages(char* buffer, std::size_t n);

}  // namespace decrypt::internal

#endif  // DECRYPT_STRING_STRING_BUFFER_H_
