// Our own reading of an XPS package, the first of the guards around MuPDF:
// the zip read once (pieces joined, content types, bounded inflation), the
// corrected copy MuPDF gets from memory when a pass changed something, and the
// guard that checks nesting and mends markup before MuPDF walks any part.
// Long because these three share the package's parts and its MuPDF frames;
// apart, each would have to hand the others its archive and its entries.
#include "Package.h"

#include "DrawPasses.h"

#include "Mend.h"
#include "MuPdf.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include <pugixml.hpp>

namespace xps2img {

namespace {

// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp); the
// message comes back in a Caught (MuPdf.h).

// Through fz_open_zip_archive_with_stream, so that the archive gets our index
// of its directory (ZipIndex.h): each part is looked up by name.
fz_archive* openZip(fz_context* ctx, const char* path, Caught* failure)
{
    fz_stream* stream = nullptr;
    fz_archive* archive = nullptr;
    fz_var(stream);
    fz_var(archive);
    fz_try(ctx)
    {
        stream = fz_open_file(ctx, path);
        archive = fz_open_zip_archive_with_stream(ctx, stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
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

fz_stream* openEntry(fz_context* ctx, fz_archive* archive, const char* name, Caught* failure)
{
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
    {
        stream = fz_open_archive_entry(ctx, archive, name);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        stream = nullptr;
    }
    return stream;
}

// Returns the bytes read, 0 at the end, or -1 on an error.
long readSome(fz_context* ctx, fz_stream* stream, unsigned char* out, size_t capacity,
              Caught* failure)
{
    long got = -1;
    fz_var(got);
    fz_try(ctx)
    {
        got = static_cast<long>(fz_read(ctx, stream, out, capacity));
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        got = -1;
    }
    return got;
}

fz_buffer* newBuffer(fz_context* ctx, size_t capacity, Caught* failure)
{
    fz_buffer* buffer = nullptr;
    fz_var(buffer);
    fz_try(ctx)
    {
        buffer = fz_new_buffer(ctx, capacity);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        buffer = nullptr;
    }
    return buffer;
}

struct ZipOut {
    fz_output* out = nullptr;
    fz_zip_writer* zip = nullptr;
};

bool zipStart(fz_context* ctx, ZipOut* zip, fz_buffer* into, Caught* failure)
{
    bool ok = true;
    fz_try(ctx)
    {
        zip->out = fz_new_output_with_buffer(ctx, into);
        zip->zip = fz_new_zip_writer_with_output(ctx, zip->out);
        zip->out = nullptr; // the writer owns it now
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        ok = false;
    }
    return ok;
}

// Adds one stored entry; the bytes are copied into a MuPDF buffer first.
bool zipAdd(fz_context* ctx, ZipOut* zip, const char* name, const char* data, size_t size,
            Caught* failure)
{
    fz_buffer* buffer = nullptr;
    bool ok = true;
    fz_var(buffer);
    fz_try(ctx)
    {
        buffer =
            fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size);
        fz_write_zip_entry(ctx, zip->zip, name, buffer, 0);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        ok = false;
    }
    return ok;
}

bool zipClose(fz_context* ctx, ZipOut* zip, Caught* failure)
{
    bool ok = true;
    fz_try(ctx)
    {
        fz_close_zip_writer(ctx, zip->zip);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        ok = false;
    }
    return ok;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string extensionOf(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return lower(name.substr(dot + 1));
}

// "a/b.fpage/[3].piece" → {"a/b.fpage", 3, false}; "[7].last.piece" → last.
struct Piece {
    std::string part;
    long index = -1;
    bool last = false;
};

bool parsePiece(const std::string& entry, Piece& piece)
{
    const size_t slash = entry.find_last_of('/');
    const std::string leaf = lower(slash == std::string::npos ? entry : entry.substr(slash + 1));
    if (leaf.size() < 9 || leaf[0] != '[')
        return false;
    const size_t close = leaf.find(']');
    if (close == std::string::npos || close == 1)
        return false;
    const std::string digits = leaf.substr(1, close - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 9)
        return false;
    const std::string rest = leaf.substr(close + 1);
    if (rest != ".piece" && rest != ".last.piece")
        return false;
    piece.part = slash == std::string::npos ? std::string() : entry.substr(0, slash);
    piece.index = std::stol(digits);
    piece.last = rest == ".last.piece";
    return !piece.part.empty();
}

} // namespace

std::string partKey(const std::string& name)
{
    return lower(!name.empty() && name[0] == '/' ? name.substr(1) : name);
}

Package::Package(fz_context* ctx, const std::string& path, PackageLimits limits)
    : m_ctx(ctx)
    , m_limits(limits)
    , m_path(path)
{
    Caught failure;
    m_archive = openZip(ctx, path.c_str(), &failure);
    if (!m_archive)
        throw PackageError(std::string("cannot open the document as an XPS package: ") +
                           failure.text);
    // Pieces are gathered under their part's name, in the order of their numbers.
    std::map<std::string, std::vector<std::pair<long, std::string>>> pieces;
    std::map<std::string, std::string> pieceNames;
    const int count = countEntries(ctx, m_archive);
    for (int i = 0; i < count; ++i) {
        const char* raw = entryName(ctx, m_archive, i);
        // An entry without a name is no part: no part name can reach it.
        if (!raw || !*raw)
            continue;
        const std::string entry = raw;
        Piece piece;
        if (parsePiece(entry, piece)) {
            const std::string key = lower(piece.part);
            if (!pieces.count(key)) {
                pieceNames[key] = piece.part;
                if (!m_entries.count(key))
                    m_names.push_back(piece.part);
            }
            pieces[key].emplace_back(piece.index, entry);
            continue;
        }
        const std::string key = lower(entry);
        if (m_entries.count(key) || pieces.count(key))
            continue; // MuPDF finds the first of two names that differ in case only
        m_entries[key].pieces.push_back(entry);
        m_names.push_back(entry);
    }
    for (auto& [key, list] : pieces) {
        if (m_entries.count(key))
            continue; // a whole part of that name wins over pieces, as in MuPDF
        std::sort(list.begin(), list.end());
        Entry& entry = m_entries[key];
        for (const auto& item : list)
            entry.pieces.push_back(item.second);
    }

    if (!has("[Content_Types].xml"))
        return;
    std::string types;
    try {
        types = read("[Content_Types].xml");
    } catch (const DamagedPart&) {
        return; // content types by extension only; MuPDF does without them
    }
    try {
        checkNesting(types, m_limits.nesting, "[Content_Types].xml");
    } catch (const PackageError&) {
        return; // as damaged: MuPDF never reads it
    }
    pugi::xml_document xml;
    if (!xml.load_buffer(types.data(), types.size(),
                         pugi::parse_default & ~pugi::parse_wconv_attribute))
        return;
    for (pugi::xml_node node = xml.document_element().first_child(); node;
         node = node.next_sibling()) {
        const std::string tag = node.name();
        const std::string type = lower(node.attribute("ContentType").value());
        if (tag == "Default")
            m_defaults[lower(node.attribute("Extension").value())] = type;
        else if (tag == "Override")
            m_overrides[partKey(node.attribute("PartName").value())] = type;
    }
}

Package::~Package()
{
    fz_drop_archive(m_ctx, m_archive);
}

bool Package::has(const std::string& name) const
{
    return m_entries.count(partKey(name)) != 0;
}

std::string Package::readEntry(fz_context* ctx, fz_archive* archive, const std::string& entry,
                               size_t& budget)
{
    Caught failure;
    fz_stream* stream = openEntry(ctx, archive, entry.c_str(), &failure);
    if (!stream)
        throw DamagedPart("cannot read " + entry + ": " + failure.text);
    struct Holder {
        fz_context* ctx;
        fz_stream* stream;
        ~Holder() { fz_drop_stream(ctx, stream); }
    } holder{ctx, stream};
    std::string data;
    unsigned char chunk[1 << 16];
    for (;;) {
        const long got = readSome(ctx, stream, chunk, sizeof chunk, &failure);
        if (got < 0)
            throw DamagedPart("cannot read " + entry + ": " + failure.text);
        if (got == 0)
            return data;
        if (static_cast<size_t>(got) > budget)
            throw PackageError("cannot read " + entry + ": it inflates to more than " +
                               std::to_string(m_limits.partBytes >> 20) + " MB");
        budget -= static_cast<size_t>(got);
        data.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(got));
    }
}

std::string Package::read(const std::string& name)
{
    return read(name, m_ctx, m_archive);
}

fz_archive* Package::openArchive(fz_context* ctx) const
{
    Caught failure;
    return openZip(ctx, m_path.c_str(), &failure);
}

std::string Package::read(const std::string& name, fz_context* ctx, fz_archive* archive)
{
    const std::string key = partKey(name);
    {
        std::lock_guard guard(m_lock);
        if (auto replaced = m_replaced.find(key); replaced != m_replaced.end())
            return replaced->second;
    }
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return {};
    if (m_readBytes >= m_limits.totalBytes)
        throw PackageError("cannot read the package: its parts inflate to more than " +
                           std::to_string(m_limits.totalBytes >> 20) + " MB");
    size_t budget = std::min(m_limits.partBytes, m_limits.totalBytes - m_readBytes);
    const size_t before = budget;
    std::string data;
    for (const std::string& piece : found->second.pieces)
        data += readEntry(ctx, archive, piece, budget);
    m_readBytes += before - budget;
    return data;
}

std::string Package::contentType(const std::string& name) const
{
    if (auto found = m_overrides.find(partKey(name)); found != m_overrides.end())
        return found->second;
    if (auto found = m_defaults.find(extensionOf(name)); found != m_defaults.end())
        return found->second;
    return {};
}

bool Package::isXml(const std::string& name) const
{
    const std::string type = contentType(name);
    const std::string extension = extensionOf(name);
    return (type.size() >= 3 && type.compare(type.size() - 3, 3, "xml") == 0) ||
           extension == "rels" || extension == "fdseq" || extension == "fdoc" ||
           extension == "fpage" || extension == "dict" || extension == "xml";
}

void Package::replace(const std::string& name, std::string data)
{
    std::lock_guard guard(m_lock);
    m_replaced[partKey(name)] = std::move(data);
}

void Package::refusePage(const std::string& name, const std::string& reason)
{
    std::lock_guard guard(m_lock);
    m_refused[partKey(name)] = {name, reason};
}

void Package::note(const std::string& name, const std::string& what)
{
    std::lock_guard guard(m_lock);
    PartNotes& notes = m_notes[partKey(name)];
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

fz_buffer* Package::corrected(fz_context* ctx)
{
    Caught failure;
    fz_buffer* buffer = newBuffer(ctx, 1 << 16, &failure);
    if (!buffer)
        throw PackageError(std::string("cannot mend the package: ") + failure.text);
    struct Holder {
        fz_context* ctx;
        fz_buffer* buffer;
        ZipOut zip;
        ~Holder()
        {
            fz_drop_zip_writer(ctx, zip.zip);
            fz_drop_output(ctx, zip.out);
            fz_drop_buffer(ctx, buffer);
        }
    } holder{ctx, buffer, {}};
    if (!zipStart(ctx, &holder.zip, buffer, &failure))
        throw PackageError(std::string("cannot mend the package: ") + failure.text);
    for (const std::string& name : m_names) {
        std::string data;
        try {
            data = read(name);
        } catch (const DamagedPart&) {
            continue; // left out: MuPDF fails the pages that need it, as with the file
        }
        if (!zipAdd(ctx, &holder.zip, name.c_str(), data.data(), data.size(), &failure))
            throw PackageError(std::string("cannot mend the package: ") + failure.text);
    }
    if (!zipClose(ctx, &holder.zip, &failure))
        throw PackageError(std::string("cannot mend the package: ") + failure.text);
    holder.buffer = nullptr;
    return buffer;
}

DocumentSource::DocumentSource(fz_context* ctx, const std::string& path, PackageLimits limits)
    : m_ctx(ctx)
{
    Package package(ctx, path, limits);
    guardPackage(package);
    correctForDrawing(package);
    m_notes = package.allNotes(); // also what could not be corrected
    m_refused = package.refusedPages();
    if (!package.changed())
        return;
    m_buffer = package.corrected(ctx);
}

const std::string* DocumentSource::refusal(const std::string& part) const
{
    const auto found = m_refused.find(partKey(part));
    return found == m_refused.end() ? nullptr : &found->second.second;
}

std::string DocumentSource::refusedText() const
{
    return m_refused.empty()
               ? std::string()
               : m_refused.begin()->second.first + ": " + m_refused.begin()->second.second;
}

DocumentSource::~DocumentSource()
{
    fz_drop_buffer(m_ctx, m_buffer);
}

const std::vector<std::string>& DocumentSource::notes(const std::string& part) const
{
    static const std::vector<std::string> none;
    const auto found = m_notes.find(partKey(part));
    return found == m_notes.end() ? none : found->second.lines;
}

namespace {

// The nesting walk over units (bytes, or UTF-16 code units given as their
// ASCII value, 0x100 for the rest) from unit(0) to unit(units - 1).
template <class Unit>
void scanNesting(size_t units, const Unit& unit, int limit, const std::string& partName)
{
    const auto startsWith = [&](size_t i, const char* text) {
        for (size_t k = 0; text[k]; ++k)
            if (i + k >= units || unit(i + k) != static_cast<unsigned char>(text[k]))
                return false;
        return true;
    };
    const auto skipPast = [&](size_t i, const char* end) {
        while (i < units && !startsWith(i, end))
            ++i;
        return i < units ? i + std::strlen(end) : units;
    };
    int depth = 0;
    size_t i = 0;
    while (i < units) {
        if (unit(i) != '<') {
            ++i;
            continue;
        }
        if (startsWith(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsWith(i, "<?")) {
            i = skipPast(i + 2, "?>");
        } else if (startsWith(i, "<!")) {
            i = skipPast(i + 2, ">");
        } else {
            const bool closing = i + 1 < units && unit(i + 1) == '/';
            // To the end of the tag, past quoted attribute values.
            int quote = 0;
            int previous = 0;
            size_t j = i + 1;
            for (; j < units; ++j) {
                const int c = unit(j);
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
                if (!quote && c != ' ' && c != '\t' && c != '\r' && c != '\n')
                    previous = c;
            }
            if (closing) {
                depth = std::max(0, depth - 1);
            } else if (!(previous == '/' && j < units)) {
                if (++depth > limit)
                    throw PackageError("cannot open the document: " + partName +
                                       " nests its elements more than " + std::to_string(limit) +
                                       " deep");
            }
            i = j + 1;
        }
    }
}

} // namespace

void checkNesting(const std::string& data, int limit, const std::string& partName)
{
    const auto byte = [&data](size_t i) { return static_cast<unsigned char>(data[i]); };
    // UTF-16 (with its byte order mark) is scanned by code unit; markup
    // characters are ASCII in both encodings.
    if (data.size() >= 2 &&
        ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        const size_t low = byte(0) == 0xFF ? 0 : 1; // the byte of a unit that holds ASCII
        const auto unit = [&](size_t i) -> int {
            const size_t p = 2 + i * 2;
            return data[p + (1 - low)] != 0 ? 0x100 : byte(p + low);
        };
        scanNesting((data.size() - 2) / 2, unit, limit, partName);
        return;
    }
    scanNesting(data.size(), byte, limit, partName);
}

namespace {

// The parts MuPDF reads when it opens the package, before any page.
bool isFrame(const Package& package, const std::string& name)
{
    std::string owner = lower(name); // a _rels part speaks for the part it belongs to
    if (const size_t rels = owner.find("_rels/"); rels != std::string::npos && owner.size() > 5 &&
                                                  owner.compare(owner.size() - 5, 5, ".rels") == 0)
        owner = owner.substr(0, rels) + owner.substr(rels + 6, owner.size() - rels - 11);
    const std::string extension = extensionOf(owner);
    return owner.empty() || extension == "fdseq" || extension == "fdoc" ||
           package.contentType(owner).find("fixeddocument") != std::string::npos;
}

// When data is a FixedPage: its start tag alone, as an empty page, in page.
bool emptyPage(const std::string& data, std::string& page)
{
    // Markup characters are ASCII: in UTF-16 every other byte of them is 0.
    std::string head = data.substr(0, 64 * 1024);
    if (head.size() >= 2 && (head[0] == '\xFF' || head[0] == '\xFE'))
        head.erase(std::remove(head.begin(), head.end(), '\0'), head.end());
    size_t open = head.find('<');
    while (open != std::string::npos && open + 1 < head.size() &&
           (head[open + 1] == '?' || head[open + 1] == '!'))
        open = head.find('<', open + 1);
    if (open == std::string::npos || head.compare(open, 10, "<FixedPage") != 0)
        return false;
    const size_t close = head.find('>', open);
    if (close == std::string::npos)
        return false;
    const bool selfClosing = head[close - 1] == '/';
    page = head.substr(open, close - open - (selfClosing ? 1 : 0)) + "/>";
    return true;
}

} // namespace

namespace {

void guardPart(Package& package, fz_context* ctx, fz_archive* archive, const std::string& name)
{
    const int nesting = package.limits().nesting;
    std::string data;
    try {
        data = package.read(name, ctx, archive);
    } catch (const DamagedPart&) {
        return; // MuPDF meets it, or not, as before
    }
    try {
        checkNesting(data, nesting, name);
    } catch (const PackageError&) {
        // MuPDF walks the frame when it opens the package: that is refused.
        if (isFrame(package, name))
            throw;
        const std::string why =
            "its markup nests its elements more than " + std::to_string(nesting) + " deep";
        std::string page;
        if (emptyPage(data, page)) { // fails alone
            package.replace(name, page);
            package.refusePage(name, why);
        } else { // not a page: what reads it finds it empty
            package.replace(name, std::string());
            package.note(name, "left out: " + why);
        }
        return;
    }
    // MuPDF reads a page by the name the FixedDocument gives, whatever its
    // content type says, so every part but the package's own frame is
    // looked at (mendMarkup leaves a FixedDocument as it is, at once).
    const std::string extension = extensionOf(name);
    if (extension == "rels" || name == "[Content_Types].xml")
        return;
    std::vector<std::string> notes;
    if (mendMarkup(data, notes)) {
        package.replace(name, std::move(data));
        for (const std::string& what : notes)
            package.note(name, "mended: " + what);
    }
}

// A thread of the guard: a clone of the package's context, its own archive.
struct GuardThread {
    fz_context* ctx = nullptr;
    fz_archive* archive = nullptr;
    std::thread thread;
};

} // namespace

void guardPackage(Package& package)
{
    std::vector<const std::string*> parts;
    for (const std::string& name : package.partNames())
        if (package.isXml(name))
            parts.push_back(&name);
    // Reading and checking every part before the first page is drawn would
    // hold all the workers back: the parts are shared among threads.
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::string failure; // the first, under lock
    bool failed = false;
    auto work = [&](fz_context* ctx, fz_archive* archive) noexcept {
        for (size_t i; (i = next.fetch_add(1)) < parts.size();) {
            try {
                guardPart(package, ctx, archive, *parts[i]);
                continue;
            } catch (const PackageError& error) {
                std::lock_guard guard(lock);
                if (!failed)
                    failure = error.what();
            } catch (...) {
                std::lock_guard guard(lock);
                if (!failed)
                    failure = "cannot read the package: not enough memory";
            }
            std::lock_guard guard(lock);
            failed = true;
            next = parts.size();
        }
    };
    const size_t wanted =
        std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), parts.size() / 16 + 1);
    std::vector<GuardThread> helpers;
    try {
        helpers.resize(wanted - 1);
    } catch (const std::bad_alloc&) {
        helpers.clear();
    }
    for (GuardThread& helper : helpers) {
        helper.ctx = fz_clone_context(package.context());
        if (!helper.ctx)
            break;
        // What MuPDF says here is not about a page, and not thread-safe to tell.
        fz_set_warning_callback(helper.ctx, nullptr, nullptr);
        fz_set_error_callback(helper.ctx, nullptr, nullptr);
        try {
            // Each opens the zip on its own thread: reading a directory of
            // many thousand entries is no small part of the work.
            helper.thread = std::thread([&work, &package, &helper] {
                helper.archive = package.openArchive(helper.ctx);
                if (helper.archive)
                    work(helper.ctx, helper.archive);
            });
        } catch (const std::system_error&) {
            break; // fewer helpers
        }
    }
    work(package.context(), package.archive());
    for (GuardThread& helper : helpers) {
        if (helper.thread.joinable())
            helper.thread.join();
        fz_drop_archive(helper.ctx, helper.archive);
        fz_drop_context(helper.ctx);
    }
    if (failed)
        throw PackageError(failure);
}

} // namespace xps2img
