#pragma once

#include <cstddef>

namespace imaging {

// Asks the kernel to back the whole 2 MiB pages inside [bytes, bytes + size)
// with transparent huge pages. Worth it for a large buffer not yet touched
// (a picture, a whole file, an encoded file): filling it then takes one page
// fault per 2 MiB instead of 512, which for tens of megabytes costs as much
// as the copy itself. Where the kernel has huge pages only on request (its
// usual "madvise" mode) nothing else gets them; a refusal changes nothing.
void advise_huge_pages(const void* bytes, std::size_t size);

}  // namespace imaging
