#pragma once

#include <cstddef>

// Memory the kernel hands a process is cleared page by page inside whatever
// first writes it; for the full-size buffers of a picture that costs as much
// as the work itself, and on a virtual machine several times more. The
// library's own big buffers (pictures, files, temporaries) are mapped on
// their own and given back when freed (imaging/big_buffers.h); the window
// has them in small pages, orvelle-cli in huge ones. What is left here is
// for the blocks Qt takes from malloc:
// Qt's RGB888 -> RGB32 conversion for a new display copy fills its buffer on
// one thread, so the program clears that buffer's pages on every core first.

// Makes malloc serve large blocks from its heap and keep freed ones, so that
// a block cleared ahead is the one the next allocation of its size gets, and
// turns the library's huge pages off. Call first thing in main.
void keep_large_blocks_in_heap();

// Clears, on every core, the pages of the block the next allocation of
// `bytes` will get.
void premap_next_allocation(std::size_t bytes);

// Gives the pages of the heap's free blocks back to the kernel: before and
// after a display build (the previous display copy is free then) and after a close.
void return_freed_memory();
