#pragma once

// The settings of the JPEGs we write, shared by the encoders (Encoders.h) and
// the libjpeg set-up under them (JpegCompressor.h).

#include "base/Options.h"

namespace xps2img {

// Chroma subsampling: none (4:4:4). Rendered pages are mostly small text and
// thin coloured lines on white; 4:2:0 halves the colour resolution, which
// blurs coloured text and leaves colour fringes along every black-on-white
// edge at 300 dpi. 4:4:4 keeps them crisp for about a fifth more bytes.

// What every JPEG we write is made with, whichever encoder writes it.
struct JpegSettings {
    int quality = 90;
    int dpi = 300;            // the JFIF density
    bool gray = false;        // one channel: the rows given are one byte a pixel, not three
    bool progressive = false; // SOF2 and several scans
    bool optimize = false;    // Huffman tables made for the image
    Subsampling subsampling = Subsampling::S444;

    // Bands are joined from independent baseline scans with the standard
    // tables; a progressive image, or tables made from the whole image, needs
    // one encoder to see every row (the strip writer).
    bool bandable() const { return !progressive && !optimize; }
    int components() const { return gray ? 1 : 3; }
};

} // namespace xps2img
