// Writes the package targets' seed corpus into the folder given: small XPS
// packages from the tests' XPS writer, one for each shape of package the
// package readers walk differently.
#include "JxrFixtures.h"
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

// Page markup of the kinds the package reader mends before MuPDF sees it.
XpsWriter markupToMend()
{
    XpsWriter writer;
    writer.addDocument(
        {Page{200, 100,
              QStringLiteral("<Path Data=\"M0,0 L200,0 200,100 0,100Z\"><Path.Fill>"
                             "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" "
                             "EndPoint=\"0.0001,0\" SpreadMethod=\"Reflect\">"
                             "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF0000\" "
                             "Offset=\"0\"/></LinearGradientBrush.GradientStops>"
                             "</LinearGradientBrush></Path.Fill></Path>"
                             "<Canvas Clip=\"M0,0 C1,2\"><Path Fill=\"#000\" "
                             "Data=\"M 0,0 A 8,8 1e10 0 1 10,10 L1,1 2,2 3\"/></Canvas>")}});
    return writer;
}

// A page stored in two pieces, the last one marked, with an override for its
// content type.
QByteArray piecedPage()
{
    const QByteArray page = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                            "Width=\"793.7\" Height=\"1122.5\"><Path Fill=\"#000\" "
                            "Data=\"M0,0 L10,10 10,0Z\"/></FixedPage>";
    return XpsWriter::zip(
        {{QStringLiteral("[Content_Types].xml"),
          "<Types><Default Extension=\"rels\" ContentType=\"application/"
          "vnd.openxmlformats-package.relationships+xml\"/><Override PartName=\"/p.fpage\" "
          "ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/></Types>"},
         {QStringLiteral("_rels/.rels"),
          "<Relationships><Relationship Target=\"/s.fdseq\" "
          "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\"/>"
          "</Relationships>"},
         {QStringLiteral("s.fdseq"), "<FixedDocumentSequence><DocumentReference Source=\"d.fdoc\"/>"
                                     "</FixedDocumentSequence>"},
         {QStringLiteral("d.fdoc"),
          "<FixedDocument><PageContent Source=\"p.fpage\"/></FixedDocument>"},
         {QStringLiteral("p.fpage/[0].piece"), page.first(40)},
         {QStringLiteral("p.fpage/[1].last.piece"), page.sliced(40)}},
        Compression::Stored);
}

// A page painted with a small HD Photo image: what jxrlib decodes is then
// in reach of the mutator.
QByteArray hdPhotoPage()
{
    QList<Samples> pixels;
    for (int i = 0; i < 8 * 8; ++i)
        pixels.append({double(i * 4 % 256), double(i * 7 % 256), double(i * 13 % 256)});
    QString error;
    const QByteArray image = encodeJxr(JxrImage{Source::Rgb8, 9, 8, 8, pixels}, error);
    if (image.isEmpty()) {
        std::fprintf(stderr, "make_package_seeds: %s\n", qPrintable(error));
        return {};
    }
    XpsWriter writer;
    writer.addDocument(
        {Page{96, 96,
              QStringLiteral("<Path Data=\"M 0,0 L 96,0 96,96 0,96 Z\"><Path.Fill><ImageBrush "
                             "ImageSource=\"/Resources/Images/photo.wdp\" Viewbox=\"0,0,8,8\" "
                             "ViewboxUnits=\"Absolute\" Viewport=\"0,0,96,96\" "
                             "ViewportUnits=\"Absolute\"/></Path.Fill></Path>")}});
    writer.addPart(QStringLiteral("/Resources/Images/photo.wdp"), image);
    return writer.package();
}

// Images that carry a colour profile of their own, and one given a profile
// by its markup: what the package reader converts through LittleCMS. Empty
// when Ghostscript's ROMM profile (libgs-common) is not installed.
QByteArray profiledImages()
{
    QFile file(QStringLiteral("/usr/share/color/icc/ghostscript/rommrgb.icc"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray profile = file.readAll();
    const QList<int> rgb = {51, 102, 204};
    const QStringList sources = {QStringLiteral("/i.jpg"), QStringLiteral("/i.png"),
                                 QStringLiteral("/i.tif"),
                                 QStringLiteral("{ColorConvertedBitmap /plain.png /p.icc}")};
    QString body;
    for (const QString& source : sources)
        body += QStringLiteral("<Path Data=\"M 0,0 L 8,0 8,8 0,8 Z\"><Path.Fill><ImageBrush "
                               "ImageSource=\"%1\" Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" "
                               "Viewport=\"0,0,8,8\" ViewportUnits=\"Absolute\"/></Path.Fill>"
                               "</Path>")
                    .arg(source);
    XpsWriter writer;
    writer.addDocument({Page{96, 96, body}});
    writer.addPart(QStringLiteral("/i.jpg"), withJpegProfile(solidJpeg(4, 4, rgb), profile, 200));
    writer.addPart(QStringLiteral("/i.png"), solidPng(4, 4, rgb, zlibStream(profile)));
    writer.addPart(QStringLiteral("/i.tif"), solidTiff(4, 4, rgb, profile));
    writer.addPart(QStringLiteral("/plain.png"), solidPng(4, 4, rgb));
    writer.addPart(QStringLiteral("/p.icc"), profile);
    return writer.package();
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

    const bool written =
        write(folder, QStringLiteral("microsoft-deflated.xps"),
              twoDocuments(Flavor::Microsoft, Compression::Deflated).package()) &&
        write(folder, QStringLiteral("openxps-stored.oxps"),
              twoDocuments(Flavor::OpenXps, Compression::Stored).package()) &&
        write(folder, QStringLiteral("missing-page.xps"), missingPage.package()) &&
        write(folder, QStringLiteral("relative-names.xps"), relativeNames()) &&
        write(folder, QStringLiteral("pieced-page.xps"), piecedPage()) &&
        write(folder, QStringLiteral("markup-to-mend.xps"), markupToMend().package());
    const QByteArray hdPhoto = hdPhotoPage();
    const QByteArray profiled = profiledImages();
    const bool profiledWritten =
        profiled.isEmpty() || write(folder, QStringLiteral("profiled-images.xps"), profiled);
    return written && profiledWritten && !hdPhoto.isEmpty() &&
                   write(folder, QStringLiteral("hd-photo.xps"), hdPhoto)
               ? 0
               : 1;
}
