#pragma once

// The CPUs and the memory a run may use, and the default number of threads.

#include <cstddef>
#include <string>
#include <string_view>

namespace xps2img {

// The CPUs this process may run on: its affinity mask (taskset), and the
// cgroup's CPU quota (a container's --cpus) when that is lower.
size_t availableCpus();

// The CPUs that the cgroup v2 group ("/a/b", "" for the root) under mount
// allows: the smallest quota of its cpu.max and its parents', as the kernel
// holds a group to each of them; 0 when none has a bound.
size_t cgroupCpus(const std::string& mount, std::string group);

// The CPUs a cgroup v2 "cpu.max" text allows ("max 100000": no bound, 0;
// "150000 100000": 2, rounded up).
size_t cpusOfQuota(std::string_view cpuMax);

// The memory that the render processes running at once share: half of the
// machine's memory, or three quarters of the address-space limit (ulimit -v)
// when that is lower; megabytes, when given, override both.
size_t memoryTotal(int givenMegabytes);

// The least memory a render thread is given: with less, the default -j is
// smaller, so that what fits with -j1 also fits by default.
constexpr size_t kMemoryPerThread = size_t{128} << 20;

// The default -j: a thread per CPU, but no more than the memory allows.
int defaultThreads(size_t cpus, size_t memory);

// A render process's room beyond MuPDF's own budget: code, thread stacks,
// malloc's arenas, the encoders and images decoded outside MuPDF.
constexpr size_t kProcessOverhead = size_t{256} << 20;

} // namespace xps2img
