// Our own reading of an XPS package: the zip read once, pieces joined, content
// types, bounded inflation, the parts the passes replace and what they say,
// and the corrected copy MuPDF gets from memory when a pass changed something
// (Package.h).
#include "package/Package.h"

#include "base/MuPdf.h"
#include "package/PartNames.h"
#include "package/ZipFrames.h"
#include "package/ZipIndex.h"
#include "package/ZipWriter.h"

#include <algorithm>

namespace xps2img {

// Indexes a zip's entries under lower-cased part names and answers reads and questions about parts
// from that index. The constructor builds it once, gathering numbered pieces into one part. Passes
// then read parts, hand back changed data through replace, and record notes, refusals and page
// uses under the key partKey makes of a name. readPart and readHead look for replaced data before
// they turn to the zip, and corrected writes a new zip from both. A PartReader opens the same file
// again for reading on another context.
Package::Package(fz_context* ctx, const std::string& path, PackageLimits limits)
    : m_ctx(ctx)
    , m_limits(limits)
    , m_path(path)
{
    Caught failure;
    m_archive = openZipArchive(ctx, path.c_str(), &failure);
    if (!m_archive)
        throw PackageError(std::string("cannot open the document as an XPS package: ") +
                           failure.text);
    // Pieces are gathered under their part's name, in the order of their numbers.
    std::map<std::string, std::vector<std::pair<long, std::string>>> pieces;
    const int count = countEntries(ctx, m_archive);
    for (int i = 0; i < count; ++i) {
        const char* raw = entryName(ctx, m_archive, i);
        // An entry without a name is no part: no part name can reach it.
        if (!raw || !*raw)
            continue;
        const std::string entry = raw;
        Piece piece;
        if (parsePiece(entry, piece)) {
            const std::string key = asciiLower(piece.part);
            // The name is listed at the first piece only, so m_names holds one name per part in
            // zip order and corrected writes no part twice.
            if (!pieces.count(key) && !m_entries.count(key))
                m_names.push_back(piece.part);
            pieces[key].emplace_back(piece.index, entry);
            continue;
        }
        const std::string key = asciiLower(entry);
        if (m_entries.count(key) || pieces.count(key))
            continue; // MuPDF finds the first of two names that differ in case only
        m_entries[key].pieces.push_back(entry);
        m_names.push_back(entry);
    }
    for (auto& [key, list] : pieces) {
        if (m_entries.count(key))
            continue; // a whole part of that name wins over pieces, as in MuPDF
        // Pairs compare by number first, so pieces met as 10, 0, 2 are joined as 0, 2, 10;
        // comparing entry names as text would put 10 before 2.
        std::sort(list.begin(), list.end());
        Entry& entry = m_entries[key];
        for (const auto& item : list)
            entry.pieces.push_back(item.second);
    }

    // Must come after the loops: it finds and reads its own part through m_entries.
    readContentTypes();
}

// [Content_Types].xml, read only as far as the content types go: MuPDF never
// reads it, so one that is huge or damaged leaves them to the extensions.
void Package::readContentTypes()
{
    static constexpr size_t kContentTypesBytes = size_t{64} << 20;
    if (!has("[Content_Types].xml"))
        return;
    std::string types;
    try {
        const size_t limit = std::min(m_limits.partBytes, kContentTypesBytes);
        // The pieces share one limit: after a first piece of 10 MB, a limit of 64 MB leaves 54 MB
        // for the rest. A failure returns before m_types.read, so half a list is never parsed.
        for (const std::string& piece : m_entries[partKey("[Content_Types].xml")].pieces)
            types += readEntry(m_ctx, m_archive, piece, limit - types.size(), true);
    } catch (const PackageError&) {
        return;
    }
    m_types.read(m_ctx, types);
}

Package::~Package()
{
    fz_drop_archive(m_ctx, m_archive);
}

PartReader::PartReader(fz_context* ctx, const Package& package)
    : m_ctx(ctx)
    , m_package(package)
{
    Caught failure;
    m_archive = openZipArchive(ctx, package.m_path.c_str(), &failure);
    if (!m_archive)
        throw PackageError(std::string("cannot open the document as an XPS package: ") +
                           failure.text);
}

PartReader::~PartReader()
{
    fz_drop_archive(m_ctx, m_archive);
}

bool Package::has(const std::string& name) const
{
    return m_entries.count(partKey(name)) != 0;
}

// Reads until the stream ends or limit is reached. With whole set, one byte more than the room
// left is asked for, which tells an entry that just fits from one too large: at limit 100 with 100
// bytes read, one more byte is wanted, and getting it throws while getting none returns the data.
// Without whole, nothing is wanted at that point and the first 100 bytes are returned without
// complaint. The holder drops the stream on each way out, exceptions included.
std::string Package::readEntry(fz_context* ctx, fz_archive* archive, const std::string& entry,
                               size_t limit, bool whole) const
{
    Caught failure;
    fz_stream* stream = openEntry(ctx, archive, entry.c_str(), &failure);
    if (!stream)
        throw DamagedPart("cannot read " + entry + ": " + failure.text);
    const StreamPtr holder(ctx, stream);
    std::string data;
    unsigned char chunk[1 << 16];
    for (;;) {
        const size_t room = limit - data.size();
        const size_t wanted = std::min(sizeof chunk, whole ? room + 1 : room);
        const long got = wanted ? readSome(ctx, stream, chunk, wanted, &failure) : 0;
        if (got < 0)
            throw DamagedPart("cannot read " + entry + ": " + failure.text);
        if (got == 0)
            return data;
        if (static_cast<size_t>(got) > room)
            throw PartTooLarge("cannot read " + entry + ": it inflates to more than " +
                               std::to_string(m_limits.partBytes >> 20) + " MB");
        data.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(got));
    }
}

// Replaced data is returned in full, whatever most says; the limit applies to what is inflated
// from the zip. An unknown name gives an empty string, just as an empty part does, so has is what
// tells them apart.
std::string Package::readPart(fz_context* ctx, fz_archive* archive, const std::string& name,
                              size_t most) const
{
    most = std::min(most, m_limits.partBytes);
    const std::string key = partKey(name);
    if (auto replaced = m_replaced.find(key); replaced != m_replaced.end())
        return replaced->second;
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return {};
    std::string data;
    // The subtraction cannot wrap: readEntry throws before data could grow past most.
    for (const std::string& piece : found->second.pieces)
        data += readEntry(ctx, archive, piece, most - data.size(), true);
    return data;
}

// Adds up the sizes storedEntry reports without inflating a piece. Replaced data does not count
// here, and a piece that storedEntry does not find adds nothing.
uint64_t Package::declaredSize(const std::string& name) const
{
    const auto found = m_entries.find(partKey(name));
    if (found == m_entries.end())
        return 0;
    uint64_t size = 0;
    for (const std::string& piece : found->second.pieces) {
        StoredEntry stored;
        if (storedEntry(m_archive, piece.c_str(), stored))
            size += stored.size;
    }
    return size;
}

std::string Package::readHead(const std::string& name, size_t bytes)
{
    const std::string key = partKey(name);
    if (auto replaced = m_replaced.find(key); replaced != m_replaced.end())
        return replaced->second.substr(0, bytes);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return {};
    std::string head;
    // Cuts quietly instead of throwing: for 10 bytes from pieces of 6 and 8, the second call may
    // take 4. Once head is full, later pieces are still opened but add nothing.
    for (const std::string& piece : found->second.pieces)
        head += readEntry(m_ctx, m_archive, piece, bytes - head.size(), false);
    return head;
}

std::string Package::contentType(const std::string& name) const
{
    return m_types.of(name);
}

bool Package::isXml(const std::string& name) const
{
    const std::string type = contentType(name);
    const std::string extension = extensionOf(name);
    // The size test keeps size() - 3 from wrapping on a short or empty type. Extensions and the
    // lists from setMarkupParts still answer when no type is known, so a page with an unusual
    // extension is recognised only after that call.
    return (type.size() >= 3 && type.compare(type.size() - 3, 3, "xml") == 0) ||
           extension == "rels" || extension == "fdseq" || extension == "fdoc" ||
           extension == "fpage" || extension == "dict" || extension == "xml" || isPagePart(name) ||
           isDictionaryPart(name);
}

void Package::setMarkupParts(const std::vector<std::string>& pages,
                             const std::vector<std::string>& dictionaries)
{
    // Each call replaces the earlier lists rather than adding to them.
    m_pageKeys.clear();
    m_dictionaryKeys.clear();
    for (const std::string& page : pages)
        m_pageKeys.insert(partKey(page));
    for (const std::string& dictionary : dictionaries)
        m_dictionaryKeys.insert(partKey(dictionary));
}

bool Package::isPagePart(const std::string& name) const
{
    return m_pageKeys.count(partKey(name)) != 0;
}

void Package::addUse(const std::string& part, const std::string& page)
{
    // Repeats are kept: a page added twice for one part is listed twice.
    m_users[partKey(part)].push_back(page);
}

const std::vector<std::string>& Package::pagesUsing(const std::string& part) const
{
    // One shared empty list, so that a reference can be returned for a part without uses as well.
    static const std::vector<std::string> none;
    const auto found = m_users.find(partKey(part));
    return found == m_users.end() ? none : found->second;
}

bool Package::isDictionaryPart(const std::string& name) const
{
    return m_dictionaryKeys.count(partKey(name)) != 0;
}

void Package::replace(const std::string& name, std::string data)
{
    const std::string key = partKey(name);
    // The mark was made for the data being replaced, so markColourFree has to be called again
    // after replace if it holds for the new data.
    m_colourFree.erase(key);
    m_replaced[key] = std::move(data);
}

void Package::add(const std::string& name, std::string data)
{
    m_names.push_back(name);
    replace(name, std::move(data));
}

bool Package::isReplaced(const std::string& name) const
{
    return m_replaced.count(partKey(name)) != 0;
}

void Package::markColourFree(const std::string& name)
{
    m_colourFree.insert(partKey(name));
}

bool Package::colourFree(const std::string& name) const
{
    return m_colourFree.count(partKey(name)) != 0;
}

void Package::refusePage(const std::string& name, const std::string& reason)
{
    m_refused[partKey(name)] = {name, reason};
}

void Package::note(const std::string& name, const std::string& what)
{
    PartNotes& notes = m_notes[partKey(name)];
    // The first note fixes the spelling shown for the part, without its leading slash; later notes
    // under another spelling join the same lines.
    if (notes.name.empty())
        notes.name = !name.empty() && name[0] == '/' ? name.substr(1) : name;
    notes.lines.push_back(what);
}

const std::vector<std::string>& Package::notes(const std::string& name) const
{
    static const std::vector<std::string> none;
    const auto found = m_notes.find(partKey(name));
    return found == m_notes.end() ? none : found->second.lines;
}

// The caller owns the returned buffer and must drop it. Until release, BufferPtr holds it, so an
// exception on the way frees it.
fz_buffer* Package::corrected(fz_context* ctx)
{
    Caught failure;
    BufferPtr buffer(ctx, newBuffer(ctx, 1 << 16, &failure));
    if (!buffer)
        throw PackageError(std::string("cannot mend the package: ") + failure.text);
    const StreamPtr file(ctx, openFile(ctx, m_path.c_str(), &failure));
    if (!file)
        throw PackageError(std::string("cannot mend the package: ") + failure.text);
    ZipWriter zip(ctx, buffer.get());
    for (const std::string& name : m_names) {
        const auto found = m_entries.find(partKey(name));
        if (m_replaced.count(partKey(name)) || found == m_entries.end()) {
            // A replaced part becomes a single entry under its part name, even if it came in
            // pieces, since its data is already joined.
            zip.addStored(name, read(name));
            continue;
        }
        for (const std::string& piece : found->second.pieces) {
            StoredEntry place;
            // Copying from the file spares inflating the piece; only when its place is not found
            // or the copy is declined is it read and stored anew.
            if (storedEntry(m_archive, piece.c_str(), place) &&
                zip.addCopied(piece, file.get(), place))
                continue;
            try {
                zip.addStored(piece, readEntry(m_ctx, m_archive, piece, m_limits.partBytes, true));
            } catch (const DamagedPart&) {
                // left out: MuPDF fails the pages that need it, as with the file
            }
        }
    }
    zip.finish();
    return buffer.release();
}

} // namespace xps2img
