// The run's budget read from the system: the CPUs of its affinity and cgroup
// quota, and the memory of the machine or of ulimit -v.
#include "render/Budget.h"

#include "base/MemoryBudget.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include <sched.h>

namespace xps2img {

// Works out how many CPUs and how much memory a run may use. availableCpus starts from the
// affinity mask and lowers it to the quota that cpusOfQuota reads from the cgroup's cpu.max;
// defaultThreads weighs a CPU count against a memory size in bytes, the unit memoryTotal returns.
// A quota that cannot be read sets no bound instead of failing.
size_t cpusOfQuota(std::string_view cpuMax)
{
    const size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos)
        return 0;
    const std::string_view quotaText = cpuMax.substr(0, space);
    std::string_view periodText = cpuMax.substr(space + 1);
    // parse accepts only text that is a number to its last character, so the file's newline has to
    // go first.
    while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' '))
        periodText.remove_suffix(1);
    unsigned long long quota = 0;
    unsigned long long period = 0;
    const auto parse = [](std::string_view text, unsigned long long& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size();
    };
    if (quotaText == "max" || !parse(quotaText, quota) || !parse(periodText, period) || period == 0)
        return 0;
    // 150000 over 100000 is (150000 + 99999) / 100000 = 2. At least 1, because 0 tells the caller
    // there is no bound.
    return static_cast<size_t>(std::max<unsigned long long>(1, (quota + period - 1) / period));
}

size_t cgroupCpus(const std::string& mount, std::string group)
{
    size_t least = 0;
    for (;;) {
        std::ifstream limit(mount + group + "/cpu.max");
        const std::string text((std::istreambuf_iterator<char>(limit)),
                               std::istreambuf_iterator<char>());
        if (const size_t quota = cpusOfQuota(text); quota > 0)
            least = least == 0 ? quota : std::min(least, quota);
        const size_t slash = group.find_last_of('/');
        if (group.empty() || slash == std::string::npos)
            return least;
        group.erase(slash);
    }
}

size_t availableCpus()
{
    size_t cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = static_cast<size_t>(CPU_COUNT(&set));
    if (cpus == 0)
        cpus = 1;
    // The cgroup of this process (v2: one line "0::/path").
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    std::string group;
    while (std::getline(self, line))
        if (line.rfind("0::", 0) == 0)
            group = line.substr(3);
    if (!group.empty())
        if (const size_t quota = cgroupCpus("/sys/fs/cgroup", group == "/" ? std::string() : group);
            quota > 0)
            cpus = std::min(cpus, quota);
    return cpus;
}

size_t memoryTotal(int givenMegabytes)
{
    // Widened before the shift: 4096 megabytes are 2^32 bytes, too many for an int.
    return givenMegabytes > 0 ? size_t(givenMegabytes) << 20 : MemoryBudget::defaultLimit();
}

int defaultThreads(size_t cpus, size_t memory)
{
    // 8 CPUs with 512 MB give 4 threads; 100 MB divides to 0 and is raised to 1.
    const size_t byMemory = std::max<size_t>(1, memory / kMemoryPerThread);
    return static_cast<int>(std::clamp<size_t>(std::min(cpus, byMemory), 1, 1024));
}

} // namespace xps2img
