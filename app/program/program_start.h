#pragma once
// What the program takes from the system as it starts: its command line in UTF-8, and, for a
// program of the Windows GUI subsystem, the console of whoever started it, so that the terminal
// command and the test mode print there. Each system has its own unit.

#include <string>
#include <vector>

namespace brevona {

// The program's arguments, args[0] its own path, in UTF-8.
[[nodiscard]] std::vector<std::string> programArguments(int argc, char** argv);

// Connects standard input, output and error that are not connected yet to the console of the
// parent process, when it has one. Nothing to do where a program always has them.
void attachParentConsole();

} // namespace brevona
