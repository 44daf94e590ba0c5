#pragma once

// The package's core properties, read and written into the PDF as its Info
// dictionary and XMP metadata.

#include "base/MuPdf.h"

#include <mupdf/pdf.h>

#include <optional>
#include <string>

namespace xps2img {

// The package's core properties, as its docProps/core.xml (or wherever the
// package's relationship points) gives them; empty for what it leaves out.
struct CoreProperties {
    std::string title;
    std::string author; // dc:creator
    std::string subject;
    std::string keywords;
    std::string created; // W3CDTF, as written
    std::string modified;
};

// Reads them from the package at path with MuPDF's zip and XML readers; all
// empty when the package has none or they cannot be read.
CoreProperties readCoreProperties(fz_context* ctx, const char* path);

// A date as a PDF date string and as XMP writes it.
struct MetadataDate {
    std::string pdf; // "D:20140218093005Z", "D:20140218093005+01'00'", "D:20140218"
    std::string xmp; // "2014-02-18T09:30:05Z", "2014-02-18T09:30:05+01:00", "2014-02-18"
};

// A W3CDTF date (year, month, day, then hours, minutes, seconds with their
// fraction and a zone); nullopt for text that is not one.
std::optional<MetadataDate> convertDate(const std::string& w3cdtf);

// The PDF's Info dictionary and its XMP metadata stream, from properties and
// the producer's name. False, with MuPDF's message in caught, when MuPDF fails.
bool addMetadata(fz_context* ctx, pdf_document* pdf, const CoreProperties& properties,
                 const std::string& producer, Caught* caught);

} // namespace xps2img
