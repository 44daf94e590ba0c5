// An output file written under a temporary name, where OUTDIR's file system
// has no files without a name (as FUSE and some network ones have none):
// openat is taken over here to refuse O_TMPFILE as they do, and to let
// another program take the first temporary name the file tries first.
#include "TestFiles.h"
#include "output/OutputDir.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstdarg>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> refuseTmpfile{false};
std::atomic<bool> takeFirstName{false};
const QByteArray kOthers = "another program's file";

} // namespace

// Every openat of the test binary comes here, xps2img's own among them.
extern "C" int openat(int dir, const char* path, int flags, ...)
{
    int mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    if (refuseTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if ((flags & O_CREAT) && takeFirstName.exchange(false)) {
        const long other = ::syscall(SYS_openat, dir, path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (other >= 0) {
            [[maybe_unused]] const ssize_t wrote =
                ::write(static_cast<int>(other), kOthers.constData(), size_t(kOthers.size()));
            ::close(static_cast<int>(other));
        }
    }
    return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}

class TestOutputFile : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        refuseTmpfile = false;
        takeFirstName = false;
    }

    // The image gets its name whole, and a name that another program took
    // meanwhile is never opened: its file stays as it was.
    void namedWhenNoAnonymousFiles_data()
    {
        QTest::addColumn<bool>("noTmpfile");
        QTest::addColumn<bool>("nameTaken");
        QTest::newRow("a file without a name") << false << false;
        QTest::newRow("a temporary name") << true << false;
        QTest::newRow("a temporary name another program took first") << true << true;
    }
    void namedWhenNoAnonymousFiles()
    {
        QFETCH(bool, noTmpfile);
        QFETCH(bool, nameTaken);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const xps2img::OutputDir out(QFile::encodeName(dir.path()).toStdString());
        refuseTmpfile = noTmpfile;
        takeFirstName = nameTaken;
        {
            xps2img::OutputFile file(out, "page-1.jpeg");
            file.write("ours", 4);
            file.commit();
        }
        QCOMPARE(contentOf(dir.filePath("page-1.jpeg")), QByteArray("ours"));
        QStringList others = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        others.removeOne(QStringLiteral("page-1.jpeg"));
        QCOMPARE(others.size(), nameTaken ? 1 : 0);
        if (nameTaken)
            QCOMPARE(contentOf(dir.filePath(others.first())), kOthers);
    }
};

QTEST_GUILESS_MAIN(TestOutputFile)
#include "tst_xps2img_outputfile.moc"
