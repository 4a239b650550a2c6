#pragma once

#include <optional>

namespace tallowick {

// The program takes no arguments of its own but --help and --version; the environment sets it
// up. Single-dash options (with their values) are the window toolkit's, taken as they always
// were. Answers what the command line asks for and gives the exit code when the program ends
// there: 0 after the help or the version, 2 for an unknown --option or a bare word (with a line
// on standard error). Nothing when the program starts.
std::optional<int> answerCommandLine(int argc, char** argv);

} // namespace tallowick
