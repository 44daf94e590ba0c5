// The document's links and outline carried into the PDF: read from MuPDF's
// document and led to the PDF's own pages, then written as link annotations
// and the PDF's outline.
#include "output/PdfLinks.h"

#include <algorithm>
#include <utility>

namespace xps2img {

namespace {

using LinkPtr = FzPtr<fz_link, fz_drop_link>;
using OutlinePtr = FzPtr<fz_outline, fz_drop_outline>;

// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp).
fz_link* loadLinks(fz_context* ctx, fz_page* page, Caught* caught)
{
    // Null stands both for a page without links and for a failure; caught tells them apart. The
    // caller owns the list returned.
    fz_link* links = nullptr;
    if (!tryMuPdf(ctx, caught, [&] { links = fz_load_links(ctx, page); }))
        return nullptr;
    return links;
}

fz_outline* loadOutline(fz_context* ctx, fz_document* doc, Caught* caught)
{
    fz_outline* outline = nullptr;
    if (!tryMuPdf(ctx, caught, [&] { outline = fz_load_outline(ctx, doc); }))
        return nullptr;
    return outline;
}

// The page number (from 1) a link inside the document leads to; 0 for none.
int linkTarget(fz_context* ctx, fz_document* doc, const char* uri)
{
    // A link that cannot be resolved counts as one without a target and is not reported, so that
    // one bad link does not cost the others.
    Caught ignored;
    int number = -1;
    tryMuPdf(ctx, &ignored, [&] {
        float x = 0, y = 0;
        number = fz_page_number_from_location(ctx, doc, fz_resolve_link(ctx, doc, uri, &x, &y));
    });
    // MuPDF counts pages from 0, so its page 0 becomes 1, and the -1 left by a failure becomes 0.
    return number + 1;
}

int locationNumber(fz_context* ctx, fz_document* doc, fz_location location)
{
    Caught ignored;
    int number = -1;
    tryMuPdf(ctx, &ignored, [&] { number = fz_page_number_from_location(ctx, doc, location); });
    return number + 1;
}

// Turns a page number from 1 into the page's index in the PDF, or -1 when the PDF does not have
// that page.
int indexOf(const PdfPageIndex& in, int number)
{
    const auto found = in.find(number);
    return found == in.end() ? -1 : found->second;
}

// [page /Fit]: the whole page.
void putDestination(fz_context* ctx, pdf_document* pdf, pdf_obj* dict, int pageObject)
{
    // The array belongs to dict and is merely borrowed here, so there is nothing to drop.
    // pageObject is the page's object number, not its index.
    pdf_obj* destination = pdf_dict_put_array(ctx, dict, PDF_NAME(Dest), 2);
    pdf_array_push_drop(ctx, destination, pdf_new_indirect(ctx, pdf, pageObject, 0));
    pdf_array_push(ctx, destination, PDF_NAME(Fit));
}

void putUriAction(fz_context* ctx, pdf_obj* dict, const std::string& uri)
{
    pdf_obj* action = pdf_dict_put_dict(ctx, dict, PDF_NAME(A), 2);
    pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(URI));
    // Written with its length as plain bytes; a text string could be converted to another
    // encoding.
    pdf_dict_put_string(ctx, action, PDF_NAME(URI), uri.c_str(), uri.size());
}

} // namespace

std::vector<PageLink> readPageLinks(fz_context* ctx, fz_document* doc, fz_page* page,
                                    fz_rect bounds, fz_rect box, const PdfPageIndex& in,
                                    Caught* caught)
{
    std::vector<PageLink> kept;
    // When loading fails this is null, the loop does not run and the result is empty.
    const LinkPtr links(ctx, loadLinks(ctx, page, caught));
    for (fz_link* link = links.get(); link; link = link->next) {
        if (!link->uri || !*link->uri)
            continue;
        PageLink one;
        const fz_rect r = link->rect;
        // Moves the page's corner to 0 and turns the y axis over, which is why y0 and y1 change
        // places: with bounds.y0 = 0 and box.y1 = 800, a link from y 100 to 150 lands on 650 to
        // 700. Nothing is scaled, so bounds and box must use the same unit.
        one.rect = fz_make_rect(r.x0 - bounds.x0, box.y1 - (r.y1 - bounds.y0), r.x1 - bounds.x0,
                                box.y1 - (r.y0 - bounds.y0));
        if (fz_is_external_link(ctx, link->uri)) {
            one.uri = link->uri;
        } else {
            one.target = indexOf(in, linkTarget(ctx, doc, link->uri));
            if (one.target < 0)
                continue; // to a page that is not in the PDF
        }
        kept.push_back(std::move(one));
    }
    return kept;
}

// Without recursion: the outline's depth is the package's to choose.
std::vector<OutlineEntry> readOutline(fz_context* ctx, fz_document* doc, const PdfPageIndex& in,
                                      Caught* caught)
{
    const OutlinePtr outline(ctx, loadOutline(ctx, doc, caught));
    std::vector<OutlineEntry> entries;
    // A stack of plain pointers into the tree that outline owns, so outline has to live until the
    // loop ends.
    std::vector<std::pair<fz_outline*, int>> pending; // an item and its parent's index
    for (fz_outline* item = outline.get(); item; item = item->next)
        pending.emplace_back(item, -1);
    // Items are taken from the back, so the first must lie last. With A and B at the top and C and
    // D under A, the stack goes from B, A to B, D, C, and the entries come out as A, C, D, B.
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        const auto [item, parent] = pending.back();
        pending.pop_back();
        OutlineEntry entry;
        entry.title = item->title ? item->title : "";
        entry.parent = parent;
        if (item->uri && fz_is_external_link(ctx, item->uri)) {
            entry.uri = item->uri;
        } else {
            // The item's own location comes first; its URI is tried when that location gives no
            // page.
            int number = locationNumber(ctx, doc, item->page);
            if (number <= 0 && item->uri)
                number = linkTarget(ctx, doc, item->uri);
            // Unlike a link, an entry whose page is not in the PDF is kept, with target -1: its
            // children refer to it by index, and its title still groups them.
            entry.target = indexOf(in, number);
        }
        entries.push_back(std::move(entry));
        // Marks where this item's children begin, so that the reversal below leaves the items
        // already waiting in their order. The children's parent index is that of the entry just
        // added.
        const size_t first = pending.size();
        for (fz_outline* child = item->down; child; child = child->next)
            pending.emplace_back(child, static_cast<int>(entries.size() - 1));
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
    return entries;
}

bool addLinks(fz_context* ctx, pdf_document* pdf, int index, const std::vector<PageLink>& links,
              const std::vector<int>& objects, Caught* caught)
{
    return tryMuPdf(ctx, caught, [&] {
        // Puts a new array in place of any the page had, so all links of a page must come in one
        // call. index counts the PDF's pages from 0.
        pdf_obj* annotations = pdf_dict_put_array(ctx, pdf_lookup_page_obj(ctx, pdf, index),
                                                  PDF_NAME(Annots), static_cast<int>(links.size()));
        for (const PageLink& link : links) {
            pdf_obj* annotation = pdf_add_new_dict(ctx, pdf, 6);
            // The array takes over the reference; annotation can still be filled in because the
            // array keeps it alive.
            pdf_array_push_drop(ctx, annotations, annotation);
            pdf_dict_put(ctx, annotation, PDF_NAME(Type), PDF_NAME(Annot));
            pdf_dict_put(ctx, annotation, PDF_NAME(Subtype), PDF_NAME(Link));
            pdf_dict_put_rect(ctx, annotation, PDF_NAME(Rect), link.rect);
            // A width of 0 hides the border; without this entry PDF's default is a solid line one
            // unit wide.
            pdf_obj* border = pdf_dict_put_array(ctx, annotation, PDF_NAME(Border), 3);
            for (int i = 0; i < 3; ++i)
                pdf_array_push_int(ctx, border, 0);
            // target decides and uri counts only without one. objects needs an element for every
            // index a link can hold.
            if (link.target >= 0)
                putDestination(ctx, pdf, annotation, objects[static_cast<size_t>(link.target)]);
            else
                putUriAction(ctx, annotation, link.uri);
        }
    });
}

// The outline's items, each linked to its parent, its neighbours and its
// children as PDF wants them; closed, so /Count is minus the children.
bool addOutline(fz_context* ctx, pdf_document* pdf, const std::vector<OutlineEntry>& entries,
                const std::vector<int>& objects, Caught* caught)
{
    // Filled inside the frame but kept outside it, so that after a failure the items already made
    // can be dropped and the rest are null.
    std::vector<pdf_obj*> items(entries.size(), nullptr);
    std::vector<int> children(entries.size() + 1, 0); // the last: the outline's own
    std::vector<int> previous(entries.size(), -1);
    std::vector<int> lastChild(entries.size() + 1, -1);
    // Finds neighbours and last children before any PDF object exists, relying on siblings coming
    // in their final order. For A, B and C under A, then D, with parents -1, 0, 0, -1: children is
    // 2, 0, 0, 0, 2, previous is -1, -1, 1, 0 and lastChild is 2, -1, -1, -1, 3.
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t parent = entries[i].parent < 0 ? entries.size() : size_t(entries[i].parent);
        ++children[parent];
        previous[i] = lastChild[parent];
        lastChild[parent] = static_cast<int>(i);
    }
    pdf_obj* outlines = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        outlines = pdf_add_new_dict(ctx, pdf, 4);
        // All items are made before any is linked, because /Last points forward to an item that
        // the loop below has not reached yet.
        for (pdf_obj*& item : items)
            item = pdf_add_new_dict(ctx, pdf, 8);
        pdf_dict_put(ctx, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
        for (size_t i = 0; i < entries.size(); ++i) {
            const OutlineEntry& entry = entries[i];
            pdf_obj* parent = entry.parent < 0 ? outlines : items[size_t(entry.parent)];
            pdf_dict_put_text_string(ctx, items[i], PDF_NAME(Title), entry.title.c_str());
            pdf_dict_put(ctx, items[i], PDF_NAME(Parent), parent);
            // An item without a previous sibling is its parent's first child; otherwise the two
            // neighbours are linked both ways.
            if (previous[i] < 0) {
                pdf_dict_put(ctx, parent, PDF_NAME(First), items[i]);
            } else {
                pdf_dict_put(ctx, items[i], PDF_NAME(Prev), items[size_t(previous[i])]);
                pdf_dict_put(ctx, items[size_t(previous[i])], PDF_NAME(Next), items[i]);
            }
            if (children[i] > 0) {
                pdf_dict_put(ctx, items[i], PDF_NAME(Last), items[size_t(lastChild[i])]);
                pdf_dict_put_int(ctx, items[i], PDF_NAME(Count), -children[i]);
            }
            // An entry with neither a target nor a URI gets no action and stays as a plain title.
            if (entry.target >= 0)
                putDestination(ctx, pdf, items[i], objects[size_t(entry.target)]);
            else if (!entry.uri.empty())
                putUriAction(ctx, items[i], entry.uri);
        }
        pdf_dict_put(ctx, outlines, PDF_NAME(Last), items[size_t(lastChild[entries.size()])]);
        // Positive, unlike the items' counts: the top entries are visible from the start, and with
        // every item closed they are the only ones.
        pdf_dict_put_int(ctx, outlines, PDF_NAME(Count), children[entries.size()]);
        pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
        pdf_dict_put(ctx, catalog, PDF_NAME(Outlines), outlines);
        pdf_dict_put(ctx, catalog, PDF_NAME(PageMode), PDF_NAME(UseOutlines));
    });
    // The dictionaries hold their own references by now, so these go on success and on failure;
    // dropping null does nothing.
    for (pdf_obj* item : items)
        pdf_drop_obj(ctx, item);
    pdf_drop_obj(ctx, outlines);
    return ok;
}

} // namespace xps2img
