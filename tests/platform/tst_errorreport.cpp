/*
 * Throws exceptions inside guarded() and compares the error boxes that a RecordingDesktop has
 * noted down. Each test makes its own desktop, so no state passes between them. The last test
 * calls the desktop directly, to check boxes shown after an end request.
 */
#include "Guard.h"
#include "RecordingDesktop.h"

#include <QTest>

#include <stdexcept>

using namespace lumenfold;

class TestErrorReport : public QObject {
    Q_OBJECT

private slots:
    // A period is added only if the last character sorts after it: / (U+002F) gets one, - (U+002D)
    // does not. Empty text stays empty.
    void closingPeriod_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Unable to write to /p/config.ini"
                                << "Unable to write to /p/config.ini.";
        QTest::newRow("period stays single") << "Done."
                                             << "Done.";
        QTest::newRow("exclamation sorts before") << "保存失败!"
                                                  << "保存失败!";
        QTest::newRow("hyphen sorts before") << "a-"
                                             << "a-";
        QTest::newRow("slash sorts after") << "/tmp/"
                                           << "/tmp/.";
        QTest::newRow("Chinese sorts after") << "无法打开"
                                             << "无法打开.";
        QTest::newRow("empty") << ""
                               << "";
    }

    void closingPeriod()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        RecordingDesktop desktop;
        guarded(desktop, [&] { throw LumenfoldError(text); });
        QCOMPARE(desktop.errors(), QStringList({shown}));
    }

    // A std::runtime_error must be reported just like a LumenfoldError. Reaching the comparisons
    // also shows that guarded() let nothing escape.
    void guardStopsTheHandlerAtTheError()
    {
        RecordingDesktop desktop;
        QStringList steps;
        guarded(desktop, [&] {
            steps.append("before");
            throw std::runtime_error("low-level failure");
            steps.append("after"); // never reached
        });
        QCOMPARE(steps, QStringList({"before"}));
        QCOMPARE(desktop.errors(), QStringList({"low-level failure."}));
        QCOMPARE(desktop.shown.first().kind, RecordingDesktop::Kind::Error);
    }

    void boxesCloseAtOnceAfterAnEndRequest()
    {
        RecordingDesktop desktop;
        desktop.message("first");
        desktop.requestEnd();
        desktop.message("second");
        desktop.errorReport("third");
        // Boxes after the end request are still recorded; only their closedAtOnce differs.
        QCOMPARE(desktop.shown.size(), 3);
        QVERIFY(!desktop.shown[0].closedAtOnce);
        QVERIFY(desktop.shown[1].closedAtOnce);
        QVERIFY(desktop.shown[2].closedAtOnce);
    }
};

QTEST_GUILESS_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
