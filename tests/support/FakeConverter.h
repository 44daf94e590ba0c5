#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#include "Processes.h"

#include <csignal>
#include <unistd.h>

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

// The stand-in in its family mode for as long as it lives: it hangs, has started a
// child, both ignore SIGTERM, and they write their process ids into files in the
// folder. Whatever of them a failed check leaves running is killed at the end.
class HangingFamily {
public:
    explicit HangingFamily(const QString& folder)
        : m_pidFile(folder + QStringLiteral("/family.pid"))
        , m_childFile(folder + QStringLiteral("/family child.pid"))
    {
        qputenv("FAKE_XPS2IMG_MODE", "family");
        qputenv("FAKE_XPS2IMG_PIDFILE", QFile::encodeName(m_pidFile));
        qputenv("FAKE_XPS2IMG_CHILD", QFile::encodeName(m_childFile));
    }
    ~HangingFamily()
    {
        for (const char* name : {"FAKE_XPS2IMG_MODE", "FAKE_XPS2IMG_PIDFILE", "FAKE_XPS2IMG_CHILD"})
            qunsetenv(name);
        // Only while still of the family's group: an id that has ended may have been
        // given out again.
        for (const pid_t pid : {converter(), child()})
            if (pid > 0 && ::getpgid(pid) == converter())
                ::kill(pid, SIGKILL);
    }
    HangingFamily(const HangingFamily&) = delete;
    HangingFamily& operator=(const HangingFamily&) = delete;

    // Once it runs, with its child started.
    bool running() const { return converter() > 0 && child() > 0; }
    pid_t converter() const { return pidIn(m_pidFile); }
    pid_t child() const { return pidIn(m_childFile); }

private:
    const QString m_pidFile;
    const QString m_childFile;
};
