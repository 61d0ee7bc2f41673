// Allocation counting for tests of work storage kept between calls: the
// test executable that includes this header (in one file only) replaces
// the C allocator by thin wrappers around glibc's own, counting calls.
// Not under AddressSanitizer, which brings its own allocator; there
// PPMCOV_COUNT_ALLOCS stays undefined.
#ifndef PPMCOV_TESTS_ALLOC_COUNT_H
#define PPMCOV_TESTS_ALLOC_COUNT_H

#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__)
#define PPMCOV_COUNT_ALLOCS 1
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}
static long g_allocs = 0;
static long g_frees = 0;
static double g_calloc_bytes = 0;  // bytes asked for through calloc
extern "C" void* malloc(std::size_t size) {
  ++g_allocs;
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  ++g_allocs;
  g_calloc_bytes += double(count) * double(size);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* ptr, std::size_t size) {
  if (!ptr) ++g_allocs;
  return __libc_realloc(ptr, size);
}
extern "C" void free(void* ptr) {
  if (ptr) ++g_frees;
  __libc_free(ptr);
}
#endif

#endif
