#pragma once

#include <mupdf/fitz.h>

#include <map>
#include <string>
#include <vector>

namespace xps2img {

// The package MuPDF opens. Most packages are opened as they are; one with
// parts that Debian's MuPDF 1.21 draws wrongly or not at all (JPEG XR images,
// colours through an ICC profile) is handed to it as a corrected copy in
// memory, with only those parts changed.
class CorrectedPackage {
public:
    // Reads the package at path once and corrects what needs it. Never
    // throws for a damaged package: MuPDF's own opening reports that.
    CorrectedPackage(fz_context* ctx, const char* path);
    ~CorrectedPackage();
    CorrectedPackage(const CorrectedPackage&) = delete;
    CorrectedPackage& operator=(const CorrectedPackage&) = delete;

    // The corrected copy, or nullptr when the file itself is to be opened.
    fz_buffer* bytes() const { return m_bytes; }
    // What could not be corrected, by page number (from 1): said when the
    // page is drawn. Warnings that no page can be found for are under 0.
    const std::map<int, std::vector<std::string>>& warnings() const { return m_warnings; }

private:
    fz_context* m_ctx;
    fz_buffer* m_bytes = nullptr;
    std::map<int, std::vector<std::string>> m_warnings;
};

} // namespace xps2img
