/*
 * Hands out anonymous private mappings whose deleter carries the length munmap needs.
 */
#include "imaging/mapped_bytes.h"

#include <sys/mman.h>

#include <algorithm>
#include <string>

#include "imaging/error.h"

namespace imaging {

void Unmap::operator()(std::uint8_t* bytes) const { ::munmap(bytes, size); }

MappedBytes map_bytes(std::size_t size) {
    // mmap rejects a zero length, so an empty request maps one byte and still yields a non-null
    // pointer.
    const std::size_t length = std::max<std::size_t>(size, 1);
    void* bytes = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) throw Error("out of memory for " + std::to_string(size >> 20) + " MiB");
    return MappedBytes(static_cast<std::uint8_t*>(bytes), Unmap{length});
}

}  // namespace imaging
