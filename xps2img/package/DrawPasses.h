#pragma once

namespace xps2img {

class Package;

// Corrects what Debian's MuPDF 1.21 cannot draw: colours given through an
// embedded ICC profile or in scRGB become sRGB (ContextColor.h), and so do CMYK
// JPEG images with a profile of their own (CmykJpeg.h). (JPEG XR images are
// decoded as the pages draw them: JxrOnDraw.h.) Packages without any pay a look at each part's name
// and content type, at the markers of their JPEG images and at their markup.
// What cannot be corrected is noted on the page parts that use it (on the
// part itself when no page names it).
// With imagesChecked, imagesAsTheyAre found nothing: only colours are looked at.
void correctForDrawing(Package& package, bool imagesChecked = false);

// Whether correctForDrawing leaves every image as it is, and says nothing of
// any: the package holds no CMYK JPEG with a profile.
bool imagesAsTheyAre(Package& package);

} // namespace xps2img
