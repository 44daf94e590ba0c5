#pragma once

namespace xps2img {

// The exit codes that scripts and the window can rely on; --help lists them.
enum ExitCode : int {
    ExitOk = 0,          // every page written
    ExitPagesFailed = 1, // some pages failed, the others were written
    ExitUsage = 2,       // wrong command line, nothing written
    ExitCannotOpen = 3,  // the document cannot be opened
    ExitCannotWrite = 4, // the output cannot be written
};

} // namespace xps2img
