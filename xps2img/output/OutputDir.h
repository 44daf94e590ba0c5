#pragma once

// The output folder: held open, each image made in it without a name and
// named only when complete, and what is left to remove when a render process
// is ended.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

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

// One page's image while it is being written: a file in OUTDIR without a name
// (O_TMPFILE), so that nothing is left whatever ends the process, which
// commit() links to NAME once it is complete. Destroyed without commit(), it
// leaves nothing behind.
class PageFile {
public:
    PageFile(const OutputDir& dir, const std::string& finalName); // throws OutputError
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    int fd() const { return m_fd; }
    void write(const void* data, size_t size);                          // throws OutputError
    void write(std::span<const std::span<const unsigned char>> pieces); // throws OutputError
    void commit();                                                      // throws OutputError
    [[noreturn]] void fail(const std::string& action, int error) const; // throws OutputError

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

// In a render process: starts a thread that waits for SIGTERM (from the
// supervisor, or from the kernel when the supervisor dies), SIGINT and SIGHUP;
// on one, it removes
// the named temporary files in flight and ends the process with 128 + the
// signal number. Must be called before any other thread starts, so every
// thread inherits the blocked signals. When the thread cannot start, the
// signals keep their default action.
void installTerminationCleanup();

} // namespace xps2img
