#pragma once
// Huffman tables built from symbol counts, for encoders that choose one
// table set for data libjpeg codes in several pieces.
#include <array>
#include <cstdint>

#include "imaging/codecs/jpeg/jpeg_library.h"

namespace imaging::jpeg {

// How often each of the 256 symbols of one table class occurs.
using SymbolCounts = std::array<std::uint64_t, 256>;

// Adds, for every symbol `table` codes, the count its code length stands for
// (a code of n bits: weight x 2^(16 - n)), so that tables made for pieces of
// a picture combine into counts for the whole.
void add_code_lengths(const JHUFF_TBL& table, std::uint64_t weight, SymbolCounts& counts);

// Adds the symbols one block is coded with, its coefficients in zigzag
// order: its DC difference from `previous_dc`, and its AC runs and sizes.
void count_block(const JCOEF* zigzag, int previous_dc, SymbolCounts& dc, SymbolCounts& ac);

// Adds one of every symbol 8-bit data may hold, so that each gets a code:
// DC differences of up to 11 bits, and AC runs of up to 15 zeros before
// values of up to 10 bits, with end-of-block and the run of 16 zeros.
void add_every_symbol(SymbolCounts& dc, SymbolCounts& ac);

// The table that codes `counts` in the fewest bits with codes of at most 16
// bits and none of all ones (JPEG's Annex K.2, as libjpeg's optimize_coding
// builds it); every symbol with a count gets a code.
JHUFF_TBL optimal_table(const SymbolCounts& counts);

}  // namespace imaging::jpeg
