#pragma once
// The parallel JPEG decoder repeats libjpeg's arithmetic; the libjpeg a
// process runs with may not be the one it was checked against when built.
// So before its first use in a process it decodes small pictures both ways,
// and stays off for the process on any difference.
#include <functional>

#include "imaging/image.h"

namespace imaging::jpeg {

// True when the parallel decoder gave libjpeg's bytes exactly on a picture of
// each layout it takes, split into several parts; checked at the first call
// (a few milliseconds, once per process, and only for a picture large enough
// for the parallel decoder), the answer kept for the process.
bool parallel_decoder_trusted();

// For tests: a change made to each of libjpeg's pictures before the first
// check compares them, standing for a libjpeg that decodes differently.
void alter_self_check_reference(std::function<void(RasterImage&)> change);

}  // namespace imaging::jpeg
