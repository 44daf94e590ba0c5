#pragma once

// What the package check (PackageCheck.h) found of one page.

#include <string>

namespace xps2img {

struct PageVerdict {
    std::string part; // the FixedPage's zip entry name
    double width = 0; // the FixedPage's Width and Height; 0 when unknown
    double height = 0;
    std::string refusal; // why it is not rendered; empty when it is
};

} // namespace xps2img
