#pragma once

#include <optional>

namespace tallowick {

// The program takes no arguments but --help and --version; the environment sets it up. Answers
// what the command line asks for and gives the exit code when the program ends there: 0 after
// the help or the version, 2 for anything else (with a line on standard error). Nothing for a
// command line without arguments: the program starts.
std::optional<int> answerCommandLine(int argc, char** argv);

} // namespace tallowick
