#pragma once

#include <mupdf/fitz.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace xps2img {

// The package cannot be read, or is refused before MuPDF walks it (exit code 3).
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A part whose bytes cannot be inflated (a damaged entry). MuPDF meets the
// same damage only when a page needs the part, and fails that page alone.
class DamagedPart : public PackageError {
public:
    using PackageError::PackageError;
};

struct PackageLimits {
    size_t partBytes = size_t{512} << 20;   // inflated size of one part read here
    size_t totalBytes = size_t{2048} << 20; // of all parts read here, together
    // Deepest element nesting accepted in any XML part. MuPDF walks metadata
    // and page markup recursively, and overflows an 8 MB stack at about 7,400
    // levels; real documents stay below 100.
    int nesting = 1000;
};

// What was mended in one part, under the part's name as the package spells it
// (without the leading '/').
struct PartNotes {
    std::string name;
    std::vector<std::string> lines;
};

// The XPS zip as our own code sees it, read once: parts by name, with pieced
// parts ("a.fpage/[0].piece" … "[n].last.piece") joined, and their content
// types. Passes may replace parts; only then is MuPDF handed a corrected copy
// (corrected()), otherwise it opens the file itself as before.
class Package {
public:
    // Reads the zip's directory and [Content_Types].xml. Throws PackageError.
    Package(fz_context* ctx, const std::string& path, PackageLimits limits = {});
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Part names as zip entry names (no leading '/'), pieces joined, in zip order.
    const std::vector<std::string>& partNames() const { return m_names; }
    bool has(const std::string& name) const;
    // A part's bytes: the replaced ones when a pass replaced it. Throws
    // PackageError when the part is over the limits, DamagedPart when it
    // cannot be inflated.
    std::string read(const std::string& name);
    // The same on another thread: ctx a clone of the package's context and
    // archive one that openArchive gave it.
    std::string read(const std::string& name, fz_context* ctx, fz_archive* archive);
    // The package's zip once more, for another thread; nullptr when it cannot
    // be opened. The caller drops it.
    fz_archive* openArchive(fz_context* ctx) const;
    fz_context* context() const { return m_ctx; }
    fz_archive* archive() const { return m_archive; }
    // Its content type from [Content_Types].xml (overrides, then extensions),
    // in lower case; empty when none is given.
    std::string contentType(const std::string& name) const;
    // Whether the part is markup MuPDF parses as XML.
    bool isXml(const std::string& name) const;

    // These three may be called from several threads at once.
    void replace(const std::string& name, std::string data);
    bool changed() const { return !m_replaced.empty(); }

    // What the passes mended, per part, for the messages of its page.
    void note(const std::string& name, const std::string& what);
    // The page is not to be rendered: reason says why. Its markup is replaced
    // by an empty page, so MuPDF never walks it.
    void refusePage(const std::string& name, const std::string& reason);
    // By lower-case name: the name and the reason.
    const std::map<std::string, std::pair<std::string, std::string>>& refusedPages() const
    {
        return m_refused;
    }
    const std::vector<std::string>& notes(const std::string& name) const;
    const std::map<std::string, PartNotes>& allNotes() const { return m_notes; }

    // The package as it is now, as an uncompressed zip in a MuPDF buffer,
    // owned by the caller. Throws PackageError.
    fz_buffer* corrected(fz_context* ctx);

    const PackageLimits& limits() const { return m_limits; }

private:
    struct Entry {
        std::vector<std::string> pieces; // zip entry names, in order; one when not pieced
    };
    std::string readEntry(fz_context* ctx, fz_archive* archive, const std::string& entry,
                          size_t& budget);

    fz_context* m_ctx;
    fz_archive* m_archive = nullptr;
    PackageLimits m_limits;
    std::string m_path;
    std::atomic<size_t> m_readBytes{0};
    std::mutex m_lock; // of the maps passes change
    std::vector<std::string> m_names;
    std::map<std::string, Entry> m_entries;        // by lower-case name
    std::map<std::string, std::string> m_defaults; // extension → content type
    std::map<std::string, std::string> m_overrides;
    std::map<std::string, std::string> m_replaced;
    std::map<std::string, PartNotes> m_notes; // by lower-case name
    std::map<std::string, std::pair<std::string, std::string>> m_refused;
};

// What every document reader opens: the file itself when nothing needed
// mending (as fast as before), else the mended copy from memory, shared by the
// readers read-only.
class DocumentSource {
public:
    // Reads and guards the package (guardPackage). Throws PackageError.
    DocumentSource(fz_context* ctx, const std::string& path, PackageLimits limits = {});
    ~DocumentSource();
    DocumentSource(const DocumentSource&) = delete;
    DocumentSource& operator=(const DocumentSource&) = delete;

    // The mended package for openXps (MuPdf.h), or nullptr for the file itself.
    fz_buffer* mended() const { return m_buffer; }
    // What was mended in a part, one line per kind of repair, and what could
    // not be corrected for drawing (DrawPasses.h).
    const std::vector<std::string>& notes(const std::string& part) const;
    // Every part that was mended, and how, by lower-case name.
    const std::map<std::string, PartNotes>& allNotes() const { return m_notes; }
    // Why the page in part is not to be rendered; nullptr when it is.
    const std::string* refusal(const std::string& part) const;
    bool refusesPages() const { return !m_refused.empty(); }
    // "PART: reason" of the first page refused.
    std::string refusedText() const;

private:
    fz_context* m_ctx;
    fz_buffer* m_buffer = nullptr;
    std::map<std::string, PartNotes> m_notes;
    std::map<std::string, std::pair<std::string, std::string>> m_refused;
};

// A part's name as the notes and refusals know it: without the leading '/',
// in lower case (MuPDF finds zip entries whatever their case).
std::string partKey(const std::string& name);

// Throws PackageError when the XML in data nests deeper than limit elements.
// Counts start and end tags without recursion, whatever the encoding
// (UTF-8, or UTF-16 with its byte order mark).
void checkNesting(const std::string& data, int limit, const std::string& partName);

// Reads the package, refuses what MuPDF would crash on (the whole package, or
// a page whose markup alone is at fault) and mends the markup it would loop on
// or exhaust memory with (Mend.h). Throws PackageError.
void guardPackage(Package& package);

} // namespace xps2img
