/*
 * Exercises the job list model and the functions that fill, order and update it, with real files
 * where sizes or open failures matter. Those tests create their files in a fresh temporary
 * directory, run one or two calls, and read the rows back through the model's index and data
 * interface or as raw entries. A slot whose name ends in _data supplies table rows to the slot it
 * is named after, which fetches them by column name. The class has no fields, so nothing carries
 * over from one slot to the next.
 */
#include "JobList.h"
#include "LumenfoldError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace lumenfold;

namespace {

// Opening for writing creates the file or empties an existing one, and resize then sets its length
// without writing content. The folder must already exist, or the open fails. This helper returns a
// value, so it cannot use the QVERIFY macros, which leave with a plain return; qFatal ends the
// whole run instead.
QString makeFile(const QTemporaryDir& dir, const QString& name, qint64 size = 0)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qFatal("cannot create test file");
    return path;
}

struct RowView {
    QString path;
    QString size;
    QString status;
    QVariant state;
};

// Reads the three texts through the display role and the state through its own role on column 0.
// toString turns a missing value into an empty string, so a RowView cannot tell "no size" from an
// empty size; tests that need the difference look at jobs.entry() instead.
RowView rowOf(const JobListModel& jobs, int row)
{
    return {jobs.index(row, 0).data().toString(), jobs.index(row, 1).data().toString(),
            jobs.index(row, 2).data().toString(),
            jobs.index(row, 0).data(JobListModel::StateImageRole)};
}

// Builds a new model for each call, so the first sort starts from the initial direction and the
// number of sorts alone decides the final one.
QStringList pathsAfterSorts(const QStringList& paths, int sorts)
{
    JobListModel jobs;
    for (const QString& p : paths)
        jobs.append({p, QStringLiteral("0"), QString(), StateWaiting, {}});
    for (int i = 0; i < sorts; ++i)
        jobs.sortByPath();
    return jobs.paths();
}

} // namespace

class TestJobList : public QObject {
    Q_OBJECT

private slots:
    void headers()
    {
        JobListModel jobs;
        QCOMPARE(jobs.columnCount(), 3);
        QCOMPARE(jobs.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"文件路径");
        QCOMPARE(jobs.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), u"大小");
        QCOMPARE(jobs.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), u"状态");
    }

    // An import clears the old row, keeps the order c, a, b as given instead of sorting, and takes
    // b.txt as well: the name filter applies to drops only. Sizes are plain byte counts as text.
    void importReplacesRowsInDialogOrder()
    {
        QTemporaryDir dir;
        const QString c = makeFile(dir, "c.xps", 3);
        const QString a = makeFile(dir, "a.xps", 0);
        const QString b = makeFile(dir, "b.txt", 12);
        JobListModel jobs;
        jobs.append(
            {QStringLiteral("/old/row.xps"), QStringLiteral("1"), QString(), StateDone, {}});

        importFiles(jobs, {c, a, b});

        QCOMPARE(jobs.paths(), QStringList({c, a, b}));
        QCOMPARE(rowOf(jobs, 0).size, u"3");
        QCOMPARE(rowOf(jobs, 1).size, u"0");
        QCOMPARE(rowOf(jobs, 2).size, u"12");
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(rowOf(jobs, row).status, QString());
            QCOMPARE(rowOf(jobs, row).state, QVariant(int(StateWaiting)));
        }
    }

    // The old row is gone although the import fails, the file before the failure keeps its row,
    // and the third is never reached. The failing file itself leaves no row here, unlike in a
    // failed drop.
    void importStopsAtFileThatCannotBeOpened()
    {
        QTemporaryDir dir;
        const QString first = makeFile(dir, "first.xps");
        const QString missing = dir.filePath("missing.xps");
        const QString third = makeFile(dir, "third.xps");
        JobListModel jobs;
        jobs.append({QStringLiteral("/old.xps"), QStringLiteral("1"), QString(), StateWaiting, {}});

        // Caught by hand because the message is checked too: it must name the path that could not
        // be opened.
        try {
            importFiles(jobs, {first, missing, third});
            QFAIL("the missing file must raise");
        } catch (const LumenfoldError& error) {
            QVERIFY2(error.message().contains(missing), qPrintable(error.message()));
        }
        QCOMPARE(jobs.paths(), QStringList({first}));
    }

    void largeFileSizeIsWrittenInFull()
    {
        QTemporaryDir dir;
        // 5368709120 is 5 × 2^30 and lies above 2^32 = 4294967296. A size cut to 32 bits would
        // show as 1073741824, so this fails if the count is narrowed on its way to the text.
        const QString big = makeFile(dir, "big.xps", 5368709120LL); // sparse
        JobListModel jobs;
        importFiles(jobs, {big});
        QCOMPARE(rowOf(jobs, 0).size, u"5368709120");
    }

    // Names are relative to the temporary directory, and "expected" lists those that get a row, in
    // drop order. A path passes when it contains ".xps" or ".oxps" in exactly this case, at
    // whatever place.
    void dropFilter_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("same file twice in one drop")
            << QStringList{"a.xps", "a.xps"} << QStringList{"a.xps"};
        QTest::newRow("capital extension refused") << QStringList{"A.XPS"} << QStringList{};
        QTest::newRow(".xps anywhere in the name")
            << QStringList{"report.xps.bak", "notes.txt"} << QStringList{"report.xps.bak"};
        // The file itself ends in .doc; it passes because the whole path is searched, folder names
        // included.
        QTest::newRow("folder named old.xps")
            << QStringList{"old.xps/inside.doc"} << QStringList{"old.xps/inside.doc"};
        // "doc.oxps" does not contain ".xps", since the "o" stands between the dot and the "x", so
        // this ending needs a check of its own.
        QTest::newRow("OpenXPS file") << QStringList{"doc.oxps"} << QStringList{"doc.oxps"};
        QTest::newRow("OpenXPS and XPS side by side")
            << QStringList{"b.oxps", "a.xps", "c.pdf"} << QStringList{"b.oxps", "a.xps"};
        QTest::newRow(".oxps anywhere in the name")
            << QStringList{"scan.oxps.part"} << QStringList{"scan.oxps.part"};
        QTest::newRow("capital OpenXPS extension refused")
            << QStringList{"DOC.OXPS", "doc.Oxps"} << QStringList{};
        QTest::newRow("oxps without its dot refused") << QStringList{"oxps"} << QStringList{};
        // Duplicates are found by exact text, so both spellings of the folder get a row, even
        // though comparePaths treats a-z and A-Z alike when sorting.
        QTest::newRow("case differs in a folder")
            << QStringList{"Dir/a.xps", "dir/a.xps"} << QStringList{"Dir/a.xps", "dir/a.xps"};
    }

    void dropFilter()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QStringList dropped;
        for (const QString& name : names) {
            // makeFile does not create folders, so a name with a slash needs its parent folder
            // made first.
            if (name.contains('/'))
                QDir(dir.path()).mkpath(QFileInfo(dir.filePath(name)).path());
            // A name given twice is created once but still appended to the drop twice, which is
            // what the duplicate row of the table depends on.
            if (!QFile::exists(dir.filePath(name)))
                makeFile(dir, name);
            dropped.append(dir.filePath(name));
        }
        QStringList expectedPaths;
        for (const QString& name : expected)
            expectedPaths.append(dir.filePath(name));

        JobListModel jobs;
        addDroppedFiles(jobs, dropped);
        QCOMPARE(jobs.paths(), expectedPaths);
        for (int row = 0; row < jobs.rowCount(); ++row) {
            QCOMPARE(rowOf(jobs, row).size, u"0");
            QCOMPARE(rowOf(jobs, row).state, QVariant(int(StateWaiting)));
        }
    }

    // The dropped list is b, a. Since a is already listed it is skipped and keeps its place, and b
    // goes behind it, giving a, b. Unlike an import, a drop keeps the existing rows.
    void dropAppendsAfterExistingRowsAndSkipsListedPaths()
    {
        QTemporaryDir dir;
        const QString a = makeFile(dir, "a.xps");
        const QString b = makeFile(dir, "b.xps");
        JobListModel jobs;
        importFiles(jobs, {a});
        addDroppedFiles(jobs, {b, a});
        QCOMPARE(jobs.paths(), QStringList({a, b}));
    }

    void dropStopsAtFileThatCannotBeOpened()
    {
        QTemporaryDir dir;
        const QString first = makeFile(dir, "1.xps", 7);
        // A folder passes the name filter but cannot be opened for reading as a file. This also
        // holds when the test runs as root, where removing read permission would not cause a
        // failure.
        const QString folder = dir.filePath("2.xps");
        QVERIFY(QDir().mkdir(folder));
        const QString third = makeFile(dir, "3.xps");
        JobListModel jobs;

        QVERIFY_THROWS_EXCEPTION(LumenfoldError, addDroppedFiles(jobs, {first, folder, third}));

        // The row of the failing path is added before the error is raised and stays in the list;
        // the third path is not reached.
        QCOMPARE(jobs.paths(), QStringList({first, folder}));
        QCOMPARE(rowOf(jobs, 0).size, u"7");
        // The failed row has its path and nothing else.
        const JobEntry& failed = jobs.entry(1);
        // Checked on the raw entry, because the display texts would look the same for an absent
        // value and an empty one.
        QVERIFY(!failed.sizeText);
        QVERIFY(!failed.statusText);
        QVERIFY(!failed.stateImage);
        QVERIFY(!rowOf(jobs, 1).state.isValid());
    }

    void duplicateTestMatchesPairwiseOnLargeDrops()
    {
        // Thousands of rows and a drop of thousands, half already listed: the set
        // must give exactly what comparing with every row gives.
        QTemporaryDir dir;
        QStringList first;
        QStringList second;
        // f0 to f1999 go into the first drop and f2000 to f2999 are kept for the second.
        for (int i = 0; i < 3000; ++i) {
            const QString path = makeFile(dir, QStringLiteral("f%1.xps").arg(i));
            (i < 2000 ? first : second).append(path);
        }
        JobListModel jobs;
        addDroppedFiles(jobs, first);
        // 1000 new paths followed by f1000 to f1999, which are already listed: of these 2000 only
        // the new ones may be added, for 3000 rows in the end.
        QStringList drop = second + first.mid(1000);
        addDroppedFiles(jobs, drop);

        // The slow but obvious way to the same result: append each dropped path unless the list
        // already has it. Comparing whole lists checks the order as well as the members.
        QStringList pairwise = first;
        for (const QString& p : drop)
            if (!pairwise.contains(p))
                pairwise.append(p);
        QCOMPARE(jobs.paths(), pairwise);
    }

    void comparePaths_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("equal") << "abc"
                               << "abc" << 0;
        QTest::newRow("a-z folded") << "A.xps"
                                    << "a.xps" << 0;
        // By raw code units "a" (0x61) would come after "B" (0x42). Folded, it is "A" against "B",
        // hence -1.
        QTest::newRow("folded before compare") << "a"
                                               << "B" << -1;
        QTest::newRow("prefix first") << "ab"
                                      << "abc" << -1;
        // Shows that folding goes towards capitals: "_" is 0x5F, above "A" (0x41) but below "a"
        // (0x61). Folding to small letters would turn the sign around.
        QTest::newRow("underscore after capitals") << "_"
                                                   << "a" << 1;
        // é is U+00E9 and É is U+00C9. Left unfolded they compare by value, so the small letter
        // comes later.
        QTest::newRow("accented letters not folded")
            << QStringLiteral("é") << QStringLiteral("É") << 1;
        // U+4E00 against U+4E01: plain code order, with no locale collation.
        QTest::newRow("CJK by code unit") << QStringLiteral("一") << QStringLiteral("丁") << -1;
        QTest::newRow("empty first") << ""
                                     << "a" << -1;
    }

    void comparePaths()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        // The namespace must be written out, because inside the class the plain name finds this
        // slot and not the function under test.
        const int c = lumenfold::comparePaths(a, b);
        // Reduces the result to -1, 0 or 1, so the test fixes the sign but not the size of the
        // returned number.
        QCOMPARE((c > 0) - (c < 0), sign);
        // Swapping the arguments must swap the sign; a comparison without this property cannot be
        // used for sorting.
        const int reverse = lumenfold::comparePaths(b, a);
        QCOMPARE((reverse > 0) - (reverse < 0), -sign);
    }

    void sortAlternatesStartingDescending()
    {
        const QStringList paths{"b.xps", "c.xps", "a.xps"};
        QCOMPARE(pathsAfterSorts(paths, 1), QStringList({"c.xps", "b.xps", "a.xps"}));
        QCOMPARE(pathsAfterSorts(paths, 2), QStringList({"a.xps", "b.xps", "c.xps"}));
        QCOMPARE(pathsAfterSorts(paths, 3), QStringList({"c.xps", "b.xps", "a.xps"}));
    }

    void sortFoldsOnlyAsciiLetters()
    {
        // Two sorts end in ascending order. "A.xps" and "a.xps" compare as equal, so their order
        // between themselves is left open and the first two are compared as a set.
        const QStringList sorted = pathsAfterSorts({"b.xps", "A.xps", "a.xps"}, 2);
        QCOMPARE(sorted.last(), u"b.xps");
        QCOMPARE(QSet<QString>(sorted.begin(), sorted.end() - 1),
                 QSet<QString>({"A.xps", "a.xps"}));
    }

    // The flag is false in a new model, whose first sort is descending, and true after that sort.
    // It thus gives the direction of the next sort, not of the last one. It flips even without
    // rows, and clearing the list does not reset it.
    void sortFlipsAlsoOnEmptyList()
    {
        JobListModel jobs;
        QVERIFY(!jobs.sortAscending());
        jobs.sortByPath();
        QVERIFY(jobs.sortAscending());
        jobs.clear();
        QVERIFY(jobs.sortAscending());
    }

    void sortMovesWholeRows()
    {
        JobListModel jobs;
        jobs.append(
            {QStringLiteral("a.xps"), QStringLiteral("1"), QStringLiteral("完成"), StateDone, {}});
        // A row with nothing but a path. After the sort it must still lack its size, which shows
        // that texts do not stay behind at their old row number.
        jobs.append({QStringLiteral("b.xps"), std::nullopt, std::nullopt, std::nullopt, {}});
        // Views keep their selection in persistent indexes, so the model has to move these along
        // with the rows when it sorts. This one follows a.xps from row 0 to row 1.
        const QPersistentModelIndex selected = jobs.index(0, 0);
        jobs.sortByPath(); // descending
        QCOMPARE(jobs.paths(), QStringList({"b.xps", "a.xps"}));
        QCOMPARE(rowOf(jobs, 1).size, u"1");
        QCOMPARE(rowOf(jobs, 1).status, u"完成");
        QCOMPARE(rowOf(jobs, 1).state, QVariant(int(StateDone)));
        QVERIFY(!jobs.entry(0).sizeText);
        QCOMPARE(selected.row(), 1);
    }

    void tooltipIsTheFailureAboveThePath()
    {
        JobListModel jobs;
        const QString path = QStringLiteral("/home/u/a very long folder name/report.xps");
        jobs.append({path, QStringLiteral("1"), QString(), StateWaiting, {}});
        for (int column = 0; column < JobListModel::ColumnCount; ++column)
            QCOMPARE(jobs.index(0, column).data(Qt::ToolTipRole).toString(), path);
        // The last argument is the failure detail. It goes above the path with a line break
        // between, and its own line break is kept.
        jobs.setState(0, StateFailed, QStringLiteral("失败"),
                      QStringLiteral("无法打开文档\nxps2img: bad"));
        QCOMPARE(jobs.index(0, 2).data(Qt::ToolTipRole).toString(),
                 u"无法打开文档\nxps2img: bad\n/home/u/a very long folder name/report.xps");
        QCOMPARE(rowOf(jobs, 0).state, QVariant(int(StateFailed)));
        // Set without a detail: the earlier failure must not linger, and the tooltip is the bare
        // path again.
        jobs.setState(0, StateDone, QStringLiteral("完成"));
        QCOMPARE(jobs.index(0, 0).data(Qt::ToolTipRole).toString(), path);
    }

    // The share is done divided by total, such as 1 / 4 = 0.25, with 1.0 as its upper limit: 5 of
    // 2 would be 2.5 and counts as 1.0. An invalid QVariant stands for "no share", for a total of
    // 0 or a negative count.
    void pageProgress_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<QVariant>("share");
        QTest::newRow("first of four") << 1 << 4 << QVariant(0.25);
        QTest::newRow("all done") << 3 << 3 << QVariant(1.0);
        QTest::newRow("none done yet") << 0 << 2 << QVariant(0.0);
        QTest::newRow("more than the total is all") << 5 << 2 << QVariant(1.0);
        QTest::newRow("no pages to convert") << 0 << 0 << QVariant();
        QTest::newRow("negative count") << -1 << 2 << QVariant();
    }

    void pageProgress()
    {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(QVariant, share);
        JobListModel jobs;
        jobs.append({QStringLiteral("a.xps"), QStringLiteral("1"), QString(), StateWaiting, {}});
        jobs.append({QStringLiteral("b.xps"), QStringLiteral("1"), QString(), StateWaiting, {}});
        jobs.setState(1, StateConverting, QStringLiteral("转换中"));
        // Created after setState, so it counts only the signals that setPageProgress sends.
        QSignalSpy changed(&jobs, &JobListModel::dataChanged);
        jobs.setPageProgress(1, done, total);
        QCOMPARE(jobs.index(1, JobListModel::StatusColumn).data(JobListModel::PageProgressRole),
                 share);
        // Counts that give no share must not cause a repaint, and valid ones cause exactly one.
        QCOMPARE(changed.size(), share.isValid() ? 1 : 0);
        // The share shows only in the row it was set for and only in its status column.
        QVERIFY(!jobs.index(0, JobListModel::StatusColumn)
                     .data(JobListModel::PageProgressRole)
                     .isValid());
        QVERIFY(!jobs.index(1, JobListModel::PathColumn)
                     .data(JobListModel::PageProgressRole)
                     .isValid());
    }

    // Progress is set on row 0, then row 1 changes state: the share of row 0 must go although its
    // own state was not touched.
    void pageProgressGoesWithTheNextState()
    {
        JobListModel jobs;
        jobs.append({QStringLiteral("a.xps"), QStringLiteral("1"), QString(), StateWaiting, {}});
        jobs.append({QStringLiteral("b.xps"), QStringLiteral("1"), QString(), StateWaiting, {}});
        jobs.setPageProgress(0, 1, 2);
        QSignalSpy changed(&jobs, &JobListModel::dataChanged);
        jobs.setState(1, StateConverting, QStringLiteral("转换中"));
        QVERIFY(!jobs.index(0, 2).data(JobListModel::PageProgressRole).isValid());
        // The row that lost its bar is repainted too.
        QCOMPARE(changed.size(), 2);
        // The first argument of dataChanged is the top left index, so the first signal is the one
        // for the row that lost its share.
        QCOMPARE(changed.first().first().value<QModelIndex>().row(), 0);
    }
};

// No window is needed, so a core application is enough. The .moc include has to come after the
// class, since the generated code needs its full definition.
QTEST_GUILESS_MAIN(TestJobList)
#include "tst_joblist.moc"
