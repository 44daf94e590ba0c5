#pragma once

#include <string>

namespace xps2img {

// FILE, opened once without blocking and read only when it is a regular file:
// a FIFO or a device would otherwise hold the run in open() or read() until
// something wrote to it. Every later opening (MuPDF's, on each document
// thread, and the page-size walk's) goes through path(), which names this very
// file even when FILE's name is changed meanwhile.
class InputFile {
public:
    // Opens and checks it; on failure, ok() is false and failure() says why.
    explicit InputFile(const std::string& name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    const std::string& failure() const { return m_failure; }
    const char* path() const { return m_path.c_str(); }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_failure;
};

} // namespace xps2img
