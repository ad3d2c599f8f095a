#pragma once
// The limits the JPEG harnesses decode under: a few times what their inputs
// can reach, well inside the memory a run may hold (fuzz/run-all).
#include "imaging/image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    imaging::limits().max_pixels = 16'000'000;
    imaging::limits().max_bytes = 256u << 20;
    return 0;
}
