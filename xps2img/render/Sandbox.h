#pragma once

// The limits and the system-call filter a render process runs under.

#include <cstddef>
#include <string>

namespace xps2img {

// What a render process may do, set before it reads a byte of the document:
// it dies with its supervisor, gains no privileges, dumps no core, has at most
// addressSpace bytes of address space (0: no limit of ours), and a seccomp
// filter lets it compute, allocate, run threads, read what is open or on the
// disk, and write only through descriptors it holds or into OUTDIR
// (outdirFd): no sockets, no other programs, no files made elsewhere.
// Returns "" or what could not be set up.
std::string enterSandbox(size_t addressSpace, int outdirFd);

// Whether this build runs under a sanitizer, whose runtime reserves terabytes
// of address space and traces its own threads: then the address-space limit
// and the filter stay off, and the render process's faults are the
// sanitizer's to report.
bool builtWithSanitizers();

} // namespace xps2img
