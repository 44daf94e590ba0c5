// The two waits of a batch, the converter's run and the pause after it, side by side:
// what each lets through (timers, painting, user input, a cancel) is the point, so
// their tables stay in one file even though it runs past 400 lines.
#include "BatchCancel.h"
#include "ConverterCommand.h"
#include "ExecAndWait.h"
#include "FakeConverter.h"
#include "Processes.h"
#include "TuioTouch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

using lumenfold::BatchCancel;
using lumenfold::ConverterCommand;
using lumenfold::converterCommand;
using lumenfold::Delay;
using lumenfold::ExecAndWait;
using lumenfold::ExecResult;

// Lets a list of page counts travel through a test table, into addColumn and out of QFETCH. The
// macro specializes a Qt template and so has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(QList<lumenfold::PageCount>)

namespace {

// Cancels its token after a generous time, so that a wait that never ends turns
// into a failed check instead of a hung test.
struct Watchdog {
    // Handed to the wait under test, so that isCancelled() afterwards tells a timeout from a wait
    // that ended by itself. Declared before the timer, it is destroyed after it.
    BatchCancel token;
    QTimer timer;
    // The timer fires only if the wait dispatches timers; a wait that blocked the thread outright
    // would not be rescued by it.
    explicit Watchdog(int milliseconds = 20000)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &token, &BatchCancel::cancel);
        timer.start(milliseconds);
    }
};

// Adds up the CPU time of all threads of this process, so time spent asleep does not count. Two
// readings are subtracted to get the cost of a stretch of code; 2 s and 500000000 ns read as 2.5.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The test switches busy on and off around the wait, and the widget notes whether a paint event
// arrived in between.
class PaintCounter : public QWidget {
public:
    int paints = 0;
    bool paintedWhileBusy = false;
    bool busy = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        // Once true it stays true, so a later paint outside the wait cannot wipe out the finding.
        paintedWhileBusy = paintedWhileBusy || busy;
    }
};

} // namespace

class TestExecAndWait : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    QString m_programDir; // holds the fake converter under the name xps2img
    TouchScreen m_touch;

    QString tempPath(const QString& name) const { return m_temp.filePath(name); }

    // Serves the tests that do not care about the paths. Nothing here creates these files, and the
    // fake is expected to exit normally without them.
    ConverterCommand fakeCommand() const
    {
        return converterCommand(m_programDir, QStringLiteral("/home/u/report.xps"),
                                QStringLiteral("/home/u/out"));
    }

    // Reads back the arguments that the fake converter wrote down. They are separated by NUL, the
    // one character an argument cannot contain, so spaces and line ends inside them survive.
    static QStringList recordedArguments(const QString& path)
    {
        QFile file(path);
        // A missing record becomes a list that matches no real command, so the comparison fails
        // with a readable word in its message.
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("<no record>")};
        // "a", NUL, NUL splits into "a", "" and "": the middle part is a real empty argument and
        // the last one just follows the final NUL. Even an empty file yields one part, so
        // removeLast() has something to remove.
        QList<QByteArray> parts = file.readAll().split('\0');
        parts.removeLast(); // every argument ends with a NUL
        QStringList arguments;
        for (const QByteArray& part : parts)
            arguments.append(QString::fromUtf8(part));
        return arguments;
    }

private slots:
    // Qt Test calls this once before the first test. If a check fails here, the tests do not run.
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        // CJK characters and a space in the folder name make every test that starts the fake from
        // here cover such a program path too.
        m_programDir = tempPath(QStringLiteral("程序 目录"));
        QVERIFY(QDir().mkpath(m_programDir));
        installFakeConverter(m_programDir);
        m_touch.start();
    }

    void cleanupTestCase() { m_touch.stop(); }

    // Called after every test function and after every row of a table, also when a check has
    // failed, so no setting leaks into the next run.
    void cleanup()
    {
        // A test that brings in another FAKE_XPS2IMG_ variable has to add it here, or later tests
        // would inherit it.
        for (const char* name : {"FAKE_XPS2IMG_ARGS", "FAKE_XPS2IMG_PIDFILE", "FAKE_XPS2IMG_STDERR",
                                 "FAKE_XPS2IMG_MODE", "FAKE_XPS2IMG_EXIT", "FAKE_XPS2IMG_GO",
                                 "FAKE_XPS2IMG_REPORTS", "FAKE_XPS2IMG_CHILD"})
            qunsetenv(name);
    }

    // --- ExecAndWait ---------------------------------------------------------

    void execCannotStart_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("no converter") << "missing";
        QTest::newRow("converter not executable") << "plain file";
        QTest::newRow("converter is a folder") << "folder";
    }

    // The "missing" row matches neither branch below and leaves the folder empty.
    void execCannotStart()
    {
        QFETCH(QString, setup);
        const QString dir = tempPath(QStringLiteral("cannot start ") + setup);
        QVERIFY(QDir().mkpath(dir));
        if (setup == QLatin1String("plain file")) {
            QVERIFY(QFile::copy(fakeConverterScript(), dir + QStringLiteral("/xps2img")));
            // The copy takes over the permissions of the script, so the right to execute has to be
            // removed explicitly.
            QVERIFY(QFile::setPermissions(dir + QStringLiteral("/xps2img"),
                                          QFile::ReadOwner | QFile::WriteOwner));
        } else if (setup == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(dir + QStringLiteral("/xps2img")));
        }
        Watchdog watchdog;
        const ExecResult result = ExecAndWait(
            converterCommand(dir, QStringLiteral("/home/u/a.xps"), QStringLiteral("/tmp")),
            &watchdog.token);
        // The failure has to be noticed by the wait itself, not by the watchdog running out.
        QVERIFY(!watchdog.token.isCancelled());
        QCOMPARE(result.exitCode, -1);
        // The exit code is -1 for a crash and a cancel as well; the ending is what tells the three
        // apart.
        QCOMPARE(result.ending, ExecResult::Ending::NotStarted);
        QVERIFY2(result.lastErrorLine.startsWith(QStringLiteral("xps2img could not be started: ")),
                 qPrintable(result.lastErrorLine));
        // Some reason has to follow the fixed words. Its text is left open.
        QVERIFY(result.lastErrorLine.size() >
                QStringLiteral("xps2img could not be started: ").size());
        // A failed start is reported through the result alone; no message box or other window may
        // be left behind.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void execExitCodeAndLastErrorLine_data()
    {
        // These two columns end up in qputenv, which takes bytes. The cells spell out QByteArray
        // because a bare literal would become a QString and not fit the column.
        QTest::addColumn<QByteArray>("exitCode");
        QTest::addColumn<QByteArray>("errorOutput");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QString>("expectedLine");
        QTest::newRow("success, silent") << QByteArray("0") << QByteArray() << 0 << "";
        QTest::newRow("failure with a message")
            << QByteArray("1") << QByteArray("reading report.xps\nreport.xps: cannot open\n") << 1
            << "report.xps: cannot open";
        // Empty lines and lines of blanks are passed over from the end, which leaves "last words".
        QTest::newRow("code 4, blank lines after the message")
            << QByteArray("4") << QByteArray("page 1\nlast words\n\n   \n") << 4 << "last words";
        // The carriage return has to go with the line end, or the result would be "two\r".
        QTest::newRow("CR LF line ends")
            << QByteArray("2") << QByteArray("one\r\ntwo\r\n") << 2 << "two";
        QTest::newRow("no final line end")
            << QByteArray("3") << QByteArray("only line") << 3 << "only line";
        QTest::newRow("CJK message") << QByteArray("1") << QByteArray("错误：无法打开 报告.xps\n")
                                     << 1 << "错误：无法打开 报告.xps";
        // The last line is handed on even when the exit code is 0, so a line there does not mean
        // failure.
        QTest::newRow("success with a warning")
            << QByteArray("0") << QByteArray("page 2: font\n") << 0 << "page 2: font";
    }

    void execExitCodeAndLastErrorLine()
    {
        QFETCH(QByteArray, exitCode);
        QFETCH(QByteArray, errorOutput);
        QFETCH(int, expectedCode);
        QFETCH(QString, expectedLine);
        // Set before the wait begins, since a process receives its environment when it is started.
        qputenv("FAKE_XPS2IMG_EXIT", exitCode);
        qputenv("FAKE_XPS2IMG_STDERR", errorOutput);
        Watchdog watchdog;
        const ExecResult result = ExecAndWait(fakeCommand(), &watchdog.token);
        QVERIFY(!watchdog.token.isCancelled());
        QCOMPARE(result.exitCode, expectedCode);
        QCOMPARE(result.ending, ExecResult::Ending::Exited);
        QCOMPARE(result.lastErrorLine, expectedLine);
    }

    void execArgumentsArriveIntact_data()
    {
        QTest::addColumn<QString>("xpsPath");
        QTest::addColumn<QString>("outputDir");
        QTest::newRow("spaces") << "/home/u/my docs/annual  report.xps"
                                << "/home/u/my images ";
        QTest::newRow("double quotes") << "/home/u/say \"hi\".xps"
                                       << "/home/u/\"out\"";
        QTest::newRow("CJK") << "/home/用户/季度报告.xps"
                             << "/home/用户/图片";
        // If a shell saw this path, it would run the touch and leave a file named pwned in the
        // working folder, which the test looks for at the end.
        QTest::newRow("shell characters") << "/home/u/$(touch pwned); `id` & *.xps"
                                          << "/home/u/out'; rm -rf x; '";
        // Were the command quoted and parsed again, the final backslash would escape the closing
        // quote.
        QTest::newRow("backslashes and a line end") << "/home/u/a\\b\nc.xps"
                                                    << "/home/u/\\";
        QTest::newRow("empty output folder") << "/home/u/a.xps"
                                             << "";
    }

    void execArgumentsArriveIntact()
    {
        QFETCH(QString, xpsPath);
        QFETCH(QString, outputDir);
        // One record per row, so a file left by an earlier row cannot pass for this one's.
        const QString record = tempPath(QStringLiteral("arguments ") + QTest::currentDataTag());
        qputenv("FAKE_XPS2IMG_ARGS", QFile::encodeName(record));
        const ConverterCommand command = converterCommand(m_programDir, xpsPath, outputDir);
        Watchdog watchdog;
        const ExecResult result = ExecAndWait(command, &watchdog.token);
        QCOMPARE(result.exitCode, 0);
        // Compares with the argument list, not with the text form, whose quotes must not reach the
        // converter.
        QCOMPARE(recordedArguments(record), command.arguments);
        QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    }

    void execDoesNotOfferStandardInput()
    {
        // A converter that reads its input must see its end at once, not wait forever.
        qputenv("FAKE_XPS2IMG_MODE", "readstdin");
        // The fake exits with 0 when nothing is set, so a 5 shows that this setting took effect
        // and that the code came from the converter.
        qputenv("FAKE_XPS2IMG_EXIT", "5");
        Watchdog watchdog;
        const ExecResult result = ExecAndWait(fakeCommand(), &watchdog.token);
        QVERIFY(!watchdog.token.isCancelled());
        QCOMPARE(result.exitCode, 5);
    }

    // A process that fills a pipe nobody reads blocks in its write. A wait that left the error
    // output unread until the exit could then last until the watchdog ends it.
    void execKeepsLastLineOfLongErrorOutput()
    {
        qputenv("FAKE_XPS2IMG_MODE", "flood");
        qputenv("FAKE_XPS2IMG_STDERR", "the very last line\n");
        qputenv("FAKE_XPS2IMG_EXIT", "1");
        Watchdog watchdog;
        const ExecResult result = ExecAndWait(fakeCommand(), &watchdog.token);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.lastErrorLine, QStringLiteral("the very last line"));
    }

    void execCrash_data()
    {
        QTest::addColumn<QByteArray>("errorOutput");
        QTest::addColumn<QString>("expectedLine");
        // With no error output the wait supplies its own words; in the next row the converter's
        // message takes precedence over them.
        QTest::newRow("silent crash") << QByteArray() << "xps2img crashed";
        QTest::newRow("crash after a message")
            << QByteArray("page 3: out of memory\n") << "page 3: out of memory";
    }

    void execCrash()
    {
        QFETCH(QByteArray, errorOutput);
        QFETCH(QString, expectedLine);
        qputenv("FAKE_XPS2IMG_MODE", "crash");
        qputenv("FAKE_XPS2IMG_STDERR", errorOutput);
        Watchdog watchdog;
        const ExecResult result = ExecAndWait(fakeCommand(), &watchdog.token);
        QVERIFY(!watchdog.token.isCancelled());
        QCOMPARE(result.exitCode, -1);
        // Separates a crash from a converter that never started or was stopped, which report -1
        // too.
        QCOMPARE(result.ending, ExecResult::Ending::Crashed);
        QCOMPARE(result.lastErrorLine, expectedLine);
    }

    void execHandsOnPageReports_data()
    {
        QTest::addColumn<QByteArray>("reports");
        QTest::addColumn<QList<lumenfold::PageCount>>("expected");
        // The doubled backslash puts a backslash and an "n" into the variable, not a line end.
        // Three separate reports are expected back, so the fake has to turn them into line ends.
        QTest::newRow("three pages") << QByteArray("page 1 3\\npage 2 3\\npage 3 3\\n")
                                     << QList<lumenfold::PageCount>({{1, 3}, {2, 3}, {3, 3}});
        // Three lines but two reports: "warming up" has the wrong form and is dropped without
        // ending the series.
        QTest::newRow("other lines passed over")
            << QByteArray("page 1 2\\nwarming up\\npage 2 2\\n")
            << QList<lumenfold::PageCount>({{1, 2}, {2, 2}});
        QTest::newRow("nothing reported") << QByteArray() << QList<lumenfold::PageCount>();
    }

    void execHandsOnPageReports()
    {
        QFETCH(QByteArray, reports);
        QFETCH(QList<lumenfold::PageCount>, expected);
        qputenv("FAKE_XPS2IMG_REPORTS", reports);
        QList<lumenfold::PageCount> received;
        Watchdog watchdog;
        // The callback writes to a local list. The list is compared right after the return with no
        // event loop run in between, so all reports have to be delivered before ExecAndWait comes
        // back.
        const ExecResult result =
            ExecAndWait(fakeCommand(), &watchdog.token,
                        [&](lumenfold::PageCount pages) { received.append(pages); });
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(received, expected);
    }

    void execPageReportsOnDescriptorThree()
    {
        // The converter is told the descriptor, and only the converter has it open.
        const QString record = tempPath(QStringLiteral("descriptor"));
        qputenv("FAKE_XPS2IMG_STDERR", "");
        qputenv("FAKE_XPS2IMG_REPORTS", "page 1 1\\n");
        qputenv("FAKE_XPS2IMG_ARGS", QFile::encodeName(record));
        QList<lumenfold::PageCount> received;
        Watchdog watchdog;
        ExecAndWait(fakeCommand(), &watchdog.token,
                    [&](lumenfold::PageCount pages) { received.append(pages); });
        QCOMPARE(received, QList<lumenfold::PageCount>({{1, 1}}));
        QCOMPARE(qgetenv("XPS2IMG_PROGRESS_FD"), QByteArray()); // the window's own stays unset
        // The descriptor travels outside the command line: the recorded arguments are the usual
        // ones with nothing added.
        QCOMPARE(recordedArguments(record), fakeCommand().arguments);
    }

    void execCancelStopsTheConverter_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("ends on SIGTERM") << QByteArray("sleep");
        QTest::newRow("ignores SIGTERM, gets killed") << QByteArray("stubborn");
        QTest::newRow("started a child, both ignore SIGTERM") << QByteArray("family");
    }

    void execCancelStopsTheConverter()
    {
        QFETCH(QByteArray, mode);
        // A file name of its own for each row matters here, because the poll below takes the mere
        // existence of the file as the sign that the converter runs.
        const QString pidFile = tempPath(QStringLiteral("pid ") + QTest::currentDataTag());
        const QString childFile = tempPath(QStringLiteral("child ") + QTest::currentDataTag());
        qputenv("FAKE_XPS2IMG_MODE", mode);
        qputenv("FAKE_XPS2IMG_PIDFILE", QFile::encodeName(pidFile));
        qputenv("FAKE_XPS2IMG_CHILD", QFile::encodeName(childFile));

        // The window closes once the converter is known to run.
        BatchCancel cancel;
        QTimer poll;
        // May fire again after the first cancel until the poll is stopped. That is harmless, as a
        // repeated cancel sends no second signal.
        QObject::connect(&poll, &QTimer::timeout, &cancel, [&] {
            if (QFile::exists(pidFile))
                cancel.cancel();
        });
        poll.start(20);
        Watchdog watchdog; // should the pid file never come
        // Passes a timeout on to the token the wait listens to. The watchdog's own token stays
        // untouched by an ordinary cancel, so checking it below shows which of the two ended the
        // wait.
        QObject::connect(&watchdog.token, &BatchCancel::cancelled, &cancel, &BatchCancel::cancel);

        const ExecResult result = ExecAndWait(fakeCommand(), &cancel);
        poll.stop();
        QVERIFY(!watchdog.token.isCancelled());
        QCOMPARE(result.exitCode, -1);
        QCOMPARE(result.ending, ExecResult::Ending::Stopped);
        QVERIFY(!result.lastErrorLine.isEmpty());

        const pid_t pid = pidIn(pidFile);
        QVERIFY(pid > 0);
        // Checked once, without retrying: on return the converter has to be dead and also reaped,
        // since a zombie would still count as existing.
        QVERIFY2(!processExists(pid), "the converter outlived the cancelled wait");
        if (mode == "family") {
            const pid_t child = pidIn(childFile);
            QVERIFY(child > 0);
            // The grandchild is reaped by whoever adopted it, at a time this test does not
            // control. Hence the retries, and a check that accepts a zombie as ended.
            QTRY_VERIFY2(!processRuns(child), "the converter's child outlived the cancelled wait");
        }
    }

    void execCancelledBeforeStartStartsNothing()
    {
        const QString record = tempPath(QStringLiteral("never started"));
        qputenv("FAKE_XPS2IMG_ARGS", QFile::encodeName(record));
        BatchCancel cancel;
        cancel.cancel();
        const ExecResult result = ExecAndWait(fakeCommand(), &cancel);
        QCOMPARE(result.exitCode, -1);
        QVERIFY(!result.lastErrorLine.isEmpty());
        // A converter started by mistake would be a child of ours still, or
        // would have written its record before it ended.
        siginfo_t child{};
        errno = 0;
        QVERIFY2(::waitid(P_ALL, 0, &child, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD,
                 "a process was started");
        QVERIFY(!QFile::exists(record));
    }

    void execKeepsTimersQueuedCallsAndPaintingAlive()
    {
        const QString go = tempPath(QStringLiteral("go timers"));
        qputenv("FAKE_XPS2IMG_MODE", "waitgo");
        qputenv("FAKE_XPS2IMG_GO", QFile::encodeName(go));
        qputenv("FAKE_XPS2IMG_EXIT", "7");

        PaintCounter window;
        window.resize(200, 100);
        window.show();
        // An unexposed window gets no paint events, and the painting check below would then fail
        // for the wrong reason.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        bool waiting = false;
        bool queuedCallDuringWait = false;
        // Posted now but delivered when events are next dispatched. No event loop runs between
        // here and the wait, so the first chance is inside it; a later delivery would store false.
        QMetaObject::invokeMethod(
            &window, [&] { queuedCallDuringWait = waiting; }, Qt::QueuedConnection);
        // update() merely schedules a paint. Setting busy inside the wait means the paint has to
        // happen there as well, and 250 ms are left for it before the converter is let go.
        QTimer::singleShot(50, &window, [&] {
            window.busy = true;
            window.update();
        });
        // Only a timer that runs inside the wait lets the converter end.
        QTimer::singleShot(300, &window, [&] { QFile(go).open(QIODevice::WriteOnly); });

        Watchdog watchdog;
        waiting = true;
        const ExecResult result = ExecAndWait(fakeCommand(), &watchdog.token);
        waiting = false;
        window.busy = false;
        QVERIFY(!watchdog.token.isCancelled());
        // The fake reaches its own exit code only after the go file was made, so a 7 also proves
        // that the 300 ms timer ran.
        QCOMPARE(result.exitCode, 7);
        QVERIFY(queuedCallDuringWait);
        QVERIFY(window.paintedWhileBusy);
    }

    void execDropsUserInput()
    {
        QVERIFY2(m_touch.available(), "Qt's TuioTouch input plugin could not be loaded");
        const QString go = tempPath(QStringLiteral("go input"));
        qputenv("FAKE_XPS2IMG_MODE", "waitgo");
        qputenv("FAKE_XPS2IMG_GO", QFile::encodeName(go));

        TouchedWindow touched;
        QVERIFY(touched.shown());
        PressRecorder& recorder = touched.recorder;
        // Even after a failed check no finger stays on the window for the next test.
        const auto lift = qScopeGuard([this] { m_touch.liftFinger(); });

        // The user touches the window while the converter runs; the converter ends
        // well after the touch has reached the program.
        QTimer::singleShot(50, &touched.window, [this] { m_touch.pressFinger(); });
        QTimer::singleShot(500, &touched.window, [&] { QFile(go).open(QIODevice::WriteOnly); });
        Watchdog watchdog;
        recorder.busy = true;
        const ExecResult result = ExecAndWait(fakeCommand(), &watchdog.token);
        recorder.busy = false;
        QVERIFY(!watchdog.token.isCancelled());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(recorder.presses, 0);

        // Dropped, not held back: nothing of it is handed on once the wait is over
        // (held input would be waiting among the posted events by now).
        QCoreApplication::sendPostedEvents();
        QCOMPARE(recorder.presses, 0);

        // A touch after the wait arrives as usual.
        m_touch.liftFinger();
        m_touch.pressFinger();
        QTRY_VERIFY(recorder.presses > 0);
        QVERIFY(!recorder.pressWhileBusy);
    }

    // --- Delay ---------------------------------------------------------------

    void delayLastsAtLeast_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::newRow("1 ms") << 1;
        QTest::newRow("50 ms") << 50;
        QTest::newRow("300 ms") << 300;
    }

    // Checks the lower bound alone; how much longer a pause lasts depends on the load of the
    // machine.
    void delayLastsAtLeast()
    {
        QFETCH(int, milliseconds);
        QElapsedTimer clock;
        clock.start();
        Delay(milliseconds);
        QVERIFY2(clock.elapsed() >= milliseconds, qPrintable(QString::number(clock.elapsed())));
    }

    void delayDispatchesDuringThePause()
    {
        QObject context;
        bool pausing = true;
        bool queuedCallDuringPause = false;
        bool timerDuringPause = false;
        // Both callbacks copy the current value of pausing, so one that ran only after the pause
        // would store false and fail its check.
        QMetaObject::invokeMethod(
            &context, [&] { queuedCallDuringPause = pausing; }, Qt::QueuedConnection);
        QTimer::singleShot(50, &context, [&] { timerDuringPause = pausing; });
        Delay(300);
        pausing = false;
        QVERIFY(queuedCallDuringPause);
        QVERIFY(timerDuringPause);
    }

    // The counterpart to execHoldsBackUserInput: the same touch has to get through during a pause
    // between two runs.
    void delayHandlesUserInput()
    {
        QVERIFY2(m_touch.available(), "Qt's TuioTouch input plugin could not be loaded");
        TouchedWindow touched;
        QVERIFY(touched.shown());
        PressRecorder& recorder = touched.recorder;
        // Declared after the window and so run before it is destroyed, also when a check returns
        // early.
        const auto lift = qScopeGuard([this] { m_touch.liftFinger(); });

        QTimer::singleShot(50, &touched.window, [this] { m_touch.pressFinger(); });
        recorder.busy = true;
        // Leaves 950 ms after the touch for it to travel through the input plugin.
        Delay(1000);
        recorder.busy = false;
        QVERIFY(recorder.pressWhileBusy);
    }

    void delayZeroOrLessDispatchesOnce_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::newRow("0") << 0;
        // A negative time is treated like zero and does not turn into an endless or skipped pass.
        QTest::newRow("-5") << -5;
    }

    void delayZeroOrLessDispatchesOnce()
    {
        QFETCH(int, milliseconds);
        QObject context;
        bool queuedCall = false;
        bool laterTimer = false;
        // Already queued when Delay starts, so a single pass over the events is enough to deliver
        // it.
        QMetaObject::invokeMethod(
            &context, [&] { queuedCall = true; }, Qt::QueuedConnection);
        // Far enough off that no stall of a busy machine brings it into the one pass.
        QTimer::singleShot(60000, &context, [&] { laterTimer = true; });
        Delay(milliseconds);
        QVERIFY(queuedCall);
        QVERIFY(!laterTimer); // it did not wait for what comes later
    }

    void delaySleepsInsteadOfSpinning()
    {
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        Delay(500);
        const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
        const double cpu = processCpuSeconds() - cpuBefore;
        QVERIFY(wall >= 0.5);
        // A 500 ms pause may use just under 200 ms of CPU, whereas a loop that keeps polling would
        // use close to the full 500. Measuring against the real time keeps the limit fair when the
        // pause runs long.
        QVERIFY2(cpu < 0.4 * wall,
                 qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpu).arg(wall)));
    }

    void delayEndsWhenCancelled()
    {
        BatchCancel cancel;
        // The cancel itself comes from a timer, so it can happen only because Delay dispatches
        // events.
        QTimer::singleShot(100, &cancel, &BatchCancel::cancel);
        QElapsedTimer clock;
        clock.start();
        // No watchdog is needed: a cancel that had no effect would end after a minute and fail the
        // time check.
        Delay(60000, &cancel);
        QVERIFY(cancel.isCancelled());
        // Cut short: far less than the minute asked for.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    void delayAlreadyCancelledReturns()
    {
        BatchCancel cancel;
        cancel.cancel();
        QElapsedTimer clock;
        clock.start();
        // The cancelled signal is already past and is not sent again; a pause that relied on it
        // alone would last the whole minute.
        Delay(60000, &cancel);
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // Others may cancel repeatedly, as the poll in execCancelStopsTheConverter does, and listeners
    // still hear of it once.
    void cancelSignalsOnce()
    {
        BatchCancel cancel;
        QSignalSpy spy(&cancel, &BatchCancel::cancelled);
        QVERIFY(!cancel.isCancelled());
        cancel.cancel();
        cancel.cancel();
        QVERIFY(cancel.isCancelled());
        QCOMPARE(spy.count(), 1);
    }
};

// Creates a full QApplication, which the widgets, painting and touch input of these tests require.
QTEST_MAIN(TestExecAndWait)
#include "tst_execandwait.moc"
