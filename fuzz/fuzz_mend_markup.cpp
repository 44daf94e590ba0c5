// The package reader's markup repairs on any page or resource markup, straight
// from the bytes of the part, without the zip around it, parsed by MuPDF's own
// parser as the package reader parses it. The property: mending what was
// mended changes nothing (each repair leaves markup no rule applies to).
#include "PackageInput.h"
#include "package/Mend.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fz_context* ctx = lumenfold::fuzz::quietContext();
    std::string markup(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> notes;
    if (!xps2img::mendMarkup(ctx, markup, notes))
        return 0;
    const std::string once = markup;
    notes.clear();
    if (xps2img::mendMarkup(ctx, markup, notes) || markup != once || !notes.empty())
        std::abort(); // a second mend found more to do
    return 0;
}
