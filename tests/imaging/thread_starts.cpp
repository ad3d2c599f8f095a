/*
 * Forwards each pthread_create call to the next definition in the library search order and counts
 * the successful ones in an atomic, so starts from several threads at once are not lost.
 */
#include "imaging/thread_starts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace {

std::atomic<int> started{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT skips this definition; a plain lookup could find it again and recurse without end.
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int result = next(thread, attributes, start, argument);
    if (result == 0) ++started;
    return result;
}

namespace test_support {

int threads_started() { return started.load(); }

}  // namespace test_support
