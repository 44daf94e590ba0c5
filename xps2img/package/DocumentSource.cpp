// The package as every document reader opens it: read, checked and corrected
// once, shared read-only (DocumentSource.h).
#include "package/DocumentSource.h"

#include "package/DrawPasses.h"
#include "package/PackageCheck.h"
#include "package/PartNames.h"

namespace xps2img {

std::vector<PageSize> DocumentSource::pageSizes(int pageCount) const
{
    return exactSizes(m_pages, pageCount);
}

DocumentSource::DocumentSource(fz_context* ctx, const std::string& path, PackageLimits limits,
                               int threads)
    : m_ctx(ctx)
{
    Package package(ctx, path, limits);
    m_pages = guardPackage(package, threads);
    correctForDrawing(package, limits.decodeJxr);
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

} // namespace xps2img
