#pragma once

// The check of a package before MuPDF walks it: the pages found by their
// references as MuPDF finds them, MuPDF's recursion over their markup
// bounded, and what it would loop on mended.

#include "package/PageVerdict.h"
#include "package/Recursion.h"

#include <vector>

namespace xps2img {

class Package;

// Told of the check as it goes, on the threads that check.
class CheckListener {
public:
    // The metadata has named the pages; none of them is checked yet. Returns
    // how many threads check them, each page told as it is checked; 0 for
    // the check as without a listener, told nothing more.
    virtual int pagesFound(Package& package, const std::vector<std::string>& pages) = 0;
    // Page index's markup is checked, with verdict's size. asIs: the check
    // leaves the part as the file holds it and has nothing to say of it, and
    // the page names nothing that is checked or corrected after the pages (no
    // remote resource dictionary, no colour the drawing passes correct): only
    // a correction of the images it names can still change how it is drawn.
    // Once a page, from any thread that checks, in no set order.
    virtual void pageChecked(size_t index, const PageVerdict& verdict, bool asIs) noexcept = 0;

protected:
    ~CheckListener() = default;
};

// Reads the package as MuPDF does, from its relationships to its pages and
// the resource dictionaries they name: metadata MuPDF would overflow its
// stack on refuses the document; a page that would is refused alone; markup
// MuPDF would loop on or exhaust memory with is mended (Mend.h). Parts no
// page uses are not read. Returns each page's verdict, with its size from its
// FixedPage element (PageHead.h). The pages' markup is checked on up to
// threads at once, with the same outcome as on one: the largest pages first,
// so that the check ends soonest, or on as many as a listener asks for, in
// page order, so that the first pages are told first. Throws PackageError
// (Package.h).
std::vector<PageVerdict> guardPackage(Package& package, int threads = 1,
                                      CheckListener* listener = nullptr);

} // namespace xps2img
