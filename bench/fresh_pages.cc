#include "bench/fresh_pages.h"

#include <malloc.h>

namespace bench {

void SetFreshPages(bool fresh) {
  constexpr int kDefaultThreshold = 128 * 1024;
  constexpr int kLarge = 1 << 30;
  mallopt(M_MMAP_THRESHOLD, fresh ? kDefaultThreshold : kLarge);
  mallopt(M_TRIM_THRESHOLD, fresh ? kDefaultThreshold : kLarge);
  // Hands back a buffer that an earlier run left in the heap, which would
  // otherwise serve the next allocation without a fresh mapping.
  if (fresh) malloc_trim(0);
}

}  // namespace bench
