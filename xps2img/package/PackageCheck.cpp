// The package check: reads the package as MuPDF does, from its relationships
// through the FixedDocumentSequence and its FixedDocuments to the pages and the
// resource dictionaries they name, bounds MuPDF's recursion over their markup,
// mends what it would loop on, and gives each page its verdict (PackageCheck.h).
#include "package/PackageCheck.h"

#include "package/Markup.h"
#include "package/Mend.h"
#include "package/Package.h"
#include "package/PageHead.h"
#include "package/PartNames.h"

#include <algorithm>
#include <map>
#include <set>

namespace xps2img {

namespace {

// The elements MuPDF's page reader goes into: what it draws, the brushes and
// geometry it reads, and the property elements that hold them. It passes over
// every other element, with all it holds.
bool drawingDescends(const std::string& name)
{
    static const std::set<std::string> kWalked = {"FixedPage",
                                                  "Canvas",
                                                  "Path",
                                                  "Glyphs",
                                                  "AlternateContent",
                                                  "Choice",
                                                  "Fallback",
                                                  "VisualBrush",
                                                  "ImageBrush",
                                                  "LinearGradientBrush",
                                                  "RadialGradientBrush",
                                                  "ResourceDictionary",
                                                  "PathGeometry",
                                                  "PathFigure"};
    return name.find('.') != std::string::npos || kWalked.count(name) != 0;
}

} // namespace

int recursionDepth(const Markup& markup, Walk walk)
{
    int deepest = 0;
    int depth = 0;
    for (int node = markup.root(); node != Markup::kNone;) {
        const bool element = markup.isElement(node);
        if (element)
            deepest = std::max(deepest, depth + 1);
        const bool descend = element && markup.node(node).first != Markup::kNone &&
                             (walk == Walk::Metadata || drawingDescends(markup.node(node).name));
        if (descend) {
            ++depth;
            node = markup.node(node).first;
            continue;
        }
        while (markup.node(node).next == Markup::kNone &&
               markup.node(node).parent != Markup::kNone) {
            node = markup.node(node).parent;
            --depth;
        }
        node = markup.node(node).next;
    }
    return deepest;
}

namespace {

constexpr const char* kStartPart = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
constexpr const char* kStartPartOxps = "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation";

// What MuPDF reads to find the pages, and what it found, by reference.
struct PageWalk {
    std::vector<std::string> documents;
    std::vector<std::string> pages;
    std::set<std::string> seenDocuments;
    std::set<std::string> seenPages;
    std::string startPart;
};

// Reads a metadata part as MuPDF does (every element, in order), refusing the
// document when MuPDF's recursion over it would overflow its stack.
void readMetadata(Package& package, const std::string& name, PageWalk& walk)
{
    std::string data;
    try {
        data = package.read(name);
    } catch (const PartTooLarge&) {
        return; // MuPDF reads it, under its memory budget, or fails the document
    } catch (const DamagedPart&) {
        return;
    }
    Markup xml;
    if (!xml.parse(package.context(), data))
        return;
    const int limit = package.limits().nesting;
    if (recursionDepth(xml, Walk::Metadata) > limit)
        throw PackageError("cannot open the document: " + name + " nests its elements more than " +
                           std::to_string(limit) + " deep");
    // A _rels part speaks for the part it belongs to.
    std::string base = directoryOf(name);
    if (const size_t rels = base.find("_rels"); rels != std::string::npos)
        base = base.substr(0, rels == 0 ? 0 : rels - 1);
    base = "/" + base;
    for (int node = xml.root(); node != Markup::kNone; node = xml.following(node, Markup::kNone)) {
        if (!xml.isElement(node))
            continue;
        const std::string& tag = xml.node(node).name;
        if (tag == "Relationship") {
            const std::string* target = xml.attribute(node, "Target");
            const std::string* type = xml.attribute(node, "Type");
            if (target && type && (*type == kStartPart || *type == kStartPartOxps))
                walk.startPart = resolvePartName(base, *target);
        } else if (tag == "DocumentReference") {
            if (const std::string* source = xml.attribute(node, "Source")) {
                const std::string document = resolvePartName(base, *source);
                if (walk.seenDocuments.insert(document).second)
                    walk.documents.push_back(document);
            }
        } else if (tag == "PageContent") {
            if (const std::string* source = xml.attribute(node, "Source")) {
                const std::string page = resolvePartName(base, *source);
                if (walk.seenPages.insert(page).second)
                    walk.pages.push_back(page);
            }
        }
    }
}

// The size the page's FixedPage element gives it, on its verdict.
void takeSize(PageVerdict& verdict, PageUnits size)
{
    verdict.width = size.width;
    verdict.height = size.height;
}

// The attributes that name other parts: images, fonts, dictionaries, and the
// profiles of colours ("ContextColor /a.icc 1,0,0,0", also in a brush's Fill).
bool namesParts(const std::string& attribute)
{
    static const std::set<std::string> kNaming = {"ImageSource", "FontUri", "Source",
                                                  "Color",       "Fill",    "Stroke"};
    return kNaming.count(attribute) != 0;
}

// The parts of the package that markup's attributes name, by key, resolved
// from base ("/" + its directory).
void namedParts(const Package& package, const Markup& markup, const std::string& base,
                std::set<std::string>& named)
{
    for (int node = markup.root(); node != Markup::kNone;
         node = markup.following(node, Markup::kNone)) {
        for (const auto& [attribute, value] : markup.node(node).attributes) {
            if (!namesParts(attribute))
                continue;
            size_t start = 0;
            while (start < value.size()) {
                const size_t end = value.find_first_of(" \t\r\n{}", start);
                const std::string token = value.substr(start, end - start);
                if (token.find_first_of("/.") != std::string::npos &&
                    package.has(resolvePartName(base, token)))
                    named.insert(partKey(resolvePartName(base, token)));
                start = end == std::string::npos ? value.size() : end + 1;
            }
        }
    }
}

// Checks and mends one page or resource dictionary; dictionaries gets the
// remote dictionaries it names, named every part it names. For a page,
// verdict gets its size and, when MuPDF would overflow its stack on it, its
// refusal.
void checkMarkup(Package& package, const std::string& name, PageVerdict* verdict,
                 std::vector<std::string>& dictionaries, std::set<std::string>& named)
{
    std::string data;
    try {
        data = package.read(name);
    } catch (const PackageError&) {
        return; // too large to check here, or damaged: MuPDF meets it as it is
    }
    Markup markup;
    if (data.size() > package.limits().markupBytes || !markup.parse(package.context(), data)) {
        // Too large to hold as a tree here, or MuPDF cannot parse it either
        // (and fails that page alone): its size is still that of its start tag.
        if (verdict)
            takeSize(*verdict, startTagSize(package.context(), data));
        return;
    }
    const int root = markup.root();
    if (verdict)
        takeSize(*verdict, fixedPageSize(markup));
    const int limit = package.limits().nesting;
    if (recursionDepth(markup, Walk::Drawing) > limit) {
        const std::string why =
            "its markup nests its elements more than " + std::to_string(limit) + " deep";
        if (verdict && markup.node(root).name == "FixedPage") { // an empty page, refused
            for (int child = markup.node(root).first; child != Markup::kNone;) {
                const int next = markup.node(child).next;
                markup.remove(child);
                child = next;
            }
            package.replace(name, markup.write());
            package.refusePage(name, why);
            verdict->refusal = why;
        } else { // what reads it finds it empty
            package.replace(name, std::string());
            package.note(name, "left out: " + why);
        }
        return;
    }
    const std::string base = std::string("/").append(directoryOf(name));
    namedParts(package, markup, base, named);
    for (int node = root; node != Markup::kNone; node = markup.following(node, Markup::kNone))
        if (markup.isElement(node) && markup.node(node).name == "ResourceDictionary")
            if (const std::string* source = markup.attribute(node, "Source"))
                dictionaries.push_back(resolvePartName(base, *source));
    std::vector<std::string> notes;
    if (mendTree(markup, notes)) {
        package.replace(name, markup.write());
        for (const std::string& what : notes)
            package.note(name, "mended: " + what);
    }
}

} // namespace

std::vector<PageVerdict> guardPackage(Package& package)
{
    PageWalk walk;
    readMetadata(package, "_rels/.rels", walk);
    if (!walk.startPart.empty()) {
        readMetadata(package, walk.startPart, walk);
        for (size_t i = 0; i < walk.documents.size(); ++i) {
            readMetadata(package, relsOf(walk.documents[i]), walk);
            readMetadata(package, walk.documents[i], walk);
        }
    }
    std::vector<PageVerdict> verdicts;
    std::vector<std::string> dictionaries;
    std::map<std::string, std::set<std::string>> named; // by key: the keys its markup names
    for (const std::string& page : walk.pages) {
        PageVerdict verdict;
        verdict.part = page;
        checkMarkup(package, page, &verdict, dictionaries, named[partKey(page)]);
        verdicts.push_back(std::move(verdict));
    }
    // Each dictionary once, and those they name in turn.
    std::set<std::string> seen;
    std::vector<std::string> found;
    for (size_t i = 0; i < dictionaries.size(); ++i) {
        if (!seen.insert(partKey(dictionaries[i])).second || walk.seenPages.count(dictionaries[i]))
            continue;
        const std::string dictionary = dictionaries[i];
        found.push_back(dictionary);
        checkMarkup(package, dictionary, nullptr, dictionaries, named[partKey(dictionary)]);
    }
    // A page uses what its markup names, and what the dictionaries it names
    // name in turn.
    for (const std::string& page : walk.pages) {
        std::set<std::string> reached{partKey(page)};
        std::vector<std::string> next{partKey(page)};
        while (!next.empty()) {
            const std::string key = next.back();
            next.pop_back();
            for (const std::string& used : named[key])
                if (reached.insert(used).second) {
                    package.addUse(used, page);
                    next.push_back(used);
                }
        }
    }
    package.setMarkupParts(walk.pages, found);
    return verdicts;
}

} // namespace xps2img
