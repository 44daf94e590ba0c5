// Writes the package target's seed corpus into the folder given: small XPS
// packages from the tests' XPS writer, one for each shape of package the
// page-size reader walks differently.
#include "XpsWriter.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

using namespace xpstest;

namespace {

XpsWriter twoDocuments(Flavor flavor, Compression compression)
{
    XpsWriter writer;
    writer.setFlavor(flavor);
    writer.setCompression(compression);
    // A4 and a fractional landscape page: the sizes MuPDF's atoi() would round.
    writer.addDocument({Page{793.7, 1122.5, filledRect(10, 10, 100, 50, "#FF0000")},
                        Page{1122.52, 793.7, QString()}});
    writer.addDocument({Page{96, 96.5, filledRect(0, 0, 96, 96, "#00FF00")}});
    return writer;
}

// Relative part names with "." and "..", a _rels part beside the sequence, and
// a start tag spread over lines with single quotes: the paths the writer above
// never takes.
QByteArray relativeNames()
{
    const QByteArray relationships =
        "<Relationships><Relationship Target=\"Seq/Doc.fdseq\" "
        "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\"/>"
        "</Relationships>";
    return XpsWriter::zip(
        {{QStringLiteral("_rels/.rels"), relationships},
         {QStringLiteral("Seq/Doc.fdseq"),
          "<FixedDocumentSequence><DocumentReference Source=\"./d/../d/1.fdoc\"/>"
          "<DocumentReference Source=\"d/1.fdoc\"/></FixedDocumentSequence>"},
         {QStringLiteral("Seq/d/1.fdoc"),
          "<FixedDocument><PageContent Source=\"../p/1.fpage\"/>"
          "<PageContent Source=\"/Seq/p/1.fpage\"/></FixedDocument>"},
         {QStringLiteral("Seq/p/1.fpage"),
          "<FixedPage\n\tHeight = '1122.5'\r\n Width='7.937e2' xmlns=\"x\"></FixedPage>"}},
        Compression::Deflated);
}

bool write(const QDir& folder, const QString& name, const QByteArray& bytes)
{
    QFile file(folder.filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_package_seeds FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral(".")))
        return 1;

    XpsWriter missingPage = twoDocuments(Flavor::Microsoft, Compression::Stored);
    missingPage.omitPart(QStringLiteral("Documents/1/Pages/2.fpage"));

    const bool written = write(folder, QStringLiteral("microsoft-deflated.xps"),
                               twoDocuments(Flavor::Microsoft, Compression::Deflated).package()) &&
                         write(folder, QStringLiteral("openxps-stored.oxps"),
                               twoDocuments(Flavor::OpenXps, Compression::Stored).package()) &&
                         write(folder, QStringLiteral("missing-page.xps"), missingPage.package()) &&
                         write(folder, QStringLiteral("relative-names.xps"), relativeNames());
    return written ? 0 : 1;
}
