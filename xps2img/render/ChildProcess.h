#pragma once

// The supervisor's render processes as processes: started, read, stopped,
// killed, reaped; and the signals that end a run.

#include "output/OutputDir.h"
#include "report/RenderProtocol.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace xps2img {

// A render process as the supervisor keeps it: what it was given, what it is
// on, and how far its end has come.
struct Child {
    pid_t pid = -1;
    int fd = -1;
    size_t document = 0;
    int threads = 1;
    size_t memory = 0;         // its share, for MuPDF
    bool sharesMemory = false; // less than the run's whole budget
    bool alone = false;        // one page, isolated after a crash
    // Which of the processes its document is spread over, or -1; once the
    // document is open, assigned holds its share, however empty.
    int spreadSlot = -1;
    std::vector<int> assigned; // empty: the document's own selection
    RenderMessageReader reader;
    std::map<int, std::chrono::steady_clock::time_point>
        inFlight; // page 0: the document, until it is open
    // The files it is handing over, by page (0: the PDF), which the
    // supervisor writes; those it has named; and those that could not be
    // written, with why.
    std::map<int, std::unique_ptr<OutputFile>> files;
    std::set<int> named;
    std::map<int, std::string> unwritten;
    // The bytes of a file's frame still in the pipe, and whose file they are.
    size_t following = 0;
    int followingPage = 0;

    bool endedAPage = false;
    // A page it failed for memory is tried again with more: its failure is
    // not the document's.
    bool passedOnForMemory = false;
    bool eof = false;
    bool reaped = false;
    int status = 0;
    // Why the supervisor stopped it, if it did.
    enum class Stop { None, Timeout, Garbled } stop = Stop::None;
    // The first page past its time fails, and the process is drained (it
    // takes no new page) and ended once the others in flight have ended or
    // run out of time as well; those may have waited behind the stuck one, so
    // they are tried again alone.
    std::optional<int> overdue;
    std::set<int> late;
    bool draining = false;
    // Whether the page's time is up and dealt with.
    bool timed(int page) const { return page == overdue || late.count(page) > 0; }
    std::optional<std::chrono::steady_clock::time_point> killAt;
};

// The descriptors a render process is started with (RenderProcess.h):
// the document, what stands for its standard input and output, and its
// standard error.
struct ChildDescriptors {
    int input = -1;
    int devNull = -1;
    int stderrFd = -1;
};

// A render process just started: its id and the reading end of its report
// pipe (non-blocking), or the errno of what failed.
struct StartedChild {
    pid_t pid = -1;
    int reportFd = -1;
    int error = 0;
};

// Starts program with args (args[0] is the program's path); the process dies
// with this one.
StartedChild startChild(const std::string& program, std::vector<std::string> args,
                        const ChildDescriptors& fds);

// How much of the bytes that follow a file's frame head were taken from the
// pipe: some (there may be more), none yet (the pipe is empty for now), or
// none because the stream has ended.
enum class Taken { Some, NoneYet, Ended };

// Reads what the child has written, handing each message to handle; after a
// message with bytes following, takeFollowing takes them from the pipe
// (child.following is how many are left) before anything else is read. A
// report that cannot be read stops the child. At the end of its stream, eof
// is set and the pipe closed.
void readChild(Child& child, const std::function<void(const RenderMessage&)>& handle,
               const std::function<Taken()>& takeFollowing);

// Asks the child to end (SIGTERM), and kills it outright when it has not ended soon after
// (killDue).
void stopChild(Child& child, Child::Stop why);
// Kills a child asked to end whose grace has run out.
void killDue(Child& child, std::chrono::steady_clock::time_point now);

// Whether the child has ended since it was last looked at; its status is kept.
bool reapChild(Child& child);

// How long to wait, in milliseconds, for the children's next kill or the end
// of a page's time budget (pageTimeout seconds, 0 for none); -1 for as long
// as it takes.
int nextWakeup(const std::list<Child>& children, int pageTimeout);

// Every child asked to end, killed when it does not in time, and reaped.
void endChildren(std::list<Child>& children);

// The signals that end a run (SIGINT, SIGTERM, SIGHUP) and the children's
// ends (SIGCHLD), blocked and read as bytes from the descriptor returned
// (-1, with errno, when it cannot be made), so that the supervisor's loop
// never runs a handler.
int openRunSignals();
// Reads every signal that has come to signals: the first that ends the run,
// or 0.
int endingSignal(int signals);

// Ends this process by signal, with its default action, so that the shell
// sees it.
[[noreturn]] void dieBySignal(int signal);

// "SIGSEGV", or "signal N" for one without a name.
std::string signalName(int signal);

} // namespace xps2img
