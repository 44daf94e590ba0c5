#pragma once

// The one libjpeg compressor set-up of the strip writer and the band encoder
// (Encoders.h). libjpeg reports errors through error_exit, which must not
// return: it jumps back to the setjmp of the step that failed, so every step
// is a small function whose frame holds nothing with a destructor.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "output/JpegSettings.h"

namespace xps2img {

struct Compressor {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    jpeg_destination_mgr destination{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
    bool created = false;
};

// Makes the compressor with our error handler and this destination (its
// client_data is jpeg); false when libjpeg cannot start.
bool createCompressor(Compressor* jpeg, void (*init)(j_compress_ptr),
                      boolean (*empty)(j_compress_ptr), void (*term)(j_compress_ptr));

// The settings of every image we write, for an image width × height.
void configure(jpeg_compress_struct& cinfo, int width, int height, const JpegSettings& settings);

// Fails the current step with this message (from a destination callback).
[[noreturn]] void failWith(Compressor* jpeg, const char* message);

} // namespace xps2img
