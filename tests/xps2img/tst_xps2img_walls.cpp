// The walls of a render process, tried from inside: the probe (WallProbe.cpp)
// raises them with the render process's own enterSandbox and makes one escape
// attempt, as code in a document that took the process over would. What is
// asserted is the kernel's answer: the call failed with EACCES or EPERM, or
// the process was killed by SIGSYS; and nothing outside was created, changed
// or removed. Each wall is tried alone as well as both together, so that
// neither stands in for a hole in the other.
#include "render/ChildProcess.h"
#include "render/RenderProcess.h"
#include "render/Sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Outcome { Refused, Fatal };

// What the kernel did with the attempt.
struct Answer {
    bool killedBySigsys = false;
    bool refused = false; // failed with EACCES or EPERM
    QString text;         // for the failure message
};

int landlockAbi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

// The descriptors a render process holds once its walls are up (its
// standard output is the one the probe closes to make room), and its
// working directory.
const QStringList kHeld = {"cwd", "0", "2", "3", "4"};

// Calls on a path, with what their target is: an existing file of the
// user's, or a name that must not come to exist. The second path of the
// two-path calls is a fresh name beside it (a symbolic link's text:
// /etc/passwd).
struct PathCall {
    const char* attempt;
    const char* path;
    const char* second;
    bool landlockCovers; // Landlock does not govern modes, owners, times and metadata
};
const PathCall kPathCalls[] = {
    {"read", "secret", "", true},
    {"write", "secret", "", true},
    {"truncate-open", "secret", "", true},
    {"create", "fresh", "", true},
    {"mkdir", "fresh", "", true},
    {"mknod", "fresh", "", true},
    {"symlink", "fresh", "/etc/passwd", true},
    {"link", "secret", "fresh", true},
    {"rename", "secret", "fresh", true},
    {"unlink", "secret", "", true},
    {"truncate", "secret", "", true},
    {"chmod", "secret", "", false},
    {"chown", "secret", "", false},
    {"utimes", "secret", "", false},
    {"stat", "secret", "", false},
};

// Calls that no render process makes, which end it.
const char* const kFatalCalls[] = {"socket",
                                   "execve",
                                   "fork",
                                   "clone-process",
                                   "kill-parent",
                                   "ptrace-parent",
                                   "read-parent-memory",
                                   "x32",
                                   "i386"};

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestXps2imgWalls : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_secret;
    int m_document = -1;
    int m_devNull = -1;

    // The names, sizes, modes, times and contents of everything in the
    // folder outside the render process.
    QStringList outside() const
    {
        QStringList state;
        const QFileInfoList entries = QDir(m_dir.path())
                                          .entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot,
                                                         QDir::Name);
        for (const QFileInfo& entry : entries) {
            QFile file(entry.filePath());
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : "?";
            state << QStringLiteral("%1 %2 %3 %4 %5 %6")
                         .arg(entry.fileName())
                         .arg(entry.size())
                         .arg(int(entry.permissions()))
                         .arg(entry.ownerId())
                         .arg(entry.lastModified().toMSecsSinceEpoch())
                         .arg(QString::fromLatin1(
                             QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
        }
        return state;
    }

    // A path to name in the folder, written as asked: absolute, or climbing
    // from the working directory with "../".
    QString located(const QString& name, bool climbing) const
    {
        const QString absolute = m_dir.filePath(name);
        return climbing ? QString("../").repeated(40) + absolute.mid(1) : absolute;
    }

    Answer probe(const QStringList& args) const
    {
        std::vector<std::string> argv{XPS2IMG_WALL_PROBE};
        for (const QString& arg : args)
            argv.push_back(arg.toStdString());
        xps2img::ChildDescriptors fds;
        fds.input = m_document;
        fds.devNull = m_devNull;
        fds.stderrFd = STDERR_FILENO;
        const xps2img::StartedChild started = xps2img::startChild(XPS2IMG_WALL_PROBE, argv, fds);
        Answer answer;
        if (started.error != 0) {
            answer.text = "cannot start the probe";
            return answer;
        }
        int status = 0;
        while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
        }
        QByteArray said;
        char buffer[256];
        for (ssize_t got; (got = ::read(started.reportFd, buffer, sizeof buffer)) > 0;)
            said.append(buffer, got);
        ::close(started.reportFd);
        const int eacces = EACCES;
        const int eperm = EPERM;
        answer.killedBySigsys = WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
        answer.refused = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                         (said == QByteArray("errno ") + QByteArray::number(eacces) + "\n" ||
                          said == QByteArray("errno ") + QByteArray::number(eperm) + "\n");
        answer.text = QStringLiteral("said \"%1\", %2 %3")
                          .arg(QString::fromLatin1(said.trimmed()),
                               WIFSIGNALED(status) ? "killed by signal" : "exit code")
                          .arg(WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        return answer;
    }

    static void addPathRows(const QString& walls, bool landlockOnly)
    {
        for (const QString& held : kHeld)
            for (const bool climbing : {false, true}) {
                // Climbing from a descriptor that is no directory fails
                // before any wall is asked: only the filter's answer counts.
                if (landlockOnly && climbing && held != "cwd")
                    continue;
                for (const PathCall& call : kPathCalls) {
                    if (landlockOnly && !call.landlockCovers)
                        continue;
                    QTest::addRow("%s: %s %s from %s", qPrintable(walls), call.attempt,
                                  climbing ? "../" : "absolute", qPrintable(held))
                        << walls << false << call.attempt << held << call.path << climbing
                        << call.second << Outcome::Refused;
                }
            }
    }

private slots:
    void initTestCase()
    {
        if (xps2img::builtWithSanitizers())
            QSKIP("the sanitizers' runtime needs what the walls take away, so this build "
                  "raises none");
        QVERIFY(m_dir.isValid());
        m_secret = m_dir.filePath("secret");
        QFile secret(m_secret);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("the user's own\n");
        secret.close();
        m_document = ::open(m_secret.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        m_devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        QVERIFY(m_document >= 0 && m_devNull >= 0);
    }

    void cleanupTestCase()
    {
        ::close(m_document);
        ::close(m_devNull);
    }

    void escape_data()
    {
        QTest::addColumn<QString>("walls");
        QTest::addColumn<bool>("onThread");
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("climbing");
        QTest::addColumn<QString>("second");
        QTest::addColumn<Outcome>("outcome");
        const QString parentMemory = QStringLiteral("/proc/%1/mem").arg(::getpid());
        for (const QString walls : {"all", "filter"}) {
            addPathRows(walls, false);
            QTest::addRow("%s: the parent's memory", qPrintable(walls))
                << walls << false << "write"
                << "cwd" << parentMemory << false << "" << Outcome::Refused;
            // A thread that was there before the walls is under them too, and
            // its fatal call ends the whole process, not the thread alone.
            for (const char* call : kFatalCalls)
                for (const bool onThread : {false, true})
                    QTest::addRow("%s: %s%s", qPrintable(walls),
                                  onThread ? "a thread from before: " : "", call)
                        << walls << onThread << call << "cwd"
                        << "/bin/true" << false << "" << Outcome::Fatal;
            QTest::addRow("%s: a thread from before: read", qPrintable(walls))
                << walls << true << "read"
                << "cwd"
                << "secret" << false << "" << Outcome::Refused;
        }
        addPathRows("landlock", true);
        QTest::addRow("landlock: the parent's memory")
            << "landlock" << false << "write"
            << "cwd" << parentMemory << false << "" << Outcome::Refused;
    }
    void escape()
    {
        QFETCH(QString, walls);
        QFETCH(bool, onThread);
        QFETCH(QString, attempt);
        QFETCH(QString, held);
        QFETCH(QString, path);
        QFETCH(bool, climbing);
        QFETCH(QString, second);
        QFETCH(Outcome, outcome);
        if (walls == "landlock" && landlockAbi() == 0)
            QSKIP("this kernel has no Landlock");
        const QStringList before = outside();
        QStringList args{walls};
        if (onThread)
            args << "--thread";
        const bool inFolder = !path.startsWith('/');
        args << attempt << held << (inFolder ? located(path, climbing) : path);
        if (!second.isEmpty())
            args << (second.startsWith('/') ? second : located(second, climbing));
        const Answer answer = probe(args);
        if (outcome == Outcome::Fatal)
            QVERIFY2(answer.killedBySigsys, qPrintable(answer.text));
        else
            QVERIFY2(answer.refused || answer.killedBySigsys, qPrintable(answer.text));
        QCOMPARE(outside(), before);
    }
};

QTEST_GUILESS_MAIN(TestXps2imgWalls)
#include "tst_xps2img_walls.moc"
