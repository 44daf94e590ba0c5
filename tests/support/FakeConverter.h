#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

// The stand-in for xps2img (tests/data/fake-xps2img): what it does is chosen through
// FAKE_XPS2IMG_* variables, listed at the top of the script.
inline const QString& fakeConverterScript()
{
    static const QString path = QStringLiteral(LUMENFOLD_TEST_DATA_DIR "/fake-xps2img");
    return path;
}

// Puts the stand-in into the folder under the converter's name, runnable.
inline void installFakeConverter(const QString& programDir)
{
    const QString converter = programDir + QStringLiteral("/xps2img");
    QFile::remove(converter);
    QVERIFY(QFile::copy(fakeConverterScript(), converter));
    QVERIFY(
        QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Sets FAKE_XPS2IMG_MODE for as long as it lives.
class FakeConverterMode {
public:
    explicit FakeConverterMode(const QByteArray& mode) { qputenv("FAKE_XPS2IMG_MODE", mode); }
    ~FakeConverterMode() { qunsetenv("FAKE_XPS2IMG_MODE"); }
    FakeConverterMode(const FakeConverterMode&) = delete;
    FakeConverterMode& operator=(const FakeConverterMode&) = delete;
};
