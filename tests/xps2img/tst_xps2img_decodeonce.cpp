// Bands of one display list drawn on many threads at once: each image is
// decoded once for all of them, and the bands come out as one thread draws
// the whole page. The images are made here, with a decoder that counts its
// calls and takes a while, so that bands drawn side by side would all miss
// MuPDF's store at the same moment.
#include "SharedContext.h"
#include "base/DecodeOnce.h"
#include "base/MuPdf.h"

#include <QtTest>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

using namespace xps2img;
using xpstest::SharedContext;

namespace {

constexpr int kWidth = 120;
constexpr int kBandRows = 40;
constexpr int kBands = 8;
constexpr int kImageSide = 16;

// Decodes running at once, of any image, and the most seen.
std::atomic<int> g_running{0};
std::atomic<int> g_mostAtOnce{0};

// An image whose decoder counts its calls, sleeps long enough for every band
// to reach it, and fails its first calls when told to.
struct CountingImage {
    fz_image super;
    std::atomic<int>* decodes;
    int failing; // how many of the first calls fail
    unsigned char shade;
    int sleepMs;
};

fz_pixmap* decodeCounting(fz_context* ctx, fz_image* base, fz_irect* subarea, int, int, int*)
{
    if (subarea) // always the whole image, like the decoders of an XPS page's images
        *subarea = fz_irect{0, 0, base->w, base->h};
    auto* image = reinterpret_cast<CountingImage*>(base);
    const int call = image->decodes->fetch_add(1);
    const int running = ++g_running;
    for (int most = g_mostAtOnce;
         running > most && !g_mostAtOnce.compare_exchange_weak(most, running);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(image->sleepMs));
    --g_running;
    if (call < image->failing)
        fz_throw(ctx, FZ_ERROR_GENERIC, "the decode fails");
    fz_pixmap* pixmap = fz_new_pixmap(ctx, fz_device_rgb(ctx), base->w, base->h, nullptr, 0);
    // Rows of the image differ, so a band drawn from the wrong rows shows.
    for (int y = 0; y < pixmap->h; ++y)
        for (int x = 0; x < pixmap->w; ++x) {
            unsigned char* pixel = pixmap->samples + y * pixmap->stride + x * 3;
            pixel[0] = image->shade;
            pixel[1] = static_cast<unsigned char>(y * 15);
            pixel[2] = static_cast<unsigned char>(x * 15);
        }
    return pixmap;
}

size_t sizeOfCounting(fz_context*, fz_image*)
{
    return sizeof(CountingImage);
}

void dropCounting(fz_context*, fz_image*) {}

fz_image* countingImage(fz_context* ctx, std::atomic<int>& decodes, int failing,
                        unsigned char shade, int sleepMs)
{
    fz_image* image = fz_new_image_of_size(
        ctx, kImageSide, kImageSide, 8, fz_device_rgb(ctx), 96, 96, 0, 0, nullptr, nullptr, nullptr,
        sizeof(CountingImage), decodeCounting, sizeOfCounting, dropCounting);
    auto* counting = reinterpret_cast<CountingImage*>(image);
    counting->decodes = &decodes;
    counting->failing = failing;
    counting->shade = shade;
    counting->sleepMs = sleepMs;
    return image;
}

struct Fixture {
    std::vector<std::atomic<int>> decodes;
    DisplayListPtr list;
};

// A page of kBands bands, each image drawn over all of it; a few images take
// long enough to decode for all the bands to come to the first.
Fixture pageOfImages(fz_context* ctx, int images, int failing)
{
    Fixture fixture{std::vector<std::atomic<int>>(static_cast<size_t>(images)), {}};
    const fz_rect page{0, 0, kWidth, kBandRows * kBands};
    fixture.list = DisplayListPtr(ctx, fz_new_display_list(ctx, page));
    fz_device* device = fz_new_list_device(ctx, fixture.list.get());
    for (int i = 0; i < images; ++i) {
        fz_image* image = countingImage(ctx, fixture.decodes[static_cast<size_t>(i)], failing,
                                        static_cast<unsigned char>(i * 3), images > 3 ? 2 : 30);
        fz_fill_image(ctx, device, image, fz_scale(page.x1, page.y1), 1, fz_default_color_params);
        fz_drop_image(ctx, image);
    }
    fz_close_device(ctx, device);
    fz_drop_device(ctx, device);
    return fixture;
}

struct Band {
    QByteArray samples;
    int errors = 0;
};

Band drawOne(fz_context* ctx, fz_display_list* list, int y, int rows, DecodeOnce* decodes)
{
    Caught caught;
    PixmapPtr pixmap(ctx, newPixmap(ctx, kWidth, rows, 72, 3, &caught));
    pixmap->y = y;
    fz_cookie cookie{};
    Band band;
    if (!drawBand(ctx, list, fz_identity, pixmap.get(), &cookie, &caught, decodes))
        band.errors = -1;
    else
        band.errors = cookie.errors;
    band.samples = QByteArray(reinterpret_cast<const char*>(pixmap->samples),
                              static_cast<qsizetype>(pixmap->stride) * rows);
    return band;
}

} // namespace

class TestXps2imgDecodeOnce : public QObject {
    Q_OBJECT

private:
    SharedContext m_ctx;

    // Every band at once, each on a thread and a context of its own.
    std::vector<Band> drawBandsAtOnce(fz_display_list* list, DecodeOnce* decodes)
    {
        std::vector<Band> bands(kBands);
        std::barrier start(kBands);
        std::vector<std::thread> threads;
        for (int i = 0; i < kBands; ++i) {
            ContextPtr clone(nullptr, fz_clone_context(m_ctx.get()));
            threads.emplace_back([&, i, clone = std::move(clone)] {
                start.arrive_and_wait();
                bands[static_cast<size_t>(i)] =
                    drawOne(clone.get(), list, i * kBandRows, kBandRows, decodes);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        return bands;
    }

    // The page as one thread draws it whole, cut where the bands are.
    QByteArray wholePage(fz_display_list* list)
    {
        fz_empty_store(m_ctx.get());
        const Band whole = drawOne(m_ctx.get(), list, 0, kBandRows * kBands, nullptr);
        return whole.errors == 0 ? whole.samples : QByteArray();
    }

private slots:
    void initTestCase() { QVERIFY(m_ctx); }
    void init()
    {
        fz_empty_store(m_ctx.get());
        g_mostAtOnce = 0;
    }

    void oneDecodeForAllBands_data()
    {
        QTest::addColumn<int>("images");
        QTest::newRow("one image") << 1;
        QTest::newRow("three images over each other") << 3;
    }
    void oneDecodeForAllBands()
    {
        QFETCH(int, images);
        Fixture page = pageOfImages(m_ctx.get(), images, 0);
        DecodeOnce decodes;
        const std::vector<Band> bands = drawBandsAtOnce(page.list.get(), &decodes);
        for (int i = 0; i < images; ++i)
            QCOMPARE(page.decodes[static_cast<size_t>(i)].load(), 1);
        QByteArray joined;
        for (const Band& band : bands) {
            QCOMPARE(band.errors, 0);
            joined += band.samples;
        }
        const QByteArray expected = wholePage(page.list.get());
        QVERIFY(!expected.isEmpty());
        QVERIFY(joined == expected);
    }

    // Without the turns, the fixture's bands do race: each decodes the image.
    void bandsRaceWithoutTurns()
    {
        Fixture page = pageOfImages(m_ctx.get(), 1, 0);
        drawBandsAtOnce(page.list.get(), nullptr);
        QVERIFY2(page.decodes[0].load() > 1, "the fixture no longer makes the bands race");
    }

    // A first decode that fails leaves the image to the next band: one band
    // is drawn without it (counted as an error), the others with it.
    void failedDecodeLeftToTheNext()
    {
        Fixture page = pageOfImages(m_ctx.get(), 1, 1);
        DecodeOnce decodes;
        const std::vector<Band> bands = drawBandsAtOnce(page.list.get(), &decodes);
        QCOMPARE(page.decodes[0].load(), 2);
        const QByteArray expected = wholePage(page.list.get());
        QVERIFY(!expected.isEmpty());
        int failed = 0;
        for (size_t i = 0; i < bands.size(); ++i) {
            if (bands[i].errors != 0) {
                ++failed;
                continue;
            }
            const qsizetype size = bands[i].samples.size();
            QVERIFY2(bands[i].samples == expected.mid(static_cast<qsizetype>(i) * size, size),
                     qPrintable(QString("band %1").arg(i)));
        }
        QCOMPARE(failed, 1);
    }

    // An image that cannot be decoded at all: after a second failure in turn,
    // the other bands try at once, rather than each waiting for the one
    // before to fail.
    void undecodableLeftToEachBand()
    {
        Fixture page = pageOfImages(m_ctx.get(), 1, kBands);
        DecodeOnce decodes;
        const std::vector<Band> bands = drawBandsAtOnce(page.list.get(), &decodes);
        QCOMPARE(page.decodes[0].load(), kBands);
        QVERIFY(g_mostAtOnce > 1);
        for (const Band& band : bands)
            QVERIFY(band.errors != 0);
    }

    // More images than the turns keep: the rest are decoded by each band for
    // itself, and every band is still drawn.
    void moreImagesThanTurns()
    {
        constexpr int kImages = 70;
        Fixture page = pageOfImages(m_ctx.get(), kImages, 0);
        DecodeOnce decodes;
        const std::vector<Band> bands = drawBandsAtOnce(page.list.get(), &decodes);
        for (int i = 0; i < kImages; ++i)
            QVERIFY(page.decodes[static_cast<size_t>(i)].load() >= 1);
        QCOMPARE(page.decodes[0].load(), 1);
        QByteArray joined;
        for (const Band& band : bands) {
            QCOMPARE(band.errors, 0);
            joined += band.samples;
        }
        QVERIFY(joined == wholePage(page.list.get()));
    }
};

QTEST_GUILESS_MAIN(TestXps2imgDecodeOnce)
#include "tst_xps2img_decodeonce.moc"
