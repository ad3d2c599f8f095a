#pragma once

#include <cstdint>
#include <string>

#include "imaging/info.h"

// The arithmetic of the DPI dialog and command, without widgets.
namespace orvelle::dpi_rules {

inline constexpr double DEFAULT_DPI = 72.0;
inline constexpr int MIN_DPI = 1;
inline constexpr int MAX_DPI = 5000;

// A resolution as stored in an image, unrounded.
struct Dpi {
    double x = DEFAULT_DPI;
    double y = DEFAULT_DPI;
};

// The image's "dpi" entry: a pair as it is, a single number for both axes,
// and 72 x 72 when there is none (or it holds something else).
Dpi stored_dpi(const imaging::InfoMap& info);

// The nearest integer, ties to even (72.5 gives 72, 73.5 gives 74), as text;
// works for values far beyond the range of int.
std::string rounded_text(double value);

// A spin box's start value for a stored component: its nearest integer
// clamped to 1..5000; 72 for a stored 0 (which means "not set").
int start_value(double stored);

// The component the size rule divides by: a stored 0 (or a value that is not
// a finite positive number) counts as 72, so the rule always has an answer.
double effective_dpi(double stored);

// The size rule: pixels / stored DPI, then times the new DPI, then rounded to
// the nearest integer, ties to even. Dividing first is what keeps the print
// size: (21 / 300) * 150 is 10.500000000000002 and gives 11. Saturates at
// the ends of int64 so a caller can report any size it refuses.
std::int64_t resampled_side(int pixels, double stored, int new_dpi);

}  // namespace orvelle::dpi_rules
