/*
 * Decides from the arguments whether the program answers and ends or goes on to start. Help and
 * version are answered only when given alone. Any other double-dash option or bare word ends it
 * with exit code 2. Single-dash options pass through, each skipping one following word that does
 * not start with a dash.
 */
#include "CommandLine.h"

#include <cstdio>
#include <string_view>

#include "Version.h"

namespace tallowick {

namespace {

constexpr const char* kHelp =
    "Usage: tallowick [--help | --version]\n"
    "\n"
    "Updates the USB modem's firmware and its dashboard when the dashboard asks for it through\n"
    "message events on the updater's socket. It takes no other arguments; the environment sets\n"
    "it up:\n"
    "\n"
    "  TALLOWICK_ROOT=DIR        resolve the system's fixed paths under DIR (default /)\n"
    "  TALLOWICK_UI=qt|headless  the window set (default: qt when a display is there)\n"
    "  TALLOWICK_TRACE=FILE      write one line per visible effect of the windows to FILE\n"
    "  TALLOWICK_RESOURCES=DIR   the resources folder (default: ../share/tallowick beside the\n"
    "                            program's folder)\n"
    "  TALLOWICK_GEOMETRY=FILE   (qt) write where each control was drawn to FILE\n"
    "  TALLOWICK_AUTH=VALUE      how the administrator right is obtained: polkit; in a root\n"
    "                            other than / also grant, create-fail=STATUS or refuse=STATUS\n"
    "  TALLOWICK_PILOT=FILE      act on the windows as the steps in FILE say (a scripted user)\n"
    "\n"
    "Exit codes: 0 ended in order, 1 could not start, 2 refused setting or argument, 3 a\n"
    "scripted step failed.\n";

} // namespace

std::optional<int> answerCommandLine(int argc, char** argv) {
    if (argc <= 1)
        return std::nullopt;
    const std::string_view first = argv[1];
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::fputs(kHelp, stdout);
        // A failed flush, such as a closed or full standard output, turns the answer into exit
        // code 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && first == "--version") {
        std::printf("tallowick %s\n", kVersion);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    bool ours = false;
    // Example: "-platform offscreen --help" skips "offscreen" as the value of -platform, then
    // marks --help as ours, so the program ends with exit code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "--version") {
            ours = true;
        } else if (argument.starts_with("--") || !argument.starts_with('-')) {
            // A lone "-" is not caught here, because it starts with a dash without being a
            // double-dash option.
            std::fprintf(stderr, "tallowick: unknown %s \"%s\" (see tallowick --help)\n",
                         argument.starts_with('-') ? "option" : "argument", argv[i]);
            return 2;
        } else if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with('-')) {
            ++i; // a window toolkit option's value
        }
    }
    // This is checked only after the whole scan, so an unknown argument anywhere is reported
    // instead of this line.
    if (ours) {
        std::fputs("tallowick: --help and --version are given alone\n", stderr);
        return 2;
    }
    // Single-dash options are the window toolkit's (-platform, -style, ...), taken as before.
    return std::nullopt;
}

} // namespace tallowick
