#pragma once

// The command line: its options, as the parser and --help both read them.
#include "base/Options.h"

#include <string>
#include <vector>

namespace xps2img {

// Reads the arguments after the program name. Throws UsageError.
Options parseCommandLine(const std::vector<std::string>& args);

std::string usageText();
std::string helpText();
std::string versionText();

} // namespace xps2img
