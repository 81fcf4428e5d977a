// The options of the ztv-virtual launchers, one table for every system: each
// option becomes a ZTV_VIRTUAL_* variable that the board's host reads in the
// program's process.
#pragma once

#include <string>
#include <vector>

namespace ztv::launcher {

struct Variable {
    const char *name;
    std::string value;
};

struct Parsed {
    // The variables to set for the program, each checked.
    std::vector<Variable> variables;
    // argv index of the program to run.
    int program = 0;
};

// Parses argv up to the program (after "--", or the first word that is not
// an option). Returns -1 when a program is to be run; otherwise the exit
// status to end with, after printing the usage (0 for --help) or a problem
// and the usage on standard error (2).
int Parse(int argc, char **argv, Parsed &parsed);

} // namespace ztv::launcher
