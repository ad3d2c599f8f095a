#pragma once

#include <cstddef>

// Memory the kernel hands a process for the first time is cleared page by
// page inside whatever first writes it; for the full-size buffers of a
// picture (the decoded rows, the pixmap Qt converts into) that costs as much
// as the work itself, and on a virtual machine several times more. By
// default glibc returns every block above a few megabytes to the kernel when
// it is freed, so each edit paid that cost again for its new pixmap.

// Makes malloc serve large blocks from its heap and keep freed memory
// mapped, so that the next picture of a similar size reuses pages already
// cleared. Call first thing in main.
void keep_freed_memory_for_reuse();

// Gives the heap's free memory back to the kernel (after a close).
void return_freed_memory();

// Maps the block the next allocation of `bytes` will get, clearing its new
// pages on every core, for a caller about to hand such an allocation to code
// that fills it on one thread (QPixmap::fromImage's conversion).
void premap_next_allocation(std::size_t bytes);
