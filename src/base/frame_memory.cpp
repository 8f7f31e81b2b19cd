#include "base/frame_memory.h"

// Any C library header defines __GLIBC__ where the library is glibc.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qc {

void keep_frame_memory() {
#if defined(__GLIBC__)
  // The largest threshold glibc takes (half its 64 MiB heap size): larger
  // buffers are still mapped.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  mallopt(M_ARENA_MAX, 1);
#endif
}

void release_frame_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace qc
