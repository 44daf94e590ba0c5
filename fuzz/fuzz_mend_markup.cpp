// The package reader's markup repairs on any page or resource markup, straight
// from the bytes of the part, without the zip around it.
#include "Mend.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    std::string markup(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> notes;
    (void)xps2img::mendMarkup(markup, notes);
    return 0;
}
