#pragma once

// What our reading of a package throws.

#include <stdexcept>

namespace xps2img {

// The package cannot be read, or is refused before MuPDF walks it (exit code 3).
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A part whose bytes cannot be inflated (a damaged entry). MuPDF meets the
// same damage only when a page needs the part, and fails that page alone.
class DamagedPart : public PackageError {
public:
    using PackageError::PackageError;
};

// A part larger than the limit: it is not inflated here, and MuPDF gets it as
// it is (with its own memory budget), never refused for its size.
class PartTooLarge : public PackageError {
public:
    using PackageError::PackageError;
};

} // namespace xps2img
