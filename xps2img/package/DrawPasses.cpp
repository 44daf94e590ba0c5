// The corrections of what MuPDF 1.21 cannot draw, part by part (DrawPasses.h).
#include "package/DrawPasses.h"

#include "package/CmykJpeg.h"
#include "package/ContextColor.h"
#include "package/Package.h"
#include "package/PartNames.h"

#include <new>
#include <set>

namespace xps2img {

namespace {

// Page and resource markup as the package check found it, by reference.
bool isMarkup(const Package& package, const std::string& name)
{
    return package.isPagePart(name) || package.isDictionaryPart(name);
}

// What is said about a part, told on the pages that use it (itself when it is
// a page; else as the package check found them, by what their markup names).
// A warning no page takes goes to the part; a page that cannot be drawn right
// fails (refused), which no page means no one.
void tell(Package& package, const std::string& name, const std::string& text, bool refusal)
{
    const std::vector<std::string> pages =
        package.isPagePart(name) ? std::vector<std::string>{name} : package.pagesUsing(name);
    for (const std::string& page : pages) {
        if (refusal)
            package.refusePage(page, text);
        else
            package.note(page, text);
    }
    if (pages.empty() && !refusal)
        package.note(name, text);
}

bool isJpeg(const Package& package, const std::string& name)
{
    const std::string extension = extensionOf(name);
    return extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif" ||
           package.contentType(name) == "image/jpeg";
}

// A CMYK JPEG with its own profile, as PNG through that profile; any other
// JPEG is left as it is.
void convertCmykJpeg(Package& package, const std::string& name)
{
    std::string bytes;
    try {
        bytes = package.read(name);
    } catch (const PackageError&) { // MuPDF says what it makes of it
        return;
    }
    if (!isCmykJpegWithProfile(bytes))
        return;
    std::string png;
    std::string message;
    try {
        if (cmykJpegToPng(bytes, png, message))
            package.replace(name, std::move(png));
    } catch (const std::bad_alloc&) {
        message = "not enough memory to convert it";
    }
    if (!message.empty())
        tell(package, name, "cannot convert the CMYK image /" + name + ": " + message, false);
}

} // namespace

bool imagesAsTheyAre(Package& package)
{
    for (const std::string& name : package.partNames()) {
        if (!isJpeg(package, name))
            continue;
        try {
            if (isCmykJpegWithProfile(package.read(name)))
                return false;
        } catch (const PackageError&) { // left to MuPDF, as correctForDrawing leaves it
        }
    }
    return true;
}

void correctForDrawing(Package& package, bool imagesChecked)
{
    const std::vector<std::string> names = package.partNames();
    ContextColors colors([&package](const std::string& name) -> std::optional<std::string> {
        try {
            if (package.has(name))
                return package.read(name);
        } catch (const PackageError&) { // over the limits: the colours are left as they are
        }
        return std::nullopt;
    });
    for (const std::string& name : names) {
        if (isJpeg(package, name)) {
            if (!imagesChecked)
                convertCmykJpeg(package, name);
            continue;
        }
        if (!isMarkup(package, name) || package.colourFree(name))
            continue;
        std::string markup;
        try {
            markup = package.read(name);
        } catch (const PackageError&) { // too large or damaged: MuPDF meets it as it is
            continue;
        }
        if (!ContextColors::mentioned(markup))
            continue;
        std::vector<std::string> warnings;
        // Appended rather than "/" + ...: GCC 12 at -O3 sees an overlap there
        // that cannot happen (-Wrestrict, its bug 105329).
        std::string directory = "/";
        directory += directoryOf(name);
        if (std::optional<std::string> rewritten = colors.rewrite(markup, directory, warnings))
            package.replace(name, std::move(*rewritten));
        for (const std::string& warning : warnings)
            tell(package, name, warning, false);
    }
}

} // namespace xps2img
