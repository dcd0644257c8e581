#include "string/huge_page_hint.h"

#if DECRYPT_HUGE_PAGES && defined(__linux__)
#include <sys/mman.h>
#endif

namespace decrypt::internal {

HugePageRange WholeHugePages(std::uintptr_t begin, std::size_t n) {
  constexpr std::uintptr_t kMask = kHugePageSize - 1;
  const std::uintptr_t first = (begin + kMask) & ~kMask;
  const std::uintptr_t last = (begin + n) & ~kMask;
  if (first >= last) return {first, first};
  return {first, last};
}

bool OfferHugePages(char* buffer, std::size_t n) {
  if (n < kHugePageHintMinSize) return false;
  const HugePageRange range =
      WholeHugePages(reinterpret_cast<std::uintptr_t>(buffer), n);
  if (range.first == range.last) return false;
#if DECRYPT_HUGE_PAGES && defined(MADV_HUGEPAGE)
  // The range is page-aligned and lies inside the buffer, so the hint can
  // touch no other allocation's memory.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address came from buffer
  return madvise(reinterpret_cast<void*>(range.first),
                 range.last - range.first, MADV_HUGEPAGE) == 0;
#else
  return false;
#endif
}

}  // namespace decrypt::internal
