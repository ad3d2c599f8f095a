// The XMP packet's tiff:Orientation set to 1 once the pixels are upright, in
// both of the forms XMP writers use, and nothing else of the packet touched.
#include <gtest/gtest.h>

#include <string>

#include "imaging/codecs/orientation.h"
#include "imaging/codecs/xmp.h"
#include "support/test_support.h"

using namespace imaging;

namespace {

// Checks the XMP code at three points: rewriting a packet, the packet carried along when a picture
// or its header is turned, and picking packets out of JPEG marker payloads. The helper here passes
// text through Bytes and back, so the table can state whole packets as literals. The other tests
// build Bytes themselves and need no state from one another.
std::string reset(const std::string& packet) {
    const Bytes out = xmp::with_orientation_reset(Bytes(packet.begin(), packet.end()));
    return {out.begin(), out.end()};
}

TEST(Xmp, OrientationIsResetInAttributesAndElements) {
    const struct Case {
        std::string packet, reset;
    } cases[] = {
        {R"(<rdf:Description tiff:Orientation="6" tiff:Make="X"/>)", R"(<rdf:Description tiff:Orientation="1" tiff:Make="X"/>)"},
        {"<rdf:Description tiff:Orientation = '8'/>", "<rdf:Description tiff:Orientation = '1'/>"},
        {"<tiff:Orientation>3</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
        {"<tiff:Orientation> 6 </tiff:Orientation>", "<tiff:Orientation> 1 </tiff:Orientation>"},
        // Both forms in one packet, as some editors leave it.
        {R"(<d tiff:Orientation="5"/><tiff:Orientation>5</tiff:Orientation>)",
         R"(<d tiff:Orientation="1"/><tiff:Orientation>1</tiff:Orientation>)"},
        // Other names that begin alike, and a packet without one, stay as they are.
        {R"(<d tiff:OrientationNote="6" exif:Orientation="6"/>)", R"(<d tiff:OrientationNote="6" exif:Orientation="6"/>)"},
        {"<x:xmpmeta/>", "<x:xmpmeta/>"},
        {R"(<d tiff:Orientation="6)", R"(<d tiff:Orientation="6)"},  // cut short
    };
    // Whole packets are compared, so a lost space or changed quote fails too: " 6 " has to come
    // back as " 1 ".
    for (const Case& c : cases) EXPECT_EQ(reset(c.packet), c.reset) << c.packet;
}

TEST(Xmp, TurningAPictureUprightResetsItsXmpOrientation) {
    RasterImage image = test_support::pattern_image(Mode::RGB, 3, 2);
    const std::string packet = R"(<d tiff:Orientation="6"/>)";
    image.info()["xmp"] = Bytes(packet.begin(), packet.end());
    // The packet says 6 in every round, so for 2 and 8 the reset cannot depend on the packet
    // agreeing with the orientation applied.
    for (const int orientation : {2, 6, 8}) {
        const RasterImage upright = apply_orientation(image, orientation);
        const Bytes& xmp = std::get<Bytes>(upright.info().at("xmp"));
        EXPECT_EQ(std::string(xmp.begin(), xmp.end()), R"(<d tiff:Orientation="1"/>)") << orientation;
        // The header overload has to report the same packet as the turned picture.
        const FrameHeader header = apply_orientation(header_of(image), orientation);
        EXPECT_EQ(header.info.at("xmp"), upright.info().at("xmp")) << orientation;
    }
    // Orientation 1 turns nothing, so the packet keeps its 6.
    EXPECT_EQ(apply_orientation(image, 1).info().at("xmp"), image.info().at("xmp"));
}

TEST(Xmp, JpegMarkersAreTheOnesWithAdobesSignature) {
    const std::string signature(xmp::kJpegSignature);
    const std::string xmp_payload = signature + "<x/>";
    // The signature is stripped: only the four bytes after it come back.
    EXPECT_EQ(xmp::from_jpeg_marker(Bytes(xmp_payload.begin(), xmp_payload.end())), Bytes({'<', 'x', '/', '>'}));
    // The explicit length 10 keeps the NULs; without it the string would end after "Exif".
    const std::string exif_payload = std::string("Exif\0\0II*\0", 10);
    EXPECT_EQ(xmp::from_jpeg_marker(Bytes(exif_payload.begin(), exif_payload.end())), std::nullopt);
    // The NUL is added as a counted string, since appending it as a literal would add nothing.
    const std::string extended = "http://ns.adobe.com/xmp/extension/" + std::string(1, '\0') + "x";
    EXPECT_EQ(xmp::from_jpeg_marker(Bytes(extended.begin(), extended.end())), std::nullopt);
}

}  // namespace
