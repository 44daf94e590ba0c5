#pragma once

#include <cstddef>
#include <string>

// The few system calls that several rooms make, each written once.
namespace xps2img {

// The system's text for an errno value, as the user reads it in our messages.
std::string errorText(int error);

// Writes every byte, going on after interrupted or partial writes. Returns 0,
// or the errno of the write that failed.
int writeAll(int fd, const void* data, size_t size) noexcept;

} // namespace xps2img
