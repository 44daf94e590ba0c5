#pragma once

#include <mupdf/fitz.h>

#include <cstddef>
#include <cstdint>

// What the package targets share: xps2img's readers take a file name and a
// MuPDF context, as xps2img gives them.
namespace lumenfold::fuzz {

// One context for the whole run, its warnings and errors silenced: MuPDF's
// messages on broken packages would drown the fuzzer's own output.
fz_context* quietContext();

// The input as a file: an anonymous memory file named through /proc, so
// nothing is left on disk. The name stays the same for the whole run.
const char* packageFile(const std::uint8_t* data, size_t size);

} // namespace lumenfold::fuzz
