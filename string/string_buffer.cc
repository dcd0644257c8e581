#include "string/string_buffer.h"

#include <cstdint>
#include <new>

#if DECRYPT_HUGE_PAGES && defined(__linux__)
#include <sys/mman.h>
#endif

namespace decrypt::internal {
namespace {

constexpr std::align_val_t kHugePageAlignment{kHugePageSize};

// Whether a buffer of NewBuffer(n), where UsesHugePages(n), is aligned (or
// else a plain one from NewPlainLargeBuffer).
bool IsAligned(const char* buffer) {
  return reinterpret_cast<std::uintptr_t>(buffer) % kHugePageSize == 0;
}

// A plain array of n bytes for when no aligned one can be had: a 32-bit
// address space may have room for n bytes but not for n plus the alignment
// (nor does a C library there give an array of over 2^31 - 1 bytes). It is
// never aligned to a huge page, so that DeleteBuffer tells the two kinds
// apart by the address alone: one that is, by chance, is traded for another.
char* NewPlainLargeBuffer(std::size_t n) {
  char* buffer = new char[n];
  if (!IsAligned(buffer)) return buffer;
  char* other = new (std::nothrow) char[n];
  delete[] buffer;
  if (other == nullptr || IsAligned(other)) {
    delete[] other;
    throw std::bad_alloc();
  }
  return other;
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
  auto* buffer =
      static_cast<char*>(::operator new[](n, kHugePageAlignment, std::nothrow));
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
    delete[] buffer;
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
