#pragma once

// The limits and the walls a render process runs under.

#include <cstddef>
#include <string>

namespace xps2img {

// What a render process may do, set before it reads a byte of the document:
// it dies with its supervisor, gains no privileges, dumps no core, has at most
// addressSpace bytes of address space (0: no limit of ours), keeps only the
// descriptors below descriptors (all others are closed, and no more can be
// made), can make no file bigger than nothing, and then two walls:
// Landlock, where the kernel has it, denies it every access to the file
// system, and a seccomp filter, synchronised to every thread, lets it
// compute, allocate, run threads and read and write the descriptors it holds,
// and nothing else: every call that names a path is refused, and a socket,
// another program, a new process, a signal or a trace of another process,
// or a call through another ABI ends the process.
// Returns "" or what could not be set up. A render process raises both
// walls; the test of the walls raises each alone as well, to see that each
// holds by itself.
enum Walls : unsigned { kLandlockWall = 1, kFilterWall = 2, kAllWalls = 3 };
std::string enterSandbox(size_t addressSpace, int descriptors, unsigned walls = kAllWalls);

// The walls this build on this machine gives a render process, for --version:
// "seccomp filter, Landlock (ABI 6)", or why one is missing.
std::string sandboxWalls();

// Whether this build runs under a sanitizer, whose runtime reserves terabytes
// of address space and traces its own threads: then the address-space limit
// and the walls stay off, and the render process's faults are the
// sanitizer's to report.
bool builtWithSanitizers();

} // namespace xps2img
