#pragma once

#include <mupdf/fitz.h>

// JPEG XR images decoded when a page draws them, not when the document opens:
// MuPDF 1.21 from Debian recognises them but has no codec, so its XPS reader
// would leave them out. Every image MuPDF makes from a part's bytes passes
// through fz_new_image_from_buffer, which is wrapped at link time (-Wl,--wrap,
// set on xps2img_package): bytes that looksLikeJxr accepts (JxrImage.h) are
// decoded there, on the thread that reads the page and in its time, and
// MuPDF is handed the pixels. An image that cannot be decoded is handed on as
// it is, so MuPDF leaves it out as it would, after a warning of ours with the
// reason; one that needs more memory than there is counts as a refusal of
// MuPDF's allocator, so that the page is told it is incomplete.
extern "C" fz_image* __real_fz_new_image_from_buffer(fz_context* ctx, fz_buffer* buffer);
extern "C" fz_image* __wrap_fz_new_image_from_buffer(fz_context* ctx, fz_buffer* buffer);
