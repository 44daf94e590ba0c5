/*
 * Builds an in-memory copy of an XPS package in which JPEG XR images have become PNG and profile
 * colours in markup have become sRGB. The constructor does it all in order: it lists the zip's
 * entries and joins pieces into parts, corrects the parts that need it, files each problem under
 * the pages concerned, and writes a new stored zip. When nothing was corrected, no copy is made,
 * though warnings may still be there. Failed MuPDF calls come back as null, zero or false, so that
 * no MuPDF exception jumps over the C++ objects of the code that calls them.
 */
#include "CorrectedPackage.h"

#include "ContextColor.h"
#include "JxrImage.h"
#include "PackageParts.h"
#include "PageSizes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

#include <zlib.h>

namespace xps2img {

namespace {

// ---------------------------------------------------------------------------
// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp).

fz_archive* openArchive(fz_context* ctx, const char* path)
{
    fz_archive* archive = nullptr;
    // fz_try is built on setjmp, so a local that changes inside it has no reliable value after a
    // jump unless fz_var marks it. The wrappers below do the same.
    fz_var(archive);
    fz_try(ctx)
    {
        archive = fz_open_zip_archive(ctx, path);
    }
    fz_catch(ctx)
    {
        archive = nullptr;
    }
    return archive;
}

int countEntries(fz_context* ctx, fz_archive* archive)
{
    int count = 0;
    fz_var(count);
    fz_try(ctx)
    {
        count = fz_count_archive_entries(ctx, archive);
    }
    fz_catch(ctx)
    {
        count = 0;
    }
    return count;
}

// Null for an entry that cannot be listed. The caller copies the name into a string of its own at
// once.
const char* entryName(fz_context* ctx, fz_archive* archive, int index)
{
    const char* name = nullptr;
    fz_var(name);
    fz_try(ctx)
    {
        name = fz_list_archive_entry(ctx, archive, index);
    }
    fz_catch(ctx)
    {
        name = nullptr;
    }
    return name;
}

// The bytes of a list of entries joined, or false when they cannot be read.
bool readJoined(fz_context* ctx, fz_archive* archive, const std::vector<std::string>& entries,
                fz_buffer** out)
{
    fz_buffer* buffer = nullptr;
    fz_var(buffer);
    fz_try(ctx)
    {
        buffer = readEntries(ctx, archive, entries);
    }
    fz_catch(ctx)
    {
        buffer = nullptr;
    }
    *out = buffer;
    return buffer != nullptr;
}

// Returns how many bytes were put in out, 0 on failure; only that many may be looked at.
size_t readHead(fz_context* ctx, fz_archive* archive, const std::vector<std::string>& entries,
                unsigned char* out, size_t capacity)
{
    size_t size = 0;
    fz_var(size);
    fz_try(ctx)
    {
        size = readEntriesHead(ctx, archive, entries, out, capacity);
    }
    fz_catch(ctx)
    {
        size = 0;
    }
    return size;
}

// The buffer has its own copy of the bytes, so the string may go away afterwards. Null when MuPDF
// cannot make it.
fz_buffer* copyToBuffer(fz_context* ctx, const std::string& bytes)
{
    fz_buffer* buffer = nullptr;
    fz_var(buffer);
    fz_try(ctx)
    {
        buffer = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    fz_catch(ctx)
    {
        buffer = nullptr;
    }
    return buffer;
}

// The storage still belongs to the buffer, hence the copy. The length is passed along, so zero
// bytes inside binary parts are kept.
std::string bytesOf(fz_context* ctx, fz_buffer* buffer)
{
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, buffer, &data);
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A whole part read from the archive, dropped with this.
struct Part {
    fz_context* ctx;
    fz_buffer* buffer = nullptr;
    // fz_drop_buffer accepts null, so a Part whose read failed needs no special case.
    ~Part() { fz_drop_buffer(ctx, buffer); }
};

// partEntries gives the entries that make up the part, so a part split into pieces comes back
// whole. nullopt means that there is no such part or that it cannot be read.
std::optional<std::string> readPart(fz_context* ctx, fz_archive* archive, const std::string& name)
{
    const std::vector<std::string> entries = partEntries(ctx, archive, name);
    Part part{ctx};
    if (entries.empty() || !readJoined(ctx, archive, entries, &part.buffer))
        return std::nullopt;
    return bytesOf(ctx, part.buffer);
}

// ---------------------------------------------------------------------------
// The package's parts.

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Lower case and without the dot: "Pages/1.FPAGE" gives "fpage". A dot in a directory name does
// not count, so "a.b/c" gives an empty string.
std::string extensionOf(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? std::string()
               : lower(name.substr(dot + 1));
}

// "a/b.fpage/[3].last.piece" → "a/b.fpage"; other names unchanged.
std::string partOfEntry(const std::string& entry, bool* isPiece)
{
    const size_t slash = entry.find_last_of('/');
    *isPiece = false;
    if (slash == std::string::npos)
        return entry;
    const std::string last = entry.substr(slash + 1);
    if (last.size() > 2 && last[0] == '[' &&
        (last.ends_with("].piece") || last.ends_with("].last.piece"))) {
        *isPiece = true;
        return entry.substr(0, slash);
    }
    return entry;
}

// The content types that [Content_Types].xml declares, by lower-case
// extension and by lower-case part name; only the attribute values matter.
struct ContentTypes {
    std::map<std::string, std::string> byExtension;
    std::map<std::string, std::string> byPart;

    // A declaration for the part itself wins over the one for its extension. Types were put in
    // lower case when read, so callers search them for lower-case words. Empty when nothing is
    // declared.
    std::string of(const std::string& part) const
    {
        if (auto it = byPart.find(lower(part)); it != byPart.end())
            return it->second;
        if (auto it = byExtension.find(extensionOf(part)); it != byExtension.end())
            return it->second;
        return {};
    }
};

std::string attributeValue(const std::string& tag, const char* name)
{
    const std::string key = std::string(name) + "=";
    for (size_t at = tag.find(key); at != std::string::npos; at = tag.find(key, at + 1)) {
        // The name must follow white space, or the end of a longer attribute name would match as
        // well.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(tag[at - 1])))
            continue;
        const size_t open = at + key.size();
        if (open >= tag.size() || (tag[open] != '"' && tag[open] != '\''))
            continue;
        const size_t close = tag.find(tag[open], open + 1);
        if (close == std::string::npos)
            return {};
        return tag.substr(open + 1, close - open - 1);
    }
    return {};
}

ContentTypes readContentTypes(const std::string& xml)
{
    ContentTypes types;
    for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const size_t end = xml.find('>', at);
        if (end == std::string::npos)
            break;
        const std::string tag = xml.substr(at, end - at);
        const std::string type = lower(attributeValue(tag, "ContentType"));
        // Closing tags, the root element and the XML declaration have no ContentType and drop out
        // here.
        if (type.empty())
            continue;
        if (tag.compare(0, 8, "<Default") == 0)
            types.byExtension[lower(attributeValue(tag, "Extension"))] = type;
        else if (tag.compare(0, 9, "<Override") == 0) {
            std::string part = attributeValue(tag, "PartName");
            // Part names are declared with a leading slash and zip entries have none:
            // "/Documents/1/Pages/1.fpage" is kept as "documents/1/pages/1.fpage", the form in
            // which of() looks it up.
            if (!part.empty() && part[0] == '/')
                part.erase(0, 1);
            types.byPart[lower(part)] = type;
        }
    }
    return types;
}

// The extension settles the usual cases; the declared type catches pages and dictionaries stored
// under other names.
bool isMarkup(const std::string& part, const ContentTypes& types)
{
    const std::string extension = extensionOf(part);
    if (extension == "fpage" || extension == "dict" || extension == "xaml")
        return true;
    const std::string type = types.of(part);
    return type.find("fixedpage") != std::string::npos ||
           type.find("resourcedictionary") != std::string::npos;
}

bool isProfile(const std::string& part, const ContentTypes& types)
{
    const std::string extension = extensionOf(part);
    return extension == "icc" || extension == "icm" ||
           types.of(part).find("iccprofile") != std::string::npos;
}

// Parts never images: no need to look at their first bytes.
bool isNeverImage(const std::string& part)
{
    // Extensions in lower case, as extensionOf returns them. An image with one of these is still
    // taken for JPEG XR if its content type says so, since the constructor asks that first.
    static const std::set<std::string> kKnown = {
        "fpage",  "fdoc", "fdseq", "rels", "xml",  "dict", "xaml", "odttf", "ttf",   "otf",
        "ttc",    "png",  "jpg",   "jpeg", "tif",  "tiff", "icc",  "icm",   "psdsf", "psf",
        "struct", "frag", "jpe",   "jfif", "obfx", "sig",  "cer",  "lnk"};
    return kKnown.count(extensionOf(part)) > 0;
}

// ---------------------------------------------------------------------------
// The corrected copy: a stored zip.

void put16(std::string& out, std::uint32_t value)
{
    // Zip numbers are little-endian, low byte first. Through put32, 0x04034b50 comes out as 50 4B
    // 03 04, the "PK" mark of a local header.
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Appends one stored entry's local header and data; its central record goes
// to directory.
void addEntry(std::string& out, std::string& directory, const std::string& name,
              const std::string& data)
{
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the header is appended, because the central record must point at the start of
    // the local header.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // Both headers share these fields in this order; the central one has a few more in between.
    // One function writes both, so that sizes and checksum cannot differ.
    auto header = [&](std::string& to, bool central) {
        put32(to, central ? 0x02014b50 : 0x04034b50);
        if (central)
            put16(to, 20); // version made by
        put16(to, 20);     // version needed
        put16(to, 0x0800); // names are UTF-8
        put16(to, 0);      // stored
        put16(to, 0);      // time
        // The day is in the low five bits, the month in the next four, and the year counts from
        // 1980: 1 << 5 plus 1 is 0x21.
        put16(to, 0x21);   // date: 1980-01-01
        put32(to, crc);
        // Compressed and plain size are the same for stored data.
        put32(to, static_cast<std::uint32_t>(data.size()));
        put32(to, static_cast<std::uint32_t>(data.size()));
        put16(to, static_cast<std::uint32_t>(name.size()));
        put16(to, 0); // extra
        if (central) {
            put16(to, 0); // comment
            put16(to, 0); // disk
            put16(to, 0); // internal attributes
            put32(to, 0); // external attributes
            put32(to, offset);
        }
        to += name;
    };
    header(out, false);
    out += data;
    header(directory, true);
}

void finishZip(std::string& out, const std::string& directory, size_t count)
{
    // Must be read before the directory is appended: the end record gives the place where the
    // directory starts.
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Written twice: the entries on this disk, then the entries in all, which are equal in a zip
    // of one disk.
    put16(out, static_cast<std::uint32_t>(count));
    put16(out, static_cast<std::uint32_t>(count));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
}

// What a plain zip (no zip64) can hold.
constexpr size_t kMaxZipBytes = size_t{0xFFFFFFFF} - (size_t{64} << 20);
// The end record counts entries in 16 bits, so 65535 is the most it can say.
constexpr size_t kMaxZipEntries = 0xFFFF;

std::string fileName(const std::string& part)
{
    const size_t slash = part.find_last_of('/');
    return slash == std::string::npos ? part : part.substr(slash + 1);
}

// With the leading slash that ContextColors::rewrite expects of its base:
// "Documents/1/Pages/1.fpage" gives "/Documents/1/Pages", and a part at the top gives "/".
std::string directoryOf(const std::string& part)
{
    const size_t slash = part.find_last_of('/');
    return "/" + (slash == std::string::npos ? std::string() : part.substr(0, slash));
}

} // namespace

// A package that cannot be opened is not reported from here: the object is then left with neither
// a copy nor warnings.
CorrectedPackage::CorrectedPackage(fz_context* ctx, const char* path)
    : m_ctx(ctx)
{
    fz_archive* archive = openArchive(ctx, path);
    if (!archive)
        return;
    // Drops the archive on every way out, the early returns included. It is declared before the
    // colour converter, whose reader uses the archive, and so outlives it.
    struct ArchiveHolder {
        fz_context* ctx;
        fz_archive* archive;
        ~ArchiveHolder() { fz_drop_archive(ctx, archive); }
    } holder{ctx, archive};

    // The entries, and the parts they make up (a pieced part once).
    std::vector<std::string> entries;
    // Parts stay in the order in which their first entry appears; the set only keeps the later
    // pieces of a part from listing it again.
    std::vector<std::string> parts;
    std::set<std::string> seen;
    const int count = countEntries(ctx, archive);
    for (int i = 0; i < count; ++i) {
        const char* name = entryName(ctx, archive, i);
        if (!name)
            continue;
        entries.emplace_back(name);
        bool piece = false;
        const std::string part = partOfEntry(entries.back(), &piece);
        if (seen.insert(part).second)
            parts.push_back(part);
    }
    const std::optional<std::string> typesXml = readPart(ctx, archive, "[Content_Types].xml");
    const ContentTypes types = typesXml ? readContentTypes(*typesXml) : ContentTypes{};
    // Without a profile in the package no colour could be converted, so the markup need not be
    // read at all.
    const bool hasProfiles = std::any_of(
        parts.begin(), parts.end(), [&types](const auto& part) { return isProfile(part, types); });

    // The corrected parts, by part name, and what went wrong, by part name.
    std::map<std::string, std::string> corrected;
    std::vector<std::pair<std::string, std::string>> problems;
    ContextColors colors([&](const std::string& name) { return readPart(ctx, archive, name); });
    for (const std::string& part : parts) {
        const std::string type = types.of(part);
        bool jxr = isJxrName(part) || isJxrContentType(type);
        // Reading first bytes costs an archive access for each part, so it is left to parts that
        // neither name nor type has settled.
        if (!jxr && !isNeverImage(part)) {
            unsigned char head[4] = {};
            const size_t size = readHead(ctx, archive, partEntries(ctx, archive, part), head, 4);
            jxr = looksLikeJxr(std::string_view(reinterpret_cast<const char*>(head), size));
        }
        if (jxr) {
            const std::optional<std::string> bytes = readPart(ctx, archive, part);
            std::string png;
            std::string message;
            // The PNG keeps the part's own name, so the markup that refers to it needs no change.
            // The message is tested apart from the result: a decode that succeeds and still leaves
            // a message gives both an image and a warning.
            if (bytes && jxrToPng(*bytes, png, message))
                corrected[part] = std::move(png);
            if (!message.empty() || !bytes)
                problems.emplace_back(part, "cannot decode the JPEG XR image /" + part + ": " +
                                                (bytes ? message : "it cannot be read"));
            continue;
        }
        if (hasProfiles && isMarkup(part, types)) {
            const std::optional<std::string> markup = readPart(ctx, archive, part);
            if (!markup || !ContextColors::mentioned(*markup))
                continue;
            std::vector<std::string> warnings;
            if (std::optional<std::string> rewritten =
                    colors.rewrite(*markup, directoryOf(part), warnings))
                corrected[part] = std::move(*rewritten);
            // Outside the test above, because a rewrite that changed nothing can still have
            // warnings.
            for (std::string& warning : warnings)
                problems.emplace_back(part, std::move(warning));
        }
    }

    // Each problem goes to the pages that use the part: a page itself, or the
    // pages whose markup names the part's file.
    if (!problems.empty()) {
        // In page order, so that index p stands for page p + 1.
        const std::vector<std::string> pages = readPageParts(ctx, archive);
        std::map<std::string, std::vector<int>> users;
        for (const auto& [part, warning] : problems) {
            // A part can have several problems, and finding its users may mean reading every page,
            // so it is done once.
            if (users.count(part))
                continue;
            // This creates the list even if no page is found, so the test above also skips a part
            // that no page uses.
            std::vector<int>& numbers = users[part];
            for (size_t p = 0; p < pages.size(); ++p) {
                if (pages[p] == part) {
                    numbers.push_back(static_cast<int>(p) + 1);
                    continue;
                }
                const std::optional<std::string> markup = readPart(ctx, archive, pages[p]);
                // Only the file name is searched for, since markup may write the path in relative
                // or absolute form: "../Resources/a.jxr" and "/Resources/a.jxr" both contain
                // "a.jxr".
                if (markup && markup->find(fileName(part)) != std::string::npos)
                    numbers.push_back(static_cast<int>(p) + 1);
            }
        }
        for (const auto& [part, warning] : problems) {
            const std::vector<int>& numbers = users[part];
            // Key 0 holds what belongs to no particular page; page numbers start at 1.
            if (numbers.empty())
                m_warnings[0].push_back(warning);
            for (int number : numbers)
                m_warnings[number].push_back(warning);
        }
    }
    if (corrected.empty())
        return;

    // The copy: every entry as it is, but a corrected part whole in place of
    // its entry or its pieces.
    std::string zip;
    // Central records are gathered apart because they must follow the data of all entries.
    std::string directory;
    // Counts what is really in the copy: merged pieces and unreadable entries make it smaller than
    // the list of entries.
    size_t written = 0;
    std::set<std::string> done;
    for (const std::string& entry : entries) {
        bool piece = false;
        const std::string part = partOfEntry(entry, &piece);
        const auto fix = corrected.find(part);
        if (fix != corrected.end()) {
            // The first entry of a corrected part brings the whole part and its other pieces are
            // left out: "a.fpage/[0].piece" and "a.fpage/[1].last.piece" become the single entry
            // "a.fpage".
            if (!done.insert(part).second)
                continue;
            addEntry(zip, directory, part, fix->second);
        } else {
            std::optional<std::string> data;
            Part raw{ctx};
            if (readJoined(ctx, archive, {entry}, &raw.buffer))
                data = bytesOf(ctx, raw.buffer);
            if (!data)
                continue; // a damaged entry: MuPDF would not read it either
            // Under the entry's own name, not the part's, so an uncorrected part in pieces stays
            // in pieces.
            addEntry(zip, directory, entry, *data);
        }
        ++written;
        // Tested after each entry, before offsets and counts go into an end record. Returning
        // drops the unfinished zip, while the page warnings filed above remain.
        if (zip.size() + directory.size() > kMaxZipBytes || written > kMaxZipEntries) {
            m_warnings[0].push_back("the package is too big to correct in memory; its JPEG XR "
                                    "images and profile colours are drawn as MuPDF draws them");
            return;
        }
    }
    finishZip(zip, directory, written);
    m_bytes = copyToBuffer(ctx, zip);
}

// The context is used here once more, so it must outlive this object.
CorrectedPackage::~CorrectedPackage()
{
    fz_drop_buffer(m_ctx, m_bytes);
}

} // namespace xps2img
