#include "app/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace stratoweft::app {

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)

namespace {
bool prepared = false;  // set and read on the main thread only
}  // namespace

void PrepareHeap() {
  // The heap grows by this much at a time, so that one madvise covers what a large configuration
  // needs. Only address space: a page counts once it is touched.
  constexpr std::size_t kPad = std::size_t{256} << 20;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  // Blocks up to this size come from the heap too: setting the pad switches off glibc's adaptive
  // threshold, which would otherwise rise as such blocks are freed. Bigger ones (a long run's
  // output) are still mapped on their own, and grow without copying.
  constexpr int kMmapThreshold = 4 << 20;
  // Under a limit on address space or data (a sandbox, a test harness) the pad would count
  // against it before it is used: leave the heap as it is there.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
  }
  if (mallopt(M_TOP_PAD, static_cast<int>(kPad)) == 0) return;
  (void)mallopt(M_MMAP_THRESHOLD, kMmapThreshold);

  // Small blocks use up what is left at the top of the heap; the first that does not fit makes
  // the heap grow by the pad. A handful is always enough: the heap's first growth is small.
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* blocks[16] = {};
  std::uintptr_t after = before;
  for (void*& block : blocks) {
    block = std::malloc(64 << 10);
    after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    if (block == nullptr || after >= before + kPad) break;
  }
  if (after >= before + kPad) {
    const std::uintptr_t start = (before + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = after & ~(kHuge - 1);
    if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  for (void* block : blocks) std::free(block);
  prepared = true;
}

void SettleHeap() {
  if (!prepared) return;
  prepared = false;
  // glibc's own default pad.
  (void)mallopt(M_TOP_PAD, 128 << 10);
}

#else

void PrepareHeap() {}
void SettleHeap() {}

#endif

}  // namespace stratoweft::app
