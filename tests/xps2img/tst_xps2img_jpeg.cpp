// The banded JPEG encoder against TurboJPEG's one-pass encode: the same
// pixels, and exactly the bytes that libjpeg writes with a restart interval of
// one band; and those bytes written whole however the writes are cut short.
#include "base/Posix.h"
#include "output/Encoders.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <thread>

#include <jpeglib.h>
#include <pthread.h>
#include <turbojpeg.h>
#include <unistd.h>

using namespace xps2img;

namespace {

// Text-like rows: runs of white, then noise, different on every row.
std::vector<unsigned char> picture(int width, int height)
{
    // The seed is fixed and quint32 arithmetic wraps, so every call with the same size returns the
    // same picture. The white runs repeat every 97 pixels, not every row: at width 1000 the
    // pattern shifts by 1000 % 97 = 30 pixels from one row to the next.
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    quint32 seed = 12345;
    for (size_t i = 0; i < rgb.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        rgb[i] = (i / 3) % 97 < 60 ? 255 : static_cast<unsigned char>(seed >> 24);
    }
    return rgb;
}

// What one page encodes to, kept in parts: segments is indexed by band, top to bottom, whatever
// order they were encoded in.
struct Bands {
    std::vector<unsigned char> header;
    std::vector<std::vector<unsigned char>> segments;
};

// Encodes every band with one encoder, each from a pointer to its own first row. The header is
// requested with band 0 only, which the descending loop reaches last.
Bands encodeBands(const std::vector<unsigned char>& rgb, int width, int height,
                  const JpegSettings& settings)
{
    JpegBandEncoder encoder;
    const int count = JpegBands::count(width, height, settings);
    const int rows = JpegBands::rowsPerBand(width, settings);
    const size_t stride = static_cast<size_t>(width) * settings.components();
    Bands bands;
    // Sized up front because the loop fills the last element first.
    bands.segments.resize(static_cast<size_t>(count));
    // Out of order, as the workers may do them.
    for (int band = count - 1; band >= 0; --band)
        encoder.encode(rgb.data() + static_cast<size_t>(band) * rows * stride, stride, width,
                       height, band, settings, bands.segments[static_cast<size_t>(band)],
                       band == 0 ? &bands.header : nullptr);
    return bands;
}

std::vector<unsigned char> joined(const JoinedJpeg& jpeg)
{
    std::vector<unsigned char> bytes;
    for (const std::span<const unsigned char> piece : jpeg.pieces())
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

std::vector<unsigned char> banded(const std::vector<unsigned char>& rgb, int width, int height,
                                  const JpegSettings& settings)
{
    const Bands bands = encodeBands(rgb, width, height, settings);
    return joined(JoinedJpeg(bands.header, width, height, bands.segments, settings));
}

// Does nothing, but has to exist: an ignored signal would not interrupt a blocked call, and the
// default action of SIGUSR1 ends the process.
void interrupt(int) {}

// libjpeg in one pass with a restart marker after every band. hSample and
// vSample: the luma's sampling factors (2 and 2 for 4:2:0); components 1 for grey.
std::vector<unsigned char> withRestarts(const std::vector<unsigned char>& rgb, int width,
                                        int height, int quality, int dpi, int hSample = 1,
                                        int vSample = 1, int components = 3)
{
    // These settings serve only to ask JpegBands for the band layout, so they must describe the
    // same sampling as the ones given to banded(). Quality and dpi go to libjpeg directly.
    JpegSettings settings;
    settings.gray = components == 1;
    // vSample is tested first because 4:2:0 has both factors at 2 and would otherwise be taken for
    // 4:2:2.
    settings.subsampling = vSample == 2   ? Subsampling::S420
                           : hSample == 2 ? Subsampling::S422
                                          : Subsampling::S444;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // Starting from null makes jpeg_mem_dest allocate the buffer with malloc and leaves it to the
    // caller to free. The pointer and size are final only after jpeg_finish_compress.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space, so that is set before; it also resets sampling, DCT method and
    // density, so those are set after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The defaults give the luma of a colour image 2x2 sampling, so all factors go back to 1
    // before the wanted luma factors are applied.
    for (int i = 0; i < components; ++i)
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    cinfo.comp_info[0].h_samp_factor = hSample;
    cinfo.comp_info[0].v_samp_factor = vSample;
    // The DCT method changes the coefficients, so byte equality holds only while the band encoder
    // switches at the same quality: 97 takes the slow one here, 90 the fast one.
    cinfo.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(dpi);
    const int mcuWidth = 8 * hSample;
    const int mcuHeight = 8 * vSample;
    // The interval is MCUs per row times MCU rows per band. Width 1001 in 4:2:0 gives (1001 + 15)
    // / 16 = 63 MCUs per row. With a single band it stays 0 and libjpeg writes no restart
    // interval.
    if (JpegBands::count(width, height, settings) > 1)
        cinfo.restart_interval =
            static_cast<unsigned>((width + mcuWidth - 1) / mcuWidth *
                                  (JpegBands::rowsPerBand(width, settings) / mcuHeight));
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + cinfo.next_scanline * width *
                                                             static_cast<size_t>(components));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<unsigned char> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

// Always gives tightly packed RGB (pitch 0). A failed decode returns an empty vector, so callers
// must check for that before comparing two results.
std::vector<unsigned char> decoded(const unsigned char* jpeg, size_t size, int width, int height)
{
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    const int failed = tjDecompress2(handle, jpeg, static_cast<unsigned long>(size), rgb.data(),
                                     width, 0, height, TJPF_RGB, 0);
    tjDestroy(handle);
    return failed ? std::vector<unsigned char>() : rgb;
}

// Counts the pair FF, code. In entropy-coded data a literal FF is followed by a stuffed 00, so
// there the pair can only be a real marker. Writing the bound as i + 1 keeps an empty vector from
// underflowing.
int markers(const std::vector<unsigned char>& jpeg, unsigned char code)
{
    int count = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        count += jpeg[i] == 0xFF && jpeg[i + 1] == code;
    return count;
}

} // namespace

class TestJpegBands : public QObject {
    Q_OBJECT

private slots:
    void sameAsOnePass_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("quality");
        QTest::newRow("one band") << 40 << 30 << 90;
        QTest::newRow("a4-300dpi") << 2480 << 3508 << 90;
        // Three full bands and a fourth of only 5 rows, less than one MCU high.
        QTest::newRow("short last band") << 1000 << JpegBands::rowsPerBand(1000) * 3 + 5 << 75;
        // The height ends exactly on a band boundary, where a rounding slip would add an empty
        // third band.
        QTest::newRow("exact bands") << 1000 << JpegBands::rowsPerBand(1000) * 2 << 90;
        QTest::newRow("accurate dct") << 300 << 7000 << 97;
        // 65500 is libjpeg's largest dimension. A row has 8188 MCUs, so a 16-bit interval holds at
        // most 8 MCU rows, or 64 pixel rows, and 70 rows need a second band.
        QTest::newRow("widest") << 65500 << 70 << 90;
        QTest::newRow("odd width") << 1 << 20000 << 50;
    }

    void sameAsOnePass()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, quality);
        const std::vector<unsigned char> rgb = picture(width, height);
        const std::vector<unsigned char> jpeg =
            banded(rgb, width, height, JpegSettings{.quality = quality, .dpi = 300});
        const int bands = JpegBands::count(width, height);

        QVERIFY(jpeg == withRestarts(rgb, width, height, quality, 300));
        // DD is the marker that defines the restart interval; it appears once, and only if there
        // is something to separate.
        QCOMPARE(markers(jpeg, 0xDD), bands > 1 ? 1 : 0);
        int restarts = 0;
        // Restart markers cycle through D0 to D7, so all eight codes are summed. Ten bands would
        // have nine: D0 to D7, then D0 again.
        for (int code = 0xD0; code <= 0xD7; ++code)
            restarts += markers(jpeg, static_cast<unsigned char>(code));
        QCOMPARE(restarts, bands - 1);

        JpegEncoder turbo;
        const auto [bytes, size] =
            turbo.encode(rgb.data(), width, static_cast<size_t>(width) * 3, height, quality, 300);
        const std::vector<unsigned char> expected = decoded(bytes, size, width, height);
        // Without this, two failed decodes would compare as equal.
        QVERIFY(!expected.empty());
        QVERIFY(decoded(jpeg.data(), jpeg.size(), width, height) == expected);
        if (bands == 1) // nothing to mark: TurboJPEG's very bytes
            QVERIFY(jpeg == std::vector<unsigned char>(bytes, bytes + size));
    }

    // Halved chroma and grey: bands of whole MCU rows (16 high for 4:2:0)
    // and a restart interval counted in those MCUs.
    void otherSamplingSameAsOnePass_data()
    {
        QTest::addColumn<int>("hSample");
        QTest::addColumn<int>("vSample");
        QTest::addColumn<int>("components");
        QTest::newRow("4:2:2") << 2 << 1 << 3;
        QTest::newRow("4:2:0") << 2 << 2 << 3;
        QTest::newRow("grey") << 1 << 1 << 1;
    }
    void otherSamplingSameAsOnePass()
    {
        QFETCH(int, hSample);
        QFETCH(int, vSample);
        QFETCH(int, components);
        JpegSettings settings;
        settings.gray = components == 1;
        settings.subsampling = vSample == 2   ? Subsampling::S420
                               : hSample == 2 ? Subsampling::S422
                                              : Subsampling::S444;
        // Not a multiple of 8 or 16, so the last MCU of each row is partly padding in all three
        // samplings.
        const int width = 1001;
        // The 21 extra rows make a short fourth band: in 4:2:0, one full MCU row of 16 and 5 rows
        // of the next.
        const int height = JpegBands::rowsPerBand(width, settings) * 3 + 21;
        QCOMPARE(JpegBands::rowsPerBand(width, settings) % (8 * vSample), 0);
        std::vector<unsigned char> samples = picture(width, height);
        // picture() makes three bytes per pixel; grey needs one, so the first third is enough.
        if (components == 1)
            samples.resize(samples.size() / 3);
        const std::vector<unsigned char> jpeg = banded(samples, width, height, settings);
        QCOMPARE(JpegBands::count(width, height, settings), 4);
        QVERIFY(jpeg == withRestarts(samples, width, height, settings.quality, settings.dpi,
                                     hSample, vSample, components));
    }

    // A page's bytes written to a pipe that a slow reader drains, the writer
    // interrupted by signals all the while: writev then returns after part of
    // the pieces, often in the middle of one, and the rest must follow from
    // exactly there. More pieces than one writev takes, some of them empty.
    void writtenWholeThroughInterruptions()
    {
        const int width = 1200;
        const int height = 1500;
        const JpegSettings settings{.quality = 95, .dpi = 300};
        const Bands bands = encodeBands(picture(width, height), width, height, settings);
        const std::vector<unsigned char> expected =
            joined(JoinedJpeg(bands.header, width, height, bands.segments, settings));
        QVERIFY(expected.size() > 1'000'000); // far more than the pipe holds
        std::vector<std::span<const unsigned char>> pieces;
        quint32 seed = 7;
        for (size_t at = 0; at < expected.size();) {
            seed = seed * 1664525u + 1013904223u;
            const size_t size = std::min<size_t>(seed >> 22, expected.size() - at); // 0 to 1023
            // The pieces are views into expected, which must stay unchanged until the write is
            // done. An empty piece leaves at where it was, but the seed moves on, so the loop
            // still ends.
            pieces.emplace_back(expected.data() + at, size);
            at += size;
        }
        // IOV_MAX is 1024 on Linux, so over 2048 pieces need at least three writev calls.
        QVERIFY(pieces.size() > 2 * IOV_MAX);

        struct sigaction action {};
        action.sa_handler = interrupt; // no SA_RESTART: a blocked writev returns early
        struct sigaction before {};
        QCOMPARE(::sigaction(SIGUSR1, &action, &before), 0);
        int pipe[2];
        QCOMPARE(::pipe(pipe), 0);
        std::vector<unsigned char> received;
        std::thread reader([&] {
            unsigned char buffer[4096];
            // Only 0, the end of the pipe, stops the loop; an error just goes round again. The
            // sleep after each 4096 bytes at most keeps the pipe full and the writer blocked.
            for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
                if (got > 0)
                    received.insert(received.end(), buffer, buffer + got);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
        std::atomic<bool> writing{true};
        // Taken outside the lambda, where pthread_self would name the interrupting thread instead.
        const pthread_t writer = ::pthread_self();
        std::thread interrupter([&] {
            while (writing) {
                ::pthread_kill(writer, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        const int error = writeAll(pipe[1], pieces);
        // The order matters from here. The interrupter is joined before the old handler returns,
        // as a late SIGUSR1 could then end the process. The write end is closed before the reader
        // is joined, or read would never return 0 and the join would hang.
        writing = false;
        interrupter.join();
        ::close(pipe[1]);
        reader.join();
        ::close(pipe[0]);
        ::sigaction(SIGUSR1, &before, nullptr);

        // Checked only now because a failing QCOMPARE returns at once, and destroying a
        // std::thread that is still joinable terminates the program.
        QCOMPARE(error, 0);
        QCOMPARE(received.size(), expected.size());
        QVERIFY(received == expected);
    }

    void bandsFitTheRestartInterval_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 1;
        QTest::newRow("a4") << 2480;
        QTest::newRow("wide") << 40000;
        QTest::newRow("widest") << 65500;
    }

    void bandsFitTheRestartInterval()
    {
        QFETCH(int, width);
        const int rows = JpegBands::rowsPerBand(width);
        QVERIFY(rows >= 8 && rows % 8 == 0);
        // The restart interval is a 16-bit field. Width 40000 has 5000 MCUs per row, so a band may
        // hold at most 13 MCU rows, or 104 pixel rows.
        QVERIFY((width + 7) / 8 * (rows / 8) <= 65535);
    }
};

QTEST_GUILESS_MAIN(TestJpegBands)
#include "tst_xps2img_jpeg.moc"
