#pragma once

#include <cstddef>

namespace imaging {

// Keeps a mapped file's readers alive when the file shrinks under them.
//
// A page of a file mapping that lies past the file's end raises SIGBUS when it
// is touched, and a file may be truncated by anyone at any moment. While a
// mapping is guarded, such a fault replaces the mapping from the faulting page
// to its end with zero pages and notes that it did; the read that faulted goes
// on and sees zeros, on whichever thread it runs, so no decoder needs to know.
// Its caller asks `cut()` afterwards and fails the read. A SIGBUS anywhere else
// goes to the handler that was there before (by default: the process ends).
class MappingGuard {
public:
    // Guards [begin, begin + size). Unguarded when every slot is taken
    // (guarded() is false): the caller then reads the file instead.
    MappingGuard(const void* begin, std::size_t size);
    ~MappingGuard();
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    bool guarded() const { return slot_ >= 0; }
    // Whether a page of the mapping had to be replaced with zeros.
    bool cut() const;

private:
    int slot_ = -1;
};

}  // namespace imaging
