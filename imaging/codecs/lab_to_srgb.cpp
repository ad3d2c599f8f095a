/*
 * Converts CIELab pixels to sRGB bytes with one LittleCMS transform, built in the constructor,
 * used by each convert call and freed by the destructor.
 */
#include "imaging/codecs/lab_to_srgb.h"

#include <lcms2.h>

#include "imaging/error.h"

namespace imaging {

LabToSrgb::LabToSrgb() {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);  // D50
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    transform_ = lab && srgb ? cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0)
                             : nullptr;
    // The finished transform no longer needs its profiles; closing them before the throw also
    // frees them on failure.
    if (lab) cmsCloseProfile(lab);
    if (srgb) cmsCloseProfile(srgb);
    if (!transform_) throw Error("cannot set up the CIELab to sRGB conversion");
}

LabToSrgb::~LabToSrgb() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

void LabToSrgb::convert(const double* lab, std::uint8_t* rgb, std::size_t count) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), lab, rgb, cmsUInt32Number(count));
}

}  // namespace imaging
