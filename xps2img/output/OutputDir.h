#pragma once

// The output folder, as the supervisor writes it: held open, each file made
// in it without a name and named only when complete, and what dead runs left
// in it removed.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/types.h>

namespace xps2img {

// The output cannot be written (exit code 4); what() says why, for the user.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// OUTDIR, held open so that every file is made relative to it: names never
// leave the directory, and a rename or removal cannot land elsewhere.
class OutputDir {
public:
    explicit OutputDir(const std::string& path); // throws OutputError
    // Takes over a descriptor of the directory at path, opened and checked already.
    OutputDir(std::string path, int fd)
        : m_path(std::move(path))
        , m_fd(fd)
    {
    }
    ~OutputDir();
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

// A file of the run while the supervisor writes it: in OUTDIR without a name
// (O_TMPFILE), so that nothing is left whatever ends the process, which
// commit() links to NAME once it is complete. Destroyed without commit(), it
// leaves nothing behind. Where OUTDIR's file system has no anonymous files,
// it is written under a temporary name that says whose it is (leftoverName),
// which the next run in OUTDIR removes if this one died first.
class OutputFile {
public:
    OutputFile(const OutputDir& dir, const std::string& finalName); // throws OutputError
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, size_t size); // throws OutputError
    // Moves up to most bytes from the pipe into the file within the kernel
    // (splice: they never pass through this process): the bytes moved, 0 at
    // the pipe's end, or -1 when it is empty for now. Throws OutputError when
    // the file cannot take them.
    ssize_t takeFrom(int pipe, size_t most);
    void commit();                                                      // throws OutputError
    [[noreturn]] void fail(const std::string& action, int error) const; // throws OutputError
    const std::string& finalName() const { return m_finalName; }

private:
    void openNamed();
    int linkAs(const std::string& name) const;
    void replaceFinal();
    void renameIntoPlace();
    void discard() noexcept;

    const OutputDir& m_dir;
    std::string m_finalName;
    std::string m_tempName; // the named fallback's, or while an older image is replaced
    int m_fd = -1;
    bool m_committed = false;
};

// Removes the temporary files that runs which have died left in OUTDIR: a
// process killed between linking a finished file under its temporary name and
// renaming it over an older one of the same name. Each name carries its
// maker's process id and start time, so a file whose maker is gone is known
// as a leftover; a running one's files, and every other name, are kept.
void removeLeftovers(const OutputDir& dir) noexcept;

} // namespace xps2img
