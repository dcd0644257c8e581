#include "string/string_buffer.h"

#include <cstdint>
#include <new>

#if DECRYPT_HUGE_PAGES && defined(__linux__)
#include <sys/mman.h>
#endif

namespace decrypt::internal {
namespace {

constexpr std::align_val_t kHugePageAlignment{kHugePageSize};

// Plain arrays are aligned to at least two bytes, so one moved on by a byte
// is never aligned to a huge page.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 2);

// A plain array of n bytes for when no aligned one can be had (a 32-bit
// address space may have room for n bytes but not for n plus the alignment):
// one byte longer and handed out a byte on, so that DeleteBuffer tells it
// from an aligned one by its address alone.
char* NewPlainLargeBuffer(std::size_t n) { return new char[n + 1] + 1; }

// Whether a buffer of NewBuffer(n), where UsesHugePages(n), is aligned (or
// else from NewPlainLargeBuffer).
bool IsAligned(const char* buffer) {
  return reinterpret_cast<std::uintptr_t>(buffer) % kHugePageSize == 0;
}

}  // namespace

bool UsesHugePages(std::size_t n) {
#if DECRYPT_HUGE_PAGES && defined(MADV_HUGEPAGE)
  return n >= kHugePageBufferMinSize;
#else
  static_cast<void>(n);
  return false;
#endif
}

char* NewBuffer(std::size_t n) {
  if (!UsesHugePages(n)) return new char[n];
  auto* buffer = static_cast<char*>(
      ::operator new[](n, kHugePageAlignment, std::nothrow));
  if (buffer == nullptr) return NewPlainLargeBuffer(n);
  AdviseHugePages(buffer, n);  // a hint: declined, the buffer works the same
  return buffer;
}

void DeleteBuffer(char* buffer, std::size_t n) {
  if (!UsesHugePages(n)) {
    delete[] buffer;
    return;
  }
  if (IsAligned(buffer)) {
    ::operator delete[](buffer, kHugePageAlignment);
  } else {
    delete[] (buffer - 1);
  }
}

bool AdviseHugePages(char* buffer, std::size_t n) {
#if DECRYPT_HUGE_PAGES && defined(MADV_HUGEPAGE)
  // The kernel backs with huge pages only the whole ones inside the range.
  if (madvise(buffer, n, MADV_HUGEPAGE) != 0) return false;
#if defined(MADV_POPULATE_WRITE)
  // The part of the last huge page that the buffer covers gets ordinary
  // pages: made present in one call, they cost about half what faulting them
  // in one by one does. Only a saving: a kernel without the call refuses it.
  const std::size_t whole = n / kHugePageSize * kHugePageSize;
  if (whole < n) madvise(buffer + whole, n - whole, MADV_POPULATE_WRITE);
#endif
  return true;
#else
  static_cast<void>(buffer);
  static_cast<void>(n);
  return false;
#endif
}

}  // namespace decrypt::internal
