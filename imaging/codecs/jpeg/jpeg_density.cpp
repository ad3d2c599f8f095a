#include "imaging/codecs/jpeg/jpeg_density.h"

#include <algorithm>
#include <cmath>

namespace imaging::jpeg {

namespace {

JDIMENSION density(double value) { return JDIMENSION(std::clamp(std::nearbyint(value), 1.0, 65535.0)); }

// JFIF holds whole dots per inch or per centimetre. Per centimetre where only
// that is exact, so that 71.12 dpi (28 per centimetre, as such a file reads)
// is not written back as 71.
bool exact_per_centimetre(double dpi) {
    const double per_centimetre = dpi / 2.54;
    return std::fabs(dpi - std::nearbyint(dpi)) > 1e-6 && per_centimetre >= 1 && per_centimetre <= 65535 &&
           std::fabs(per_centimetre - std::nearbyint(per_centimetre)) < 1e-6;
}

}  // namespace

void set_jfif_density(jpeg_compress_struct& cinfo, const NumberPair& dpi) {
    cinfo.write_JFIF_header = TRUE;
    const double x = dpi.first.as_double(), y = dpi.second.as_double();
    const bool metric = exact_per_centimetre(x) && exact_per_centimetre(y);
    cinfo.density_unit = metric ? 2 : 1;
    cinfo.X_density = UINT16(density(metric ? x / 2.54 : x));
    cinfo.Y_density = UINT16(density(metric ? y / 2.54 : y));
}

}  // namespace imaging::jpeg
