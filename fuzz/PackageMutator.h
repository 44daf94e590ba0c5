#pragma once

#include <cstddef>
#include <cstdint>

// libFuzzer's mutations work on bytes, and nearly every byte changed in a zip
// breaks its offsets or its deflate streams, so few mutants ever reach the
// markup inside. This mutates the package part by part instead: it reads the
// zip, lets libFuzzer mutate one part's bytes (or, less often, its name, or the
// whole file as it is), and writes a stored zip of the parts again. Inputs stay
// real XPS files, so a reproducer opens like any other.
namespace lumenfold::fuzz {

size_t mutatePackage(std::uint8_t* data, size_t size, size_t maxSize, unsigned int seed);

} // namespace lumenfold::fuzz
