#pragma once

#include <cstddef>
#include <span>
#include <string>

// The few system calls that several rooms make, each written once.
namespace xps2img {

// The system's text for an errno value, as the user reads it in our messages.
std::string errorText(int error);

// Writes every byte, going on after interrupted or partial writes. Returns 0,
// or the errno of the write that failed.
int writeAll(int fd, const void* data, size_t size) noexcept;

// Writes every byte of the pieces, one after the other, in as few system calls
// as the kernel allows; the same return.
int writeAll(int fd, std::span<const std::span<const unsigned char>> pieces) noexcept;

} // namespace xps2img
