#pragma once

// The content types a package declares for its parts in [Content_Types].xml:
// by part name (Override), else by extension (Default).

#include <mupdf/fitz.h>

#include <map>
#include <string>

namespace xps2img {

class ContentTypes {
public:
    // Takes the Default and Override elements of [Content_Types].xml's
    // markup; markup that does not parse declares none.
    void read(fz_context* ctx, const std::string& markup);
    // The part's content type, in lower case; empty when none is declared.
    std::string of(const std::string& name) const;

private:
    std::map<std::string, std::string> m_defaults;  // extension → content type
    std::map<std::string, std::string> m_overrides; // part key → content type
};

} // namespace xps2img
