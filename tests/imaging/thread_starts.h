#pragma once
// Counts the threads this process starts, whoever starts them: the test
// executable defines pthread_create, which std::thread and every library
// reach before the C library's own.

namespace test_support {

// Threads started since the process began.
int threads_started();

}  // namespace test_support
