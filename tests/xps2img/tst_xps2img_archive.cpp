// The archive recipe (scripts/xps2img-archive.sh) run for real with GNU
// parallel: a few dozen generated documents in folders, one of them broken,
// converted on this machine's cores and over two "machines" reached through a
// stand-in for ssh; every image and the merged report are checked.
#include "ConverterRun.h"
#include "TestFiles.h"
#include "XpsWriter.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace xpstest;

namespace {

constexpr int kDpi = 48;

struct Document {
    QString path; // relative to the archive's folder
    QList<QSize> pages;
};

// The pages' images under the --json report's paths, with the sizes it gives.
struct Report {
    QMap<QString, QJsonObject> documents; // by input
    QList<QJsonObject> pages;
};

Report readReport(const QByteArray& out)
{
    Report report;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        if (error.error != QJsonParseError::NoError)
            qWarning() << "not JSON:" << line;
        if (object["type"] == "document")
            report.documents.insert(object["input"].toString(), object);
        else
            report.pages.append(object);
    }
    return report;
}

// Every file below a folder, relative to it.
QStringList filesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class TestXps2imgArchive : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<Document> m_documents;
    QString m_list;
    const QString m_broken = QStringLiteral("2020/q 1/broken.xps");

    QString archive() const { return m_dir.filePath("archive"); }

    // Two "machines" reached through the stand-in for ssh, two jobs at a time each.
    QString logins()
    {
        const QString file = m_dir.filePath("logins");
        writeFile(file, QStringLiteral("2/%1 hostA\n2/%1 hostB\n").arg(FAKE_SSH).toUtf8());
        return file;
    }

    // Runs the recipe in the archive's folder with OUTDIR outdir, which
    // names the folder "pages" there.
    RunResult runRecipe(const QStringList& recipeArgs, const QString& outdir)
    {
        QDir(archive()).removeRecursively();
        QDir().mkpath(archive());
        for (const Document& document : m_documents) {
            XpsWriter writer;
            QList<Page> pages;
            for (const QSize& size : document.pages)
                pages.append({size.width() * 96.0 / kDpi, size.height() * 96.0 / kDpi,
                              filledRect(10, 10, 20, 20, QStringLiteral("#FFFF0000"))});
            writer.addDocument(pages);
            const QString path = QDir(archive()).filePath(document.path);
            QDir().mkpath(QFileInfo(path).path());
            if (!writer.save(path))
                qWarning() << "cannot write" << path;
        }
        writeFile(QDir(archive()).filePath(m_broken), "not a zip at all");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XPS2IMG", converterPath());
        env.insert("HOME", m_dir.filePath("home")); // GNU parallel keeps its state there
        env.insert("FAKE_SSH_ROOT", m_dir.filePath("hosts"));
        // CI runs without SHELL; the remote side must not depend on the caller's.
        env.remove("SHELL");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(archive());
        process.setStandardInputFile(m_list);
        process.start(QStringLiteral(ARCHIVE_SCRIPT),
                      recipeArgs + QStringList({outdir, "-d", QString::number(kDpi)}));
        RunResult result;
        result.finished = process.waitForStarted() && process.waitForFinished(240000);
        if (!result.finished)
            process.kill();
        process.waitForFinished();
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.errLines =
            QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        return result;
    }

    void checkRun(const RunResult& run, const QString& outdir)
    {
        QVERIFY(run.finished);
        // The broken document's run, and only that one.
        QVERIFY2(run.exitCode == 1, qPrintable(QString("exit code %1; stderr:\n%2")
                                                   .arg(run.exitCode)
                                                   .arg(run.errLines.join('\n'))));
        const Report report = readReport(run.out);
        QCOMPARE(report.documents.size(), m_documents.size() + 1);

        const QJsonObject broken = report.documents.value(m_broken);
        QCOMPARE(broken["exit"].toInt(), 3);
        QCOMPARE(broken["ok"].toBool(true), false);
        QVERIFY(broken["error"].toString().startsWith("cannot open the document"));

        QStringList expected;
        QMap<QString, QJsonObject> pageRecords;
        for (const QJsonObject& page : report.pages)
            pageRecords.insert(page["output"].toString(), page);
        for (const Document& document : m_documents) {
            const QJsonObject record = report.documents.value(document.path);
            QVERIFY2(!record.isEmpty(), qPrintable(document.path));
            QCOMPARE(record["exit"].toInt(-1), 0);
            QCOMPARE(record["written"].toInt(), document.pages.size());
            const QString prefix = QFileInfo(document.path).completeBaseName() + "-";
            for (int n = 1; n <= document.pages.size(); ++n) {
                const QString output =
                    outdir + "/" + document.path + "/" + prefix + QString::number(n) + ".jpeg";
                expected << output;
                const QJsonObject page = pageRecords.value(output);
                QVERIFY2(!page.isEmpty(), qPrintable(output));
                QCOMPARE(page["input"].toString(), document.path);
                QCOMPARE(page["page"].toInt(), n);
                QVERIFY(page["ok"].toBool());
                const QImage image(QDir(archive()).filePath(output));
                QCOMPARE(image.size(), document.pages[n - 1]);
                QCOMPARE(QSize(page["width"].toInt(), page["height"].toInt()), image.size());
                QVERIFY(isRed(image.pixelColor(20 * kDpi / 96, 20 * kDpi / 96)));
            }
        }
        expected.sort();
        QCOMPARE(report.pages.size(), expected.size());
        QCOMPARE(filesBelow(QDir(archive()).filePath("pages")),
                 QStringList(expected).replaceInStrings(outdir + "/", ""));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable("parallel").isEmpty(),
                 "GNU parallel (Debian package parallel) is needed");
        // Folders with spaces, one name in two folders, one to three pages of
        // a few sizes: 32 documents.
        for (int i = 0; i < 32; ++i) {
            Document document;
            const QString folder = i % 2 ? QStringLiteral("2019") : QStringLiteral("2020/q 1");
            document.path = folder + (i < 2 ? QStringLiteral("/same.xps")
                                            : QStringLiteral("/report %1.xps").arg(i));
            for (int p = 0; p <= i % 3; ++p)
                document.pages.append(QSize(160 + 8 * p, 90 + i));
            m_documents.append(document);
        }
        m_list = m_dir.filePath("list.txt");
        QByteArray list;
        for (const Document& document : m_documents)
            list += document.path.toUtf8() + "\n";
        list.insert(list.indexOf('\n', list.size() / 2) + 1, m_broken.toUtf8() + "\n");
        writeFile(m_list, list);
    }

    // OUTDIR as given, or reaching "pages" from above: the report names the
    // pages as this machine reaches them.
    void outdirs_data()
    {
        QTest::addColumn<QString>("outdir");
        QTest::newRow("below") << "pages";
        QTest::newRow("up and down again") << "../archive/pages";
        QTest::newRow("up twice") << "./../../" + QFileInfo(m_dir.path()).fileName() +
                                         "/archive/pages";
    }

    void onThisMachine_data() { outdirs_data(); }
    void onThisMachine()
    {
        QFETCH(QString, outdir);
        checkRun(runRecipe({}, outdir), outdir);
    }

    // Each document travels to a machine and its pages back; nothing of
    // either stays behind there, wherever OUTDIR points.
    void overSshLogins_data() { outdirs_data(); }
    void overSshLogins()
    {
        QFETCH(QString, outdir);
        const QString hosts = m_dir.filePath("hosts");
        QDir(hosts).removeRecursively();
        const RunResult run = runRecipe({"--slf", logins()}, outdir);
        checkRun(run, outdir);
        QVERIFY(QDir(hosts + "/hostA").exists() && QDir(hosts + "/hostB").exists());
        // Only the file that keeps GNU parallel's working folder in place.
        QCOMPARE(filesBelow(hosts), QStringList({"hostA/.parallel/tmp/xps2img-archive.keep",
                                                 "hostB/.parallel/tmp/xps2img-archive.keep"}));
        QCOMPARE(QDir(hosts).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"hostA", "hostB"}));
    }

    // Over other machines, an OUTDIR the pages cannot come back to.
    void refusedOutdir_data()
    {
        QTest::addColumn<QString>("outdir");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("reason");
        QTest::newRow("absolute") << "/tmp/pages" << false
                                  << "OUTDIR must be relative to the current folder, so that the "
                                     "pages come back to the same place: '/tmp/pages'";
        QTest::newRow("the folder above") << ".." << true
                                          << "OUTDIR must name a folder of its own, not '..', when "
                                             "the documents are converted on "
                                             "other machines";
        QTest::newRow("up in the middle")
            << "pages/../out" << true
            << "OUTDIR may go up with '..' only at its start when the documents are converted on "
               "other machines: 'pages/../out'";
    }
    void refusedOutdir()
    {
        QFETCH(QString, outdir);
        QFETCH(bool, remote);
        QFETCH(QString, reason);
        QDir(m_dir.filePath("hosts")).removeRecursively();
        const RunResult run =
            runRecipe(remote ? QStringList({"--slf", logins()}) : QStringList(), outdir);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errLines, QStringList({"xps2img-archive.sh: " + reason}));
        QCOMPARE(run.out, QByteArray());
        QVERIFY(!QDir(m_dir.filePath("hosts")).exists());
    }
};

QTEST_GUILESS_MAIN(TestXps2imgArchive)
#include "tst_xps2img_archive.moc"
