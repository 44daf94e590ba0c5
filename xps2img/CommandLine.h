#pragma once

// The command line: one table of its options, which the parser and --help
// both walk, so that an option cannot be taken without being listed, or listed
// without being taken.
#include "base/Options.h"

#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace xps2img {

// What an option does. A switch takes no value; the others take one, as
// "-xVALUE", "-x VALUE", "--name=VALUE" or "--name VALUE".
struct SwitchOption {
    bool Options::*field;
    bool value = true;
};

// A whole number from low to high; "what" names it in the error ("the quality").
struct NumberOption {
    int Options::*field;
    int low;
    int high;
    const char* what;
};

// Any text, and the flag that says it was given.
struct TextOption {
    std::string Options::*field;
    bool Options::*given;
};

// One of a few names; "refusal" is the error's text before ", not 'VALUE'".
template <typename Value> struct ChoiceOption {
    Value Options::*field;
    std::span<const std::pair<const char*, Value>> names;
    bool anyCase;
    const char* refusal;
};

// Read by a function of its own (a resolution with a fraction, a page list...).
// option is the spelling used, for the error.
struct ReadOption {
    void (*read)(Options& options, const std::string& option, const std::string& value);
};

using OptionAction = std::variant<SwitchOption, NumberOption, TextOption, ChoiceOption<Format>,
                                  ChoiceOption<Subsampling>, ReadOption>;

struct OptionRow {
    char shortName;       // 'q' for "-q"; '\0' for none
    const char* longName; // "png-level" for "--png-level"; nullptr for none
    OptionAction action;
    const char* valueName; // "QUALITY" in --help; nullptr for a switch
    // The help, as --help wraps it: one line for each '\n'-separated piece,
    // under each other. nullptr: an option for the program's own use, not listed.
    const char* help;

    bool takesValue() const { return !std::holds_alternative<SwitchOption>(action); }
    std::vector<std::string> names() const; // "-h", "--help"
};

// Every option, in the order of --help.
std::span<const OptionRow> commandLineOptions();

// Reads the arguments after the program name. Throws UsageError.
Options parseCommandLine(const std::vector<std::string>& args);

std::string usageText();
std::string helpText();
std::string versionText();

} // namespace xps2img
