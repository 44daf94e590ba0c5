// Every page of the shared corpus's real documents against MuPDF's own raster
// of it (mutool draw, Debian's mupdf-tools) at 150 dpi: the image has the
// page's exact size in inches times the resolution, rounded, and only the
// edge may differ, as both draw at one uniform scale.
#include "ConverterRun.h"
#include "Corpus.h"

#include "package/DocumentSource.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace xpstest;

namespace {

constexpr int kDpi = 150;
constexpr double kMinPsnr = 35.0;

// The exact page sizes by the converter's own reader of them, with MuPDF's
// page count (its documents as MuPDF reads them).
std::vector<xps2img::PageSize> exactSizes(const QString& path, int& pages)
{
    fz_context* ctx = quietContext();
    pages = -1;
    fz_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx)
    {
        doc = fz_open_document(ctx, path.toUtf8().constData());
        pages = fz_count_pages(ctx, doc);
    }
    fz_always(ctx)
    {
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx)
    {
        pages = -1;
    }
    std::vector<xps2img::PageSize> sizes;
    try {
        if (pages > 0)
            sizes = xps2img::DocumentSource(ctx, path.toStdString()).pageSizes(pages);
    } catch (const xps2img::PackageError&) { // refused: no sizes
    }
    fz_drop_context(ctx);
    return sizes;
}

// Peak signal to noise ratio of a against b over the area both cover.
double psnr(const QImage& a, const QImage& b)
{
    const int width = qMin(a.width(), b.width());
    const int height = qMin(a.height(), b.height());
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < height; ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < width * 3; ++i) {
            const double d = double(p[i]) - double(q[i]);
            sum += d * d;
        }
    }
    const double mse = sum / (double(width) * height * 3);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

class TestXps2imgFidelity : public QObject {
    Q_OBJECT

private slots:
    // Without real documents the table below would have no rows.
    void holdsDocuments()
    {
        QVERIFY2(!corpusDocuments(QStringLiteral("real")).isEmpty(), qPrintable(kCorpus + "/real"));
    }

    void againstMupdf_data()
    {
        QTest::addColumn<QString>("path");
        for (const QString& path : corpusDocuments(QStringLiteral("real")))
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
    }
    void againstMupdf()
    {
        QFETCH(QString, path);
        int pages = 0;
        const std::vector<xps2img::PageSize> sizes = exactSizes(path, pages);
        QVERIFY(pages > 0);
        QCOMPARE(int(sizes.size()), pages);

        QTemporaryDir dir;
        const QString ours = dir.filePath("ours");
        const QString theirs = dir.filePath("theirs");
        QVERIFY(QDir().mkpath(ours) && QDir().mkpath(theirs));
        const RunResult run = runConverter(
            {path, ours, "-f", "png", "-d", QString::number(kDpi), "-i", "p", "-j", "2"});
        QCOMPARE(run.exitCode, 0);
        QProcess mutool;
        mutool.start("mutool",
                     {"draw", "-q", "-r", QString::number(kDpi), "-o", theirs + "/m%d.png", path});
        QVERIFY2(mutool.waitForFinished(300000) && mutool.exitCode() == 0,
                 "mutool draw failed (scripts/install-deps.sh installs mupdf-tools)");

        for (int n = 1; n <= pages; ++n) {
            const QImage mine(ours + QStringLiteral("/p%1.png").arg(n));
            const QImage peer(theirs + QStringLiteral("/m%1.png").arg(n));
            QVERIFY2(!mine.isNull() && !peer.isNull(), qPrintable(QString::number(n)));
            const xps2img::PageSize& exact = sizes[size_t(n - 1)];
            QVERIFY2(exact.width > 0 && exact.height > 0, qPrintable(QString::number(n)));
            const QSize expected(int(std::lround(exact.width / 96 * kDpi)),
                                 int(std::lround(exact.height / 96 * kDpi)));
            QVERIFY2(mine.size() == expected,
                     qPrintable(QStringLiteral("page %1: %2×%3, exactly %4×%5")
                                    .arg(n)
                                    .arg(mine.width())
                                    .arg(mine.height())
                                    .arg(expected.width())
                                    .arg(expected.height())));
            const double ratio = psnr(mine, peer);
            QVERIFY2(ratio >= kMinPsnr,
                     qPrintable(QStringLiteral("page %1: %2 dB against mutool").arg(n).arg(ratio)));
        }
    }
};

LUMENFOLD_CORPUS_TEST_MAIN(TestXps2imgFidelity)
#include "tst_xps2img_fidelity.moc"
