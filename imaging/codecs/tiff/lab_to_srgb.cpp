/*
 * Precomputes in the constructor a matrix taking XYZ from the given white to D50 and a LittleCMS
 * transform from XYZ to sRGB bytes. Converting then handles pixels one by one up to adapted XYZ
 * and runs the transform once over the whole batch.
 */
#include "imaging/codecs/tiff/lab_to_srgb.h"

#include <lcms2.h>

#include "imaging/error.h"

namespace imaging {

LabToSrgb::LabToSrgb(WhitePoint white) {
    const cmsCIExyY white_xyY{white.x, white.y, 1.0};
    cmsCIEXYZ white_XYZ;
    cmsxyY2XYZ(&white_XYZ, &white_xyY);
    white_ = {white_XYZ.X, white_XYZ.Y, white_XYZ.Z};
    // The adaptation is linear: its matrix is the adapted unit vectors.
    for (int column = 0; column < 3; ++column) {
        const cmsCIEXYZ unit{column == 0 ? 1.0 : 0.0, column == 1 ? 1.0 : 0.0, column == 2 ? 1.0 : 0.0};
        cmsCIEXYZ adapted;
        if (!cmsAdaptToIlluminant(&adapted, &white_XYZ, cmsD50_XYZ(), &unit))
            throw Error("cannot adapt the white point of a CIELab image");
        // Each adapted unit vector fills a column, not a row, so that row times XYZ in convert()
        // gives one adapted component.
        to_d50_[0][std::size_t(column)] = adapted.X;
        to_d50_[1][std::size_t(column)] = adapted.Y;
        to_d50_[2][std::size_t(column)] = adapted.Z;
    }
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The finished transform no longer needs its profiles, so both are closed below whether or not
    // it was created.
    transform_ = xyz && srgb ? cmsCreateTransform(xyz, TYPE_XYZ_DBL, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0)
                             : nullptr;
    if (xyz) cmsCloseProfile(xyz);
    if (srgb) cmsCloseProfile(srgb);
    if (!transform_) throw Error("cannot set up the CIELab to sRGB conversion");
}

LabToSrgb::~LabToSrgb() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

void LabToSrgb::convert(double* lab, std::uint8_t* rgb, std::size_t count) const {
    const cmsCIEXYZ white{white_[0], white_[1], white_[2]};
    for (std::size_t i = 0; i < count; ++i) {
        double* p = lab + 3 * i;
        // Copies the pixel before p is overwritten with its XYZ.
        const cmsCIELab value{p[0], p[1], p[2]};
        cmsCIEXYZ xyz;
        cmsLab2XYZ(&white, &xyz, &value);
        const double in[3] = {xyz.X, xyz.Y, xyz.Z};
        for (std::size_t row = 0; row < 3; ++row)
            p[row] = to_d50_[row][0] * in[0] + to_d50_[row][1] * in[1] + to_d50_[row][2] * in[2];
    }
    // The buffer now holds D50 XYZ doubles, the layout TYPE_XYZ_DBL declares.
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), lab, rgb, cmsUInt32Number(count));
}

}  // namespace imaging
