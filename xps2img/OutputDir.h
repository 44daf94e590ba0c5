#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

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
    ~OutputDir();
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

// One page's image while it is being written: a temporary file in OUTDIR
// (".NAME.XXXXXX.part", hidden and never an output name) that commit() renames
// to NAME. Destroyed without commit(), it removes the temporary file.
class PageFile {
public:
    PageFile(const OutputDir& dir, const std::string& finalName); // throws OutputError
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    int fd() const { return m_fd; }
    const std::string& tempName() const { return m_tempName; }
    void write(const void* data, size_t size);                          // throws OutputError
    void commit();                                                      // throws OutputError
    [[noreturn]] void fail(const std::string& action, int error) const; // throws OutputError

private:
    void discard() noexcept;

    const OutputDir& m_dir;
    std::string m_finalName;
    std::string m_tempName;
    int m_fd = -1;
    bool m_committed = false;
};

// Starts a thread that waits for SIGTERM, SIGINT and SIGHUP; on one, it removes
// the temporary files in flight and ends the process with 128 + the signal
// number. Must be called before any other thread starts, so every thread
// inherits the blocked signals.
void installTerminationCleanup();

} // namespace xps2img
