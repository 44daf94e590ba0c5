// The corrections of what MuPDF 1.21 cannot draw, part by part (DrawPasses.h).
#include "package/DrawPasses.h"

#include "package/ContextColor.h"
#include "package/IccColor.h"
#include "package/ImageConversions.h"
#include "package/ImageProfiles.h"
#include "package/Package.h"
#include "package/PartNames.h"
#include "package/ProfiledImage.h"

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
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

// Profiles are looked for in an image's first bytes (most headers end within
// the first few kilobytes), in more of them when the header goes on beyond,
// and in the whole image only when it goes on beyond those too.
constexpr size_t kImageHeads[] = {size_t{1} << 12, size_t{1} << 16};
// No real profile comes near this; a larger one is not read.
constexpr size_t kMaxProfile = size_t{64} << 20;

// JPEG, PNG and TIFF images by their names or content types, as MuPDF finds
// them: the kinds that carry profiles.
bool isProfiledKind(const Package& package, const std::string& name)
{
    static const std::set<std::string> kExtensions = {"jpg", "jpeg", "jpe", "jfif",
                                                      "png", "tif",  "tiff"};
    const std::string type = package.contentType(name);
    return kExtensions.count(extensionOf(name)) > 0 || type == "image/jpeg" ||
           type == "image/png" || type == "image/tiff";
}

ImageProfile embeddedProfile(Package& package, const std::string& name)
{
    try {
        for (const size_t bytes : kImageHeads) {
            const std::string head = package.readHead(name, bytes);
            ImageProfile profile = findImageProfile(head, head.size() < bytes, kMaxProfile);
            if (profile.found != ImageProfile::Found::NeedMore)
                return profile;
        }
        return findImageProfile(package.read(name), true, kMaxProfile);
    } catch (const PackageError&) { // a damaged entry: MuPDF says what it makes of it
        return {};
    }
}

// Whether a profile needs its images converted: one that is sRGB for all
// the output shows (as most embedded profiles are) leaves them as they are,
// undecoded. Each profile is tried once a document.
class ProfileVerdicts {
public:
    bool convertsColours(const std::string& profile)
    {
        auto [verdict, fresh] = m_converts.try_emplace(profile, true);
        if (fresh) {
            std::string why;
            const std::unique_ptr<IccTransform> transform =
                IccTransform::openForImage(profile, false, why);
            verdict->second = !transform || !transform->keepsSrgb();
        }
        return verdict->second;
    }

private:
    std::map<std::string, bool> m_converts; // by the profile's bytes
};

// What becomes of one image's colours: left as they are (no profile, or one
// of sRGB's colours), converted through the profile, or a warning.
struct ImagePlan {
    enum class Action { Leave, Convert, Warn };
    Action action = Action::Leave;
    std::string profile;
    std::string warning;
};

ImagePlan planImage(Package& package, const std::string& name, ProfileVerdicts& verdicts)
{
    if (!isProfiledKind(package, name))
        return {};
    ImageProfile profile = embeddedProfile(package, name);
    if (profile.found == ImageProfile::Found::Unreadable)
        return {ImagePlan::Action::Warn,
                {},
                "cannot use the colour profile of the image /" + name + " (" + profile.why +
                    "); it is drawn as it is"};
    if (profile.found != ImageProfile::Found::Profile || !verdicts.convertsColours(profile.bytes))
        return {};
    return {ImagePlan::Action::Convert, std::move(profile.bytes), {}};
}

// The images converted, in the package, or what kept each from it.
void applyConversions(Package& package, std::vector<ImageConversion>& conversions)
{
    for (ImageConversion& conversion : conversions) {
        const std::string& name = conversion.name;
        if (!conversion.png.empty())
            package.replace(name, std::move(conversion.png));
        else if (conversion.cmyk)
            tell(package, name,
                 "cannot convert the CMYK image /" + name + ": " + conversion.message, false);
        else
            tell(package, name,
                 "cannot convert the colours of the image /" + name + ": " + conversion.message +
                     "; it is drawn as it is",
                 false);
    }
}

// The images that ColorConvertedBitmap gives a profile of their own, each
// image and profile converted once, as a new part beside the image (the image
// may be drawn elsewhere without that profile).
class ConvertedBitmaps {
public:
    ConvertedBitmaps(Package& package, ProfileVerdicts& verdicts)
        : m_package(package)
        , m_verdicts(verdicts)
    {
    }

    std::optional<std::string> operator()(const std::string& image, const std::string& profile,
                                          std::vector<std::string>& warnings)
    {
        auto [done, fresh] = m_done.try_emplace({partKey(image), partKey(profile)});
        if (fresh)
            done->second = convert(image, profile);
        if (!done->second.warning.empty())
            warnings.push_back(done->second.warning);
        return done->second.part;
    }

private:
    struct Converted {
        std::optional<std::string> part;
        std::string warning;
    };

    Converted convert(const std::string& image, const std::string& profile)
    {
        Converted converted;
        std::string message;
        std::string png;
        try {
            const std::string bytes = m_package.has(profile) ? m_package.read(profile) : "";
            if (bytes.empty())
                message = "the package has no such profile";
            else if (!m_verdicts.convertsColours(bytes) && !ownProfileConverts(image))
                return converted; // sRGB's colours: drawn as it is, rightly
            else if (imageThroughProfile(m_package.context(), m_package.read(image), bytes, png,
                                         message))
                converted.part = "/" + addBeside(image, std::move(png));
        } catch (const PackageError& error) {
            message = error.what();
        } catch (const std::bad_alloc&) {
            message = "not enough memory to convert it";
        }
        if (!converted.part)
            converted.warning = "cannot convert the colours of the image /" + image +
                                " through its profile /" + profile + ": " + message +
                                "; it is drawn as it is";
        return converted;
    }

    // Whether the image's own profile, which the bitmap's overrides, has it
    // converted where it is drawn without the bitmap's.
    bool ownProfileConverts(const std::string& image)
    {
        const ImageProfile own = embeddedProfile(m_package, image);
        return own.found == ImageProfile::Found::Profile && m_verdicts.convertsColours(own.bytes);
    }

    // A new part named after image ("a.tif" → "a.tif.1.png"), its name.
    std::string addBeside(const std::string& image, std::string png)
    {
        std::string name;
        do
            name = image + "." + std::to_string(++m_added) + ".png";
        while (m_package.has(name) || m_package.isReplaced(name));
        m_package.add(name, std::move(png));
        return name;
    }

    Package& m_package;
    ProfileVerdicts& m_verdicts;
    std::map<std::pair<std::string, std::string>, Converted> m_done; // by keys
    int m_added = 0;
};

// The colours of one page or resource dictionary, rewritten where MuPDF
// would draw them wrong.
void correctColours(Package& package, ContextColors& colors, const std::string& name)
{
    std::string markup;
    try {
        markup = package.read(name);
    } catch (const PackageError&) { // too large or damaged: MuPDF meets it as it is
        return;
    }
    if (!ContextColors::mentioned(markup))
        return;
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

} // namespace

bool imagesAsTheyAre(Package& package)
{
    ProfileVerdicts verdicts;
    for (const std::string& name : package.partNames())
        if (planImage(package, name, verdicts).action != ImagePlan::Action::Leave)
            return false;
    return true;
}

void correctForDrawing(Package& package, bool imagesChecked, int threads)
{
    const std::vector<std::string> names = package.partNames();
    ProfileVerdicts verdicts;
    ConvertedBitmaps bitmaps(package, verdicts);
    ContextColors colors(
        [&package](const std::string& name) -> std::optional<std::string> {
            try {
                if (package.has(name))
                    return package.read(name);
            } catch (const PackageError&) { // over the limits: the colours are left as they are
            }
            return std::nullopt;
        },
        std::ref(bitmaps));
    // Markup first: a bitmap's own profile is applied to the image as stored.
    for (const std::string& name : names)
        if (isMarkup(package, name) && !package.colourFree(name))
            correctColours(package, colors, name);
    if (imagesChecked)
        return;
    std::vector<ImageConversion> conversions;
    for (const std::string& name : names) {
        ImagePlan plan = planImage(package, name, verdicts);
        if (plan.action == ImagePlan::Action::Convert)
            conversions.push_back({name, std::move(plan.profile), {}, {}, false});
        else if (plan.action == ImagePlan::Action::Warn)
            tell(package, name, plan.warning, false);
    }
    convertImages(package, conversions, threads);
    applyConversions(package, conversions);
}

} // namespace xps2img
