#pragma once

// glibc's malloc backs the large blocks it maps (every full-size picture Qt
// makes, such as the pixmap QPixmap::fromImage converts into) with
// transparent huge pages only when GLIBC_TUNABLES asks for it at start-up.
// Filling a 24-megapixel pixmap then takes 48 page faults instead of 24000,
// which were most of the cost of the display copy. Executes the program
// again, once, with the tunable added; returns when it is set already (or set
// otherwise by the user) or when the new start fails.
void ensure_huge_page_malloc(char* argv[]);
