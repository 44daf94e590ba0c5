// What a MuPDF context says, as the converter tells it: a warning repeated
// within a step is told once more at its end, with its count and its page.
#include "report/Diagnostics.h"

#include <QtTest>

#include <cstdio>

// Sends a run of warnings through a MuPDF context that the converter listens to, then compares the
// exact lines the reporter wrote to a temporary file. The message state supplies file and page,
// and settle closes one page's counts before the next page number is set.
class TestDiagnostics : public QObject {
    Q_OBJECT

private slots:
    void repeatedWarningNamed()
    {
        std::FILE* out = std::tmpfile();
        QVERIFY(out);
        xps2img::Reporter reporter(out);
        xps2img::ContextMessages messages;
        messages.reporter = &reporter;
        messages.file = "doc.xps";
        fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        QVERIFY(ctx);
        xps2img::listen(ctx, &messages);
        messages.page = 4;
        for (int i = 0; i < 5; ++i)
            fz_warn(ctx, "broken glyph");
        fz_warn(ctx, "other");
        fz_warn(ctx, "broken glyph");
        // MuPDF holds back its latest warning to count repeats, so the flush has to come before
        // settle, or the last warning would miss its page. The 5 from the loop and the 1 after
        // "other" make the 6 expected.
        fz_flush_warnings(ctx);
        messages.settle(nullptr);
        messages.page = 5;
        fz_warn(ctx, "broken glyph");
        fz_flush_warnings(ctx);
        messages.settle(nullptr);
        xps2img::stopListening(ctx);
        fz_drop_context(ctx);

        std::rewind(out);
        char buffer[4096] = {};
        const size_t size = std::fread(buffer, 1, sizeof buffer - 1, out);
        std::fclose(out);
        QCOMPARE(QString::fromUtf8(buffer, int(size)).split('\n', Qt::SkipEmptyParts),
                 QStringList({"xps2img: doc.xps: page 4: warning: broken glyph",
                              "xps2img: doc.xps: page 4: warning: other",
                              "xps2img: doc.xps: page 4: warning: broken glyph … repeated 6 times",
                              "xps2img: doc.xps: page 5: warning: broken glyph"}));
    }
};

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_xps2img_diagnostics.moc"
