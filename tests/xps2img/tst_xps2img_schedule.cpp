// The schedule in-process: which slice of which page the workers get next,
// the bound on pages in flight, and the end of the run.
#include "output/Encoders.h"
#include "render/PageWork.h"
#include "render/Schedule.h"

#include <QtTest>

#include <memory>
#include <thread>

using namespace xps2img;

namespace {

// A JPEG page of this many slices (one band each), with no display list.
std::unique_ptr<PageWork> page(int number, int slices, const Options& options = {})
{
    PageJob job;
    job.page = number;
    job.width = 1000;
    job.height = JpegBands::rowsPerBand(1000) * slices - 3; // a short last slice
    job.dpi = 300;
    return std::make_unique<PageWork>(std::move(job), options);
}

} // namespace

class TestSchedule : public QObject {
    Q_OBJECT

private slots:
    // Every slice of the oldest page goes out before the next page starts.
    void oldestPageFirst()
    {
        Schedule schedule(4, 4);
        auto first = page(1, 3);
        auto second = page(2, 2);
        QCOMPARE(first->slices, 3);
        schedule.push(first.get());
        schedule.push(second.get());
        QList<QPair<int, int>> handed;
        for (int i = 0; i < 5; ++i) {
            const Schedule::Task task = schedule.next(false);
            QCOMPARE(task.kind, Schedule::Task::Slice);
            handed.append({task.page->job.page, task.slice});
        }
        QCOMPARE(handed, (QList<QPair<int, int>>{{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}}));
        QCOMPARE(schedule.next(false).kind, Schedule::Task::Nothing);
        schedule.close();
        QCOMPARE(schedule.next(false).kind, Schedule::Task::Done);
    }

    // With one page in flight, the next waits until it is written.
    void boundOnPagesInFlight()
    {
        Schedule schedule(4, 1);
        auto first = page(1, 1);
        auto second = page(2, 1);
        schedule.push(first.get());
        schedule.push(second.get());
        schedule.close();
        QCOMPARE(schedule.next(false).page, first.get());
        QCOMPARE(schedule.next(false).kind, Schedule::Task::Nothing);
        schedule.written();
        QCOMPARE(schedule.next(false).page, second.get());
        QCOMPARE(schedule.next(false).kind, Schedule::Task::Done);
    }

    // A worker waiting for work is woken by a page, then by the end.
    void waitsForPagesAndTheEnd()
    {
        Schedule schedule(1, 1);
        auto only = page(7, 2);
        std::thread feeder([&] {
            schedule.push(only.get());
            schedule.close();
        });
        const Schedule::Task task = schedule.next(true);
        QCOMPARE(task.kind, Schedule::Task::Slice);
        QCOMPARE(task.page->job.page, 7);
        QCOMPARE(schedule.next(true).slice, 1);
        QCOMPARE(schedule.next(true).kind, Schedule::Task::Done);
        feeder.join();
    }

    // Pages are cut in slices of whole bands, but one that cannot be made of
    // independent bands is one slice, drawn in strips.
    void slicesOfAPage_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<bool>("png");
        QTest::addColumn<int>("slices");
        QTest::addColumn<bool>("inStrips");
        QTest::newRow("baseline JPEG") << false << false << 4 << false;
        QTest::newRow("PNG") << false << true << 4 << false;
        QTest::newRow("progressive JPEG") << true << false << 1 << true;
    }
    void slicesOfAPage()
    {
        QFETCH(bool, progressive);
        QFETCH(bool, png);
        QFETCH(int, slices);
        QFETCH(bool, inStrips);
        Options options;
        options.progressive = progressive;
        options.format = png ? Format::Png : Format::Jpeg;
        const auto work = page(1, 4, options);
        QCOMPARE(work->slices, slices);
        QCOMPARE(work->inStrips, inStrips);
        QCOMPARE(work->remaining.load(), slices);
    }
};

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_xps2img_schedule.moc"
