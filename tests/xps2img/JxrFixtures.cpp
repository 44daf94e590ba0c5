/*
 * Turns lists of pixel samples into JPEG XR bytes by two routes. One writes the samples as a PNM
 * or TIFF file, runs JxrEncApp on it and reads back what it wrote; the other hands CMYK bytes to
 * jxrlib inside the test process. Each call works in its own temporary directory, which goes away
 * on return, so no state passes between calls. Failure is an empty array with a message in error;
 * on success error is left as it was.
 */
#include "JxrFixtures.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>

#include <JXRGlue.h>

namespace xpstest {

namespace {

QByteArray pnm(const JxrImage& image, bool colour, bool wide)
{
    QByteArray out = QStringLiteral("%1\n%2 %3\n%4\n")
                         .arg(colour ? "P6" : "P5")
                         .arg(image.width)
                         .arg(image.height)
                         .arg(wide ? 65535 : 255)
                         .toLatin1();
    for (const Samples& pixel : image.pixels)
        for (double sample : pixel) {
            const int value = int(sample);
            // PNM stores 16-bit samples high byte first, the reverse of put16: 0x1234 is written
            // as 12 34.
            if (wide)
                out.append(char(value >> 8));
            out.append(char(value & 0xFF));
        }
    return out;
}

void put16(QByteArray& out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// Low half first, so 0x12345678 becomes 78 56 34 12.
void put32(QByteArray& out, quint32 value)
{
    put16(out, int(value & 0xFFFF));
    put16(out, int(value >> 16));
}

// IEEE half of a float in range, rounded to nearest (the fixtures' values are exact).
quint16 toHalf(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, 4);
    const quint32 sign = (bits >> 16) & 0x8000;
    // Moves the exponent from the float's bias of 127 to the half's 15. For 1.0 it is 127 - 127 +
    // 15 = 15, and 15 << 10 gives 0x3C00.
    const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    // Magnitudes below 2^-14 have no normal half and become a zero that keeps its sign.
    if (exponent <= 0)
        return quint16(sign);
    return quint16(sign | quint32(exponent) << 10 | ((bits >> 13) & 0x3FF));
}

// An uncompressed little-endian RGB or RGBA (straight alpha) TIFF in one strip.
QByteArray tiff(const JxrImage& image, int channels, Source kind)
{
    const int bits = kind == Source::Rgba8 ? 8 : kind == Source::RgbaFloat ? 32 : 16;
    // TIFF's SampleFormat codes: 1 is unsigned integer, 2 signed integer, 3 floating point.
    const int sampleFormat = kind == Source::RgbFixed16 ? 2 : kind == Source::Rgba8 ? 1 : 3;
    QByteArray data;
    for (const Samples& pixel : image.pixels)
        for (int c = 0; c < channels; ++c) {
            // A sample the pixel lacks counts as 1.0, which is opaque alpha in the float formats.
            // Rgba8 pixels should bring their own alpha, because there 1.0 is stored as byte 1.
            const double sample = pixel.value(c, 1.0);
            if (kind == Source::RgbaFloat) {
                const float value = float(sample);
                quint32 word;
                std::memcpy(&word, &value, 4);
                put32(data, word);
            } else if (kind == Source::RgbaHalf) {
                put16(data, toHalf(float(sample)));
            } else if (kind == Source::RgbFixed16) {
                // The scale is 2^13, so 1.0 becomes 8192 and -0.5 becomes -4096, kept in two's
                // complement as 0xF000.
                put16(data, int(qRound(sample * 8192)) & 0xFFFF); // signed 2.13
            } else {
                data.append(char(int(sample)));
            }
        }
    struct Entry {
        int tag, type;
        quint32 count, value;
    };
    const quint32 bitsOffset = 8;
    const quint32 formatOffset = bitsOffset + 8;
    const bool alpha = channels == 4;
    const int entryCount = alpha ? 12 : 11;
    const quint32 ifdOffset = formatOffset + 8;
    // The directory is a 2-byte count, 12 bytes an entry and a 4-byte link. It starts at 24, so
    // the pixels start at 24 + 2 + 144 + 4 = 174 with alpha and at 162 without. entryCount must
    // match the list below, or this offset is wrong.
    const quint32 dataOffset = ifdOffset + 2 + 12 * quint32(entryCount) + 4;
    QList<Entry> entries = {
        {256, 4, 1, quint32(image.width)},
        {257, 4, 1, quint32(image.height)},
        {258, 3, quint32(channels), bitsOffset},
        {259, 3, 1, 1}, // no compression
        {262, 3, 1, 2}, // RGB
        {273, 4, 1, dataOffset},
        {277, 3, 1, quint32(channels)},
        {278, 4, 1, quint32(image.height)},
        {279, 4, 1, quint32(data.size())},
        {284, 3, 1, 1}, // interleaved
    };
    // TIFF wants its entries in ascending tag order, so this one goes in before 339.
    if (alpha)
        entries.append({338, 3, 1, 2}); // the extra sample is straight alpha
    entries.append({339, 3, quint32(channels), formatOffset});
    // The explicit length keeps the zero byte that ends the signature.
    QByteArray out("II*\0", 4);
    put32(out, ifdOffset);
    // Four slots are written even for three channels, so that the fixed offsets above hold.
    for (int i = 0; i < 4; ++i)
        put16(out, i < channels ? bits : 0);
    for (int i = 0; i < 4; ++i)
        put16(out, i < channels ? sampleFormat : 0);
    put16(out, entryCount);
    for (const Entry& entry : entries) {
        put16(out, entry.tag);
        put16(out, entry.type);
        put32(out, entry.count);
        // A single 16-bit value sits in the first half of the entry's value field. Three or four
        // of them do not fit in its four bytes, so those entries hold an offset instead.
        if (entry.type == 3 && entry.count == 1) {
            put16(out, int(entry.value));
            put16(out, 0);
        } else {
            put32(out, entry.value);
        }
    }
    // No further directory follows.
    put32(out, 0);
    out.append(data);
    return out;
}

} // namespace

QByteArray encodeJxr(const JxrImage& image, QString& error)
{
    QByteArray source;
    QString extension;
    // Binary PGM and PPM hold only unsigned integers without alpha, so the float, fixed-point and
    // alpha sources go through TIFF.
    switch (image.source) {
    case Source::Grey8:
    case Source::Grey16:
    case Source::Rgb8:
    case Source::Rgb16:
        source = pnm(image, image.source == Source::Rgb8 || image.source == Source::Rgb16,
                     image.source == Source::Grey16 || image.source == Source::Rgb16);
        extension = QStringLiteral("pnm");
        break;
    case Source::Rgba8:
    case Source::RgbaFloat:
    case Source::RgbaHalf:
        source = tiff(image, 4, image.source);
        extension = QStringLiteral("tif");
        break;
    case Source::RgbFixed16:
        source = tiff(image, 3, image.source);
        extension = QStringLiteral("tif");
        break;
    }
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.") + extension);
    const QString out = dir.filePath(QStringLiteral("out.jxr"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(source) != source.size()) {
        error = QStringLiteral("cannot write ") + in;
        return {};
    }
    // Flushes the buffered bytes to disk before another process reads them.
    file.close();
    QProcess encoder;
    encoder.setProcessChannelMode(QProcess::MergedChannels);
    // -q 1: lossless, so the decoded samples can be checked exactly.
    encoder.start(QStringLiteral("JxrEncApp"),
                  {QStringLiteral("-i"), in, QStringLiteral("-o"), out, QStringLiteral("-q"),
                   QStringLiteral("1"), QStringLiteral("-c"),
                   QString::number(image.encoderFormat)});
    // The wait also fails when the program could not be started; its output is then empty and
    // errorString() gives the reason.
    if (!encoder.waitForFinished(30000) || encoder.exitStatus() != QProcess::NormalExit ||
        encoder.exitCode() != 0) {
        error = QStringLiteral("JxrEncApp failed (is libjxr-tools installed?): ") +
                QString::fromLocal8Bit(encoder.readAll().right(400)) + encoder.errorString();
        return {};
    }
    QFile result(out);
    if (!result.open(QIODevice::ReadOnly) || result.size() == 0) {
        error = QStringLiteral("JxrEncApp wrote nothing");
        return {};
    }
    return result.readAll();
}

QByteArray encodeCmykJxr(int width, int height, const QByteArray& cmyk, const QByteArray& profile,
                         QString& error)
{
    QTemporaryDir dir;
    const QByteArray out = dir.filePath(QStringLiteral("cmyk.jxr")).toLocal8Bit();
    PKFactory* factory = nullptr;
    PKCodecFactory* codecs = nullptr;
    PKImageEncode* encoder = nullptr;
    WMPStream* stream = nullptr;
    // The chain stops at the first failure and leaves the later pointers null, which the cleanup
    // below tests for.
    bool ok = PKCreateFactory(&factory, PK_SDK_VERSION) == WMP_errSuccess &&
              PKCreateCodecFactory(&codecs, WMP_SDK_VERSION) == WMP_errSuccess &&
              codecs->CreateCodec(&IID_PKImageWmpEncode, reinterpret_cast<void**>(&encoder)) ==
                  WMP_errSuccess &&
              factory->CreateStreamFromFilename(&stream, out.constData(), "wb") == WMP_errSuccess;
    if (ok) {
        CWMIStrCodecParam params;
        std::memset(&params, 0, sizeof params);
        params.cfColorFormat = CMYK;
        params.bdBitDepth = BD_LONG;
        params.bfBitstreamFormat = FREQUENCY;
        params.olOverlap = OL_ONE;
        params.sbSubband = SB_ALL;
        params.uiDefaultQPIndex = 1; // lossless
        // WritePixels takes a non-const pointer, so it gets a copy of the caller's bytes.
        QByteArray pixels = cmyk;
        // Format, size, resolution and profile are all set before WritePixels, which takes the
        // whole image in one call. Rows are packed at width * 4 bytes, so cmyk must hold width *
        // height * 4: 10 by 2 pixels need 80.
        ok = encoder->Initialize(encoder, stream, &params, sizeof params) == WMP_errSuccess &&
             encoder->SetPixelFormat(encoder, GUID_PKPixelFormat32bppCMYK) == WMP_errSuccess &&
             encoder->SetSize(encoder, width, height) == WMP_errSuccess &&
             encoder->SetResolution(encoder, 96, 96) == WMP_errSuccess &&
             (profile.isEmpty() ||
              encoder->SetColorContext(encoder, reinterpret_cast<const U8*>(profile.constData()),
                                       U32(profile.size())) == WMP_errSuccess) &&
             encoder->WritePixels(encoder, U32(height), reinterpret_cast<U8*>(pixels.data()),
                                  U32(width * 4)) == WMP_errSuccess;
    }
    if (encoder)
        encoder->Release(&encoder); // closes the stream
    else if (stream)
        stream->Close(&stream);
    if (codecs)
        codecs->Release(&codecs);
    if (factory)
        factory->Release(&factory);
    QFile result(QString::fromLocal8Bit(out));
    // Checked only after the cleanup, so a failed encode releases its objects too, and the file is
    // read once its stream is closed.
    if (!ok || !result.open(QIODevice::ReadOnly) || result.size() == 0) {
        error = QStringLiteral("jxrlib could not encode the CMYK image");
        return {};
    }
    return result.readAll();
}

} // namespace xpstest
