// The package's core properties as the PDF's Info dictionary and XMP
// metadata: read with MuPDF's zip and XML readers, written with its PDF
// objects.
#include "output/PdfMetadata.h"

#include "package/PackageParts.h"
#include "package/PartNames.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace xps2img {

namespace {

// Compared with the end of the relationship's type, so the namespace in front of it may differ.
constexpr std::string_view kCoreRelationship = "/metadata/core-properties";

// A tag's name without its namespace prefix.
std::string_view localName(const char* tag)
{
    // A node without a tag, such as text, gives an empty name that matches nothing. The view
    // points into tag, so it is valid only as long as the XML tree; "dc:title" gives "title".
    const std::string_view name(tag ? tag : "");
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The text inside an element (its text nodes, joined).
std::string textOf(fz_xml* element)
{
    // Takes direct children only: text inside a nested element is left out.
    std::string text;
    for (fz_xml* node = fz_xml_down(element); node; node = fz_xml_next(node))
        if (const char* piece = fz_xml_text(node))
            text += piece;
    return text;
}

// The core properties part that the package's relationships name; empty when
// they name none.
std::string corePropertiesPart(fz_context* ctx, fz_archive* zip)
{
    // The relationships of the package as a whole, not those of one of its parts.
    const XmlPtr rels(ctx, readPartXml(ctx, zip, "_rels/.rels"));
    if (!rels)
        return {};
    for (fz_xml* node = fz_xml_down(fz_xml_root(rels.get())); node; node = fz_xml_next(node)) {
        const char* type = fz_xml_att(node, "Type");
        const char* target = fz_xml_att(node, "Target");
        // The first relationship that has the type and a target wins; its target is resolved
        // against the package's root.
        if (localName(fz_xml_tag(node)) == "Relationship" && type && target &&
            std::string_view(type).ends_with(kCoreRelationship))
            return resolvePartName("", target);
    }
    return {};
}

// Reads `digits` digits at text[at]; false when they are not there.
bool digitsAt(const std::string& text, size_t at, size_t digits, int& value)
{
    // Too short a text leaves value as it was, while a character that is no digit leaves it partly
    // built, so value counts only when the result is true. In "2024-05-17", two digits at 5 give
    // 5.
    if (at + digits > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int daysIn(int year, int month)
{
    // month must be 1 to 12, as it is an index here; convertDate() tests that before it calls.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // So 2000 and 2024 are leap years and 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string twoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// XML text: the markup characters escaped, and the control characters XML
// 1.0 cannot hold left out.
std::string escapeXml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Without the cast, the bytes of UTF-8 text from 0x80 up would be negative where char
            // is signed, and would be dropped as control characters.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
    return out;
}

// The XMP packet: Dublin Core, the PDF and the basic XMP schemas.
std::string xmpPacket(const CoreProperties& properties, const std::string& producer,
                      const std::optional<MetadataDate>& created,
                      const std::optional<MetadataDate>& modified)
{
    // XMP wants titles and descriptions as a list of languages, here with the default alone. An
    // empty value leaves the whole element out. name goes in unescaped, so it must be a plain tag
    // name.
    auto alternative = [](const char* name, const std::string& value) {
        return value.empty()
                   ? std::string()
                   : std::string("<") + name + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
                         escapeXml(value) + "</rdf:li></rdf:Alt></" + name + ">\n";
    };
    auto simple = [](const char* name, const std::string& value) {
        return value.empty()
                   ? std::string()
                   : std::string("<") + name + ">" + escapeXml(value) + "</" + name + ">\n";
    };
    // The bytes in begin are U+FEFF in UTF-8, which tells a reader the packet's encoding; the id
    // is fixed by the XMP standard and must stay as it is.
    std::string xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                      "<rdf:Description rdf:about=\"\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                      "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
                      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
                      "<dc:format>application/pdf</dc:format>\n";
    xmp += alternative("dc:title", properties.title);
    // An ordered list, as Dublin Core's creator is in XMP, but the author's text goes in as one
    // item even if it names several people.
    if (!properties.author.empty())
        xmp += "<dc:creator><rdf:Seq><rdf:li>" + escapeXml(properties.author) +
               "</rdf:li></rdf:Seq></dc:creator>\n";
    xmp += alternative("dc:description", properties.subject);
    xmp += simple("pdf:Keywords", properties.keywords);
    xmp += simple("pdf:Producer", producer);
    if (created)
        xmp += simple("xmp:CreateDate", created->xmp);
    if (modified)
        xmp += simple("xmp:ModifyDate", modified->xmp);
    // end="w" marks the packet as one that may be edited in place.
    xmp += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return xmp;
}

} // namespace

CoreProperties readCoreProperties(fz_context* ctx, const char* path)
{
    // Returned empty whenever the package, the relationship or the part cannot be read, so missing
    // properties do not stop the PDF from being made.
    CoreProperties properties;
    const ArchivePtr zip(ctx, openZip(ctx, path));
    if (!zip)
        return properties;
    const std::string part = corePropertiesPart(ctx, zip.get());
    const XmlPtr core(ctx, part.empty() ? nullptr : readPartXml(ctx, zip.get(), part));
    if (!core)
        return properties;
    // Element names without prefix, each with the member it fills; note that creator becomes
    // author. Another property needs a row here and its own use in addMetadata().
    const struct {
        std::string_view name;
        std::string CoreProperties::*field;
    } kFields[] = {{"title", &CoreProperties::title},     {"creator", &CoreProperties::author},
                   {"subject", &CoreProperties::subject}, {"keywords", &CoreProperties::keywords},
                   {"created", &CoreProperties::created}, {"modified", &CoreProperties::modified}};
    // Elements not in the table are passed over, and if one occurs twice the later text replaces
    // the earlier.
    for (fz_xml* node = fz_xml_down(fz_xml_root(core.get())); node; node = fz_xml_next(node)) {
        const std::string_view name = localName(fz_xml_tag(node));
        for (const auto& field : kFields)
            if (name == field.name)
                properties.*(field.field) = textOf(node);
    }
    return properties;
}

// Builds the PDF and the XMP form side by side and returns as soon as the text ends at a whole
// year, month or day, so no precision is made up. "2024-05-17T08:30:00+02:00" gives
// "D:20240517083000+02'00'" for PDF and the same text again for XMP.
std::optional<MetadataDate> convertDate(const std::string& w3cdtf)
{
    int year = 0, month = 0, day = 0;
    if (!digitsAt(w3cdtf, 0, 4, year))
        return std::nullopt;
    MetadataDate date{"D:" + w3cdtf.substr(0, 4), w3cdtf.substr(0, 4)};
    if (w3cdtf.size() == 4)
        return date;
    // The tests depend on their order: the text is longer than 4 here, and the two digits are
    // known to be there before month is compared.
    if (w3cdtf[4] != '-' || !digitsAt(w3cdtf, 5, 2, month) || month < 1 || month > 12)
        return std::nullopt;
    date.pdf += twoDigits(month);
    date.xmp.append("-").append(twoDigits(month));
    if (w3cdtf.size() == 7)
        return date;
    // The month has been checked by now, as daysIn() needs. "2023-02-29" is refused, "2024-02-29"
    // is not.
    if (w3cdtf[7] != '-' || !digitsAt(w3cdtf, 8, 2, day) || day < 1 || day > daysIn(year, month))
        return std::nullopt;
    date.pdf += twoDigits(day);
    date.xmp.append("-").append(twoDigits(day));
    if (w3cdtf.size() == 10)
        return date;
    int hours = 0, minutes = 0, seconds = 0;
    // Hours without minutes are refused, as the format has no such form; the size is tested before
    // the character at 13 is read.
    if (w3cdtf[10] != 'T' || !digitsAt(w3cdtf, 11, 2, hours) || hours > 23 || w3cdtf.size() < 14 ||
        w3cdtf[13] != ':' || !digitsAt(w3cdtf, 14, 2, minutes) || minutes > 59)
        return std::nullopt;
    // Just past "YYYY-MM-DDThh:mm". From here on, at marks the first character not yet read;
    // seconds that are absent are written as 00.
    size_t at = 16;
    if (at < w3cdtf.size() && w3cdtf[at] == ':') {
        if (!digitsAt(w3cdtf, at + 1, 2, seconds) || seconds > 59)
            return std::nullopt;
        at += 3;
        if (at < w3cdtf.size() && w3cdtf[at] == '.') { // a fraction: PDF dates hold none
            ++at;
            // A point must be followed by at least one digit. The fraction is dropped from both
            // forms, without rounding.
            const size_t digits = at;
            while (at < w3cdtf.size() && w3cdtf[at] >= '0' && w3cdtf[at] <= '9')
                ++at;
            if (at == digits)
                return std::nullopt;
        }
    }
    const std::string time = twoDigits(hours) + twoDigits(minutes) + twoDigits(seconds);
    date.pdf += time;
    date.xmp += "T" + twoDigits(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
    if (at == w3cdtf.size()) // no zone: local time, as written
        return date;
    // Nothing may follow the Z.
    if (w3cdtf[at] == 'Z' && at + 1 == w3cdtf.size()) {
        date.pdf += "Z";
        date.xmp += "Z";
        return date;
    }
    int zoneHours = 0, zoneMinutes = 0;
    const char sign = w3cdtf[at];
    // A zone such as "+02:00" takes exactly six characters; testing the size first keeps the reads
    // after it inside the text.
    if ((sign != '+' && sign != '-') || w3cdtf.size() != at + 6 ||
        !digitsAt(w3cdtf, at + 1, 2, zoneHours) || zoneHours > 23 || w3cdtf[at + 3] != ':' ||
        !digitsAt(w3cdtf, at + 4, 2, zoneMinutes) || zoneMinutes > 59)
        return std::nullopt;
    // PDF separates the zone's hours and minutes with apostrophes, where XMP keeps the colon.
    date.pdf += sign + twoDigits(zoneHours) + "'" + twoDigits(zoneMinutes) + "'";
    date.xmp += sign + twoDigits(zoneHours) + ":" + twoDigits(zoneMinutes);
    return date;
}

bool addMetadata(fz_context* ctx, pdf_document* pdf, const CoreProperties& properties,
                 const std::string& producer, Caught* caught)
{
    // A date that is empty or cannot be converted is left out of both the Info dictionary and the
    // XMP, without an error.
    const std::optional<MetadataDate> created = convertDate(properties.created);
    const std::optional<MetadataDate> modified = convertDate(properties.modified);
    // Built before the frame, since a jump out of MuPDF would skip the destructors of strings made
    // inside it.
    const std::string xmp = xmpPacket(properties, producer, created, modified);
    // Plain pointers into the strings above, which must stay unchanged until the frame is done.
    const struct {
        pdf_obj* key;
        const char* value;
    } entries[] = {
        {PDF_NAME(Title), properties.title.c_str()},
        {PDF_NAME(Author), properties.author.c_str()},
        {PDF_NAME(Subject), properties.subject.c_str()},
        {PDF_NAME(Keywords), properties.keywords.c_str()},
        {PDF_NAME(Producer), producer.c_str()},
        {PDF_NAME(CreationDate), created ? created->pdf.c_str() : ""},
        {PDF_NAME(ModDate), modified ? modified->pdf.c_str() : ""},
    };
    pdf_obj* info = nullptr;
    pdf_obj* metadata = nullptr;
    fz_buffer* packet = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        info = pdf_add_new_dict(ctx, pdf, 8);
        for (const auto& entry : entries)
            if (*entry.value)
                pdf_dict_put_text_string(ctx, info, entry.key, entry.value);
        // Info hangs from the trailer and the XMP stream from the catalog; both are filled from
        // the same values, so that readers of either see the same.
        pdf_dict_put(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Info), info);
        packet = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(xmp.data()), xmp.size());
        // The last argument, 0, says that the data is not compressed yet; with no dictionary
        // given, MuPDF makes a new one for the stream.
        metadata = pdf_add_stream(ctx, pdf, packet, nullptr, 0);
        pdf_dict_put(ctx, metadata, PDF_NAME(Type), PDF_NAME(Metadata));
        pdf_dict_put(ctx, metadata, PDF_NAME(Subtype), PDF_NAME(XML));
        pdf_dict_put(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root)),
                     PDF_NAME(Metadata), metadata);
    });
    // The PDF keeps its own references. After a failure, those not reached are null, which
    // dropping accepts.
    pdf_drop_obj(ctx, metadata);
    fz_drop_buffer(ctx, packet);
    pdf_drop_obj(ctx, info);
    return ok;
}

} // namespace xps2img
