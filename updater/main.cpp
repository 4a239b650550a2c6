/*
 * Answers the command line if it can; otherwise it runs the application loop.
 */
#include "ApplicationMain.h"
#include "CommandLine.h"

int main(int argc, char** argv) {
    if (const auto exitCode = tallowick::answerCommandLine(argc, argv))
        return *exitCode;
    return tallowick::NSApplicationMain(argc, argv);
}
