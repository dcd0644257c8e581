#include "string/string_buffer.h"

#include <new>

#if DECRYPT_HUGE_PAGES && defined(__linux__)
#include <sys/mman.h>
#endif

namespace decrypt::internal {
namespace {

constexpr std::align_val_t kHugePageAlignment{kHugePageSize};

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
  auto* buffer = static_cast<char*>(::operator new[](n, kHugePageAlignment));
  AdviseHugePages(buffer, n);  // a hint: declined, the buffer works the same
  return buffer;
}

void DeleteBuffer(char* buffer, std::size_t n) {
  if (!UsesHugePages(n)) {
    delete[] buffer;
    return;
  }
  ::operator delete[](buffer, kHugePageAlignment);
}

bool AdviseHugePages(char* buffer, std::size_t n) {
#if DECRYPT_HUGE_PAGES && defined(MADV_HUGEPAGE)
  // The kernel backs with huge pages only the whole ones inside the range;
  // the rest of it keeps ordinary pages.
  return madvise(buffer, n, MADV_HUGEPAGE) == 0;
#else
  static_cast<void>(buffer);
  static_cast<void>(n);
  return false;
#endif
}

}  // namespace decrypt::internal
