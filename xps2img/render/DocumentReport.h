#pragma once

// A document of the run as the supervisor keeps it, and what its render
// processes say and how they end, turned into its lines and log.

#include "base/ExitCode.h"
#include "base/Options.h"
#include "package/InputFile.h"
#include "render/ChildProcess.h"
#include "report/Diagnostics.h"
#include "report/DocumentLog.h"

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace xps2img {

// A document of the run as the supervisor keeps it.
struct SupervisedDocument {
    std::string input;
    Options options;  // the run's, for this document: the names of its files
    int padWidth = 0; // --pad: the digits of its page count
    std::unique_ptr<InputFile> file;
    std::unique_ptr<DocumentLog> log;
    bool opened = false;
    bool finished = false;
    std::vector<int> pages;    // to convert, once a render process has counted them
    std::set<int> ended;       // written or failed
    std::vector<int> retry;    // for a fresh render process
    std::vector<int> isolated; // in flight when a process died: each alone now
    // Failed for memory while other processes shared the budget: each alone
    // now, with the whole of it, once nothing else runs.
    std::vector<int> wholeMemory;
    // -f pdf: one file holds every page, so after a fault the whole document
    // is written again, with the pages that failed blank.
    std::vector<int> blank;
    bool again = false;
    int worst = ExitOk;
    int running = 0;
    // Spread over processes (Spread.h): the threads they share, 0 when not;
    // and the slots of those that ended before the document was open, whose
    // shares go to a fresh process once another has opened it.
    int spreadThreads = 0;
    std::vector<int> lostShares;
    int fruitless = 0;
    bool outputFailed = false; // a file could not be written: no more are
    std::string failure;       // what the render process said of the document as a whole
    // What pages not yet ended have said (page 0: the document as a whole):
    // a fresh process that draws one again, after a fault, says it again.
    std::map<int, std::set<std::string>> told;
    // What they have said, in order, told when they end: a page tried again
    // with more memory says only what the new try says.
    std::map<int, std::vector<std::string>> held;
};

// How a render process ended that did not end by itself with an exit code of
// ours; "" when it did. pageTimeout: the seconds a page may take.
std::string describeEnd(const Child& child, Child::Stop stop, int pageTimeout);

// The pages given to the process that it never started go to a fresh one.
void requeueUnstarted(const Child& child, SupervisedDocument& document);

// The document (index) is open and its pages are spread: each of its
// processes' share of the pages and threads, as each of them works it out
// (Spread.h), and the shares of those that ended before it was open given
// to a fresh process.
void shareOut(SupervisedDocument& document, size_t index, std::list<Child>& children);

// A process of a spread that ended before it had opened the document (its
// memory, say, ran short there and not in the others): its share goes to a
// fresh process, once the document is open.
void shareLeft(const Child& child, SupervisedDocument& document);

// What a document's render processes say and what goes wrong with them,
// turned into lines and the document's log: pages and documents failed, and
// the pages a process left given to fresh ones, alone when one of them may be
// the culprit.
class DocumentReport {
public:
    // outdir: where the render processes' files are written, once it is open.
    DocumentReport(Reporter& reporter, Format format, const std::optional<OutputDir>& outdir)
        : m_reporter(reporter)
        , m_format(format)
        , m_outdir(outdir)
    {
    }

    // A message from the child, which works on document: its lines, the
    // document opened, pages started and ended, the bytes of its files.
    // False when the message is not one the child may send (a file for a
    // page it is not on): the child is taken for garbled.
    bool handle(Child& child, SupervisedDocument& document, const RenderMessage& message);
    // The process died of cause: the page it was on fails, and the pages it
    // had not finished go to fresh processes.
    void fault(Child& child, SupervisedDocument& document, const std::string& cause);
    // No process could be started for these pages (a -p list; all of the
    // document's when it was not open yet): they fail, rather than wait for
    // one for ever.
    void abandon(SupervisedDocument& document, const std::string& pages, const std::string& cause);
    // Told once, however often it fails.
    void failPage(SupervisedDocument& document, int page, std::string_view cause);
    // What the pages the process had not ended said is told (the process
    // has ended).
    void release(const Child& child, SupervisedDocument& document);
    void failDocument(SupervisedDocument& document, const std::string& text);
    // Something went wrong with the document as a whole that failed no page.
    void warnDocument(SupervisedDocument& document, const std::string& text);

    // Takes the bytes that follow a file's frame head from the child's pipe:
    // into the file, or nowhere when it gets none (ChildProcess.h's readChild).
    Taken takeFollowing(Child& child, SupervisedDocument& document);
    // The document has ended with a file that could not be written: the
    // pages that were left are told as not rendered.
    void tellStopped(SupervisedDocument& document);

private:
    void tellHeld(SupervisedDocument& document, int page);
    void againWithWholeMemory(SupervisedDocument& document, int page);
    bool takesFile(const Child& child, const SupervisedDocument& document, int page) const;
    void receive(Child& child, SupervisedDocument& document, const RenderMessage& message);
    void name(Child& child, SupervisedDocument& document, int page);
    void pageEnded(Child& child, SupervisedDocument& document, const RenderMessage& message);
    void outputFailed(Child& child, SupervisedDocument& document, int page, const std::string& why);
    std::string fileName(const SupervisedDocument& document, int page) const;
    void againWithBlanks(const Child& child, SupervisedDocument& document,
                         const std::vector<int>& pending, const std::string& cause);

    Reporter& m_reporter;
    Format m_format;
    const std::optional<OutputDir>& m_outdir;
};

} // namespace xps2img
