// Runs a command and prints the peak of the resident memory of it and all its
// descendants together, in kilobytes, to the file given: the peak of a run
// whose pages are spread over several processes at once, which the largest
// process alone (what time(1) reports) understates.
//
//   xps2img_treepeak OUTFILE COMMAND [ARGS...]
// The tree is sampled every millisecond; its exit status is the command's.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

long residentKb(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The process and every descendant, through each thread's children.
long treeKb(pid_t pid)
{
    long total = residentKb(pid);
    std::ifstream tasks("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                        "/children");
    pid_t child = 0;
    while (tasks >> child)
        total += treeKb(child);
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: xps2img_treepeak OUTFILE COMMAND [ARGS...]\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        ::_exit(127);
    }
    long peak = 0;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        peak = std::max(peak, treeKb(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::ofstream(argv[1]) << peak << "\n";
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
