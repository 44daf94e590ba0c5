#include "PageSizes.h"

#include "MuPdf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace xps2img {

namespace {

constexpr const char* kStartPart = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
constexpr const char* kStartPartOxps = "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation";

// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp).
fz_archive* openArchive(fz_context* ctx, const char* path)
{
    fz_archive* archive = nullptr;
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

fz_xml* readXml(fz_context* ctx, fz_archive* archive, const char* name)
{
    fz_buffer* buffer = nullptr;
    fz_xml* xml = nullptr;
    fz_var(buffer);
    fz_var(xml);
    fz_try(ctx)
    {
        if (fz_has_archive_entry(ctx, archive, name)) {
            buffer = fz_read_archive_entry(ctx, archive, name);
            xml = fz_parse_xml(ctx, buffer, 0);
        }
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx)
    {
        xml = nullptr;
    }
    return xml;
}

// The first bytes of a part: enough for the FixedPage start tag, without
// inflating a page of a hundred megabytes.
size_t readHead(fz_context* ctx, fz_archive* archive, const char* name, unsigned char* out,
                size_t capacity)
{
    fz_stream* stream = nullptr;
    size_t size = 0;
    fz_var(stream);
    fz_var(size);
    fz_try(ctx)
    {
        if (fz_has_archive_entry(ctx, archive, name)) {
            stream = fz_open_archive_entry(ctx, archive, name);
            size = fz_read(ctx, stream, out, capacity);
        }
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        size = 0;
    }
    return size;
}

// "/a/b" + "../c/d" → "a/c/d": part names as zip entry names, resolved the
// way MuPDF's xps_resolve_url does.
std::string resolve(const std::string& base, const std::string& target)
{
    const std::string joined = !target.empty() && target[0] == '/' ? target : base + "/" + target;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        if (slash == std::string::npos)
            slash = joined.size();
        const std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string name;
    for (const std::string& part : parts)
        name += (name.empty() ? "" : "/") + part;
    return name;
}

std::string directoryOf(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Every element from node on (its siblings after it, and all below), depth
// first, in the order MuPDF walks metadata parts. By the parent links rather
// than by recursion, so that no nesting in the package can exhaust the stack.
template <typename Visit> void walk(fz_xml* node, const Visit& visit)
{
    fz_xml* const top = node ? fz_xml_up(node) : nullptr; // never reached again
    while (node) {
        if (const char* tag = fz_xml_tag(node))
            visit(node, tag);
        if (fz_xml* down = fz_xml_down(node)) {
            node = down;
            continue;
        }
        while (!fz_xml_next(node)) {
            node = fz_xml_up(node);
            if (node == top)
                return;
        }
        node = fz_xml_next(node);
    }
}

struct Lists {
    std::vector<std::string> documents;
    std::vector<std::string> pages;
    std::set<std::string> seenDocuments;
    std::set<std::string> seenPages;
    std::string startPart;
};

void readMetadata(fz_context* ctx, fz_archive* archive, const std::string& name, Lists& lists)
{
    const XmlPtr xml(ctx, readXml(ctx, archive, name.c_str()));
    if (!xml)
        return;
    // A _rels part speaks for the part it belongs to.
    std::string base = directoryOf(name);
    if (const size_t rels = base.find("_rels"); rels != std::string::npos)
        base = base.substr(0, rels == 0 ? 0 : rels - 1);
    base = "/" + base;
    walk(xml.get(), [&](fz_xml* node, const char* tag) {
        if (!std::strcmp(tag, "Relationship")) {
            const char* target = fz_xml_att(node, "Target");
            const char* type = fz_xml_att(node, "Type");
            if (target && type &&
                (!std::strcmp(type, kStartPart) || !std::strcmp(type, kStartPartOxps)))
                lists.startPart = resolve(base, target);
        } else if (!std::strcmp(tag, "DocumentReference")) {
            if (const char* source = fz_xml_att(node, "Source")) {
                const std::string document = resolve(base, source);
                if (lists.seenDocuments.insert(document).second)
                    lists.documents.push_back(document);
            }
        } else if (!std::strcmp(tag, "PageContent")) {
            if (const char* source = fz_xml_att(node, "Source")) {
                const std::string page = resolve(base, source);
                if (lists.seenPages.insert(page).second)
                    lists.pages.push_back(page);
            }
        }
    });
}

// The number in attribute name of a start tag; false when it has none.
bool attribute(const std::string& tag, const char* name, double& value)
{
    for (size_t at = 0; (at = tag.find(name, at)) != std::string::npos; ++at) {
        const char before = at > 0 ? tag[at - 1] : ' ';
        size_t p = at + std::strlen(name);
        if (!(before == ' ' || before == '\t' || before == '\n' || before == '\r'))
            continue;
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p])))
            ++p;
        if (p >= tag.size() || tag[p] != '=')
            continue;
        ++p;
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p])))
            ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\''))
            continue;
        const char quote = tag[p];
        const size_t end = tag.find(quote, p + 1);
        if (end == std::string::npos)
            return false;
        const std::string text = tag.substr(p + 1, end - p - 1);
        char* stop = nullptr;
        value = std::strtod(text.c_str(), &stop);
        return stop && stop != text.c_str();
    }
    return false;
}

bool fixedPageSize(fz_context* ctx, fz_archive* archive, const std::string& name, PageSize& size)
{
    static constexpr size_t kHead = 64 * 1024;
    std::string head(kHead, '\0');
    head.resize(
        readHead(ctx, archive, name.c_str(), reinterpret_cast<unsigned char*>(head.data()), kHead));
    const size_t open = head.find("<FixedPage");
    if (open == std::string::npos)
        return false;
    const size_t close = head.find('>', open);
    if (close == std::string::npos)
        return false;
    const std::string tag = head.substr(open, close - open);
    return attribute(tag, "Width", size.width) && attribute(tag, "Height", size.height);
}

} // namespace

std::vector<PageSize> readPageSizes(fz_context* ctx, const char* path, int pageCount)
{
    std::vector<PageSize> sizes;
    const ArchivePtr owner(ctx, openArchive(ctx, path));
    fz_archive* archive = owner.get();
    if (!archive)
        return sizes;
    try {
        Lists lists;
        readMetadata(ctx, archive, "_rels/.rels", lists);
        if (!lists.startPart.empty()) {
            readMetadata(ctx, archive, lists.startPart, lists);
            for (size_t i = 0; i < lists.documents.size(); ++i)
                readMetadata(ctx, archive, lists.documents[i], lists);
        }
        if (lists.pages.size() == static_cast<size_t>(pageCount)) {
            for (const std::string& page : lists.pages) {
                PageSize size;
                if (!fixedPageSize(ctx, archive, page, size))
                    size = PageSize{}; // unknown: MuPDF's size is used for this page
                sizes.push_back(size);
            }
        }
    } catch (const std::exception&) {
        sizes.clear();
    }
    return sizes;
}

} // namespace xps2img
