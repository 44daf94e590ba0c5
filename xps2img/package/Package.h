#pragma once

// The XPS package as our own code reads it.

#include "package/ContentTypes.h"
#include "package/PackageErrors.h"

#include <mupdf/fitz.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace xps2img {

struct PackageLimits {
    size_t partBytes = size_t{512} << 20; // inflated size of one part read here
    // Deepest recursion accepted where MuPDF recurses (recursionDepth): it walks
    // metadata and page markup recursively, and overflows an 8 MB stack at
    // about 7,400 levels; real documents stay below 100.
    int nesting = 1000;
    // Markup held as a tree takes about ten times its size: a page or a
    // dictionary larger than this is left to MuPDF unmended (its own budget
    // bounds it, and the supervisor's time a loop), its size read from its
    // start tag. Real pages stay below a few megabytes.
    size_t markupBytes = size_t{32} << 20;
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
    // PartTooLarge when the part is over the limit, DamagedPart when it
    // cannot be inflated.
    std::string read(const std::string& name) { return read(name, m_limits.partBytes); }
    // The same, with PartTooLarge over most bytes (at most the limit's).
    std::string read(const std::string& name, size_t most)
    {
        return readPart(m_ctx, m_archive, name, most);
    }
    // The size a part inflates to as the zip's directory gives it (for a
    // pieced part, the sum of its pieces'), unchecked: 0 when not known.
    uint64_t declaredSize(const std::string& name) const;
    // Up to bytes bytes from the start of a part, without inflating the rest.
    // Throws DamagedPart.
    std::string readHead(const std::string& name, size_t bytes);
    fz_context* context() const { return m_ctx; }
    // Its content type from [Content_Types].xml (overrides, then extensions),
    // in lower case; empty when none is given.
    std::string contentType(const std::string& name) const;
    // Whether the part is markup MuPDF parses as XML.
    bool isXml(const std::string& name) const;

    // The pages and the resource dictionaries they name, as the check found
    // them by their references (whatever their names say).
    void setMarkupParts(const std::vector<std::string>& pages,
                        const std::vector<std::string>& dictionaries);
    bool isPagePart(const std::string& name) const;
    bool isDictionaryPart(const std::string& name) const;
    // The pages whose markup names a part, directly or through the remote
    // dictionaries they name, in page order; found by the same check.
    void addUse(const std::string& part, const std::string& page);
    const std::vector<std::string>& pagesUsing(const std::string& part) const;

    void replace(const std::string& name, std::string data);
    // A part the package did not have, after the others.
    void add(const std::string& name, std::string data);
    bool isReplaced(const std::string& name) const;
    bool changed() const { return !m_replaced.empty(); }

    // Markup the check read and found without a colour that the drawing
    // passes correct (ContextColors::mentioned), so that they need not
    // inflate it again; forgotten when the part is replaced.
    void markColourFree(const std::string& name);
    bool colourFree(const std::string& name) const;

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

    // The package as it is now, as a zip in a MuPDF buffer, owned by the
    // caller: replaced parts stored, every other entry copied as the file
    // stores it, without inflating it. Throws PackageError.
    fz_buffer* corrected(fz_context* ctx);

    const PackageLimits& limits() const { return m_limits; }

private:
    friend class PartReader;
    struct Entry {
        std::vector<std::string> pieces; // zip entry names, in order; one when not pieced
    };
    // A part's bytes through archive, a reader of this package's zip on ctx.
    std::string readPart(fz_context* ctx, fz_archive* archive, const std::string& name,
                         size_t most) const;
    // Up to limit bytes of one zip entry; with whole, PartTooLarge when it has more.
    std::string readEntry(fz_context* ctx, fz_archive* archive, const std::string& entry,
                          size_t limit, bool whole) const;
    void readContentTypes();

    fz_context* m_ctx;
    fz_archive* m_archive = nullptr;
    PackageLimits m_limits;
    std::string m_path;
    std::vector<std::string> m_names;
    std::map<std::string, Entry> m_entries; // by lower-case name
    ContentTypes m_types;
    std::map<std::string, std::string> m_replaced;
    std::set<std::string> m_colourFree;       // by part key
    std::map<std::string, PartNotes> m_notes; // by lower-case name
    std::map<std::string, std::pair<std::string, std::string>> m_refused;
    std::set<std::string> m_pageKeys;
    std::set<std::string> m_dictionaryKeys;
    std::map<std::string, std::vector<std::string>> m_users; // by part key
};

// Reads a package's parts on another thread, on a context of its own: a
// reader of the zip of its own (MuPDF's is not shared), the package's
// directory and replaced parts shared. The package must not change meanwhile.
class PartReader {
public:
    // Throws PackageError.
    PartReader(fz_context* ctx, const Package& package);
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    // As Package::read.
    std::string read(const std::string& name, size_t most) const
    {
        return m_package.readPart(m_ctx, m_archive, name, most);
    }

private:
    fz_context* m_ctx;
    const Package& m_package;
    fz_archive* m_archive;
};

} // namespace xps2img
