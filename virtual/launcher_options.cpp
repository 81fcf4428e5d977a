/*
 * Turns the launcher's command line into a list of named variables and the argv index of the
 * program to run. Parse walks the options in order and checks each value with the settings parsers
 * against a scratch settings record. Set then stores the name and value, adding a variable or
 * updating the one already there. Any problem ends parsing through Usage, whose return value is
 * the exit status.
 */
#include "launcher_options.h"

#include <stdio.h>
#include <string.h>

#include "settings.h"

namespace ztv::launcher {

namespace {

const char kUsage[] =
    "usage: ztv-virtual [OPTIONS] -- PROGRAM [ARGS...]\n"
    "Runs PROGRAM with the virtual board in place of the board's driver.\n"
    "  --boards N              boards present, 1-4 (default 2)\n"
    "  --time real|stepped     fields at the video rate (default), or one field\n"
    "                          per WaitVB without sleeping\n"
    "  --trace FILE            one line per command and finished request; - = stderr\n"
    "  --drop-fields PERCENT   lose that share of fields (0-90), in a fixed sequence\n"
    "  --no-signal CAMERA      no camera on input CAMERA (0-3) of every board, or\n"
    "                          B:C for board B only; may repeat\n"
    "  --refuse COMMAND        the command answers 0 (by name, e.g. Grab, or code);\n"
    "                          may repeat\n"
    "  --fail-transfer COMMAND the command's transfer fails; may repeat\n"
    "  --help                  this text\n"
    "Exit status: the program's; 2 for a bad option; 127 when the program\n"
    "cannot be started on the board.\n";

// Returns the exit status for Parse to give back: 0 with the text on standard output when problem
// is null (--help), otherwise 2 with the problem and the text on standard error.
int Usage(const char *problem) {
    if (problem) fprintf(stderr, "ztv-virtual: %s\n", problem);
    fputs(kUsage, problem ? stderr : stdout);
    return problem ? 2 : 0;
}

// A variable set once, or a comma list that repeated options extend.
void Set(std::vector<Variable> &variables, const char *name, const char *value, bool list) {
    // A repeated option finds its earlier variable here: a list option appends after a comma, so
    // --refuse Grab --refuse Wait gives "Grab,Wait", while any other option keeps only the last
    // value given.
    for (Variable &v : variables)
        if (strcmp(v.name, name) == 0) {
            if (list)
                v.value += std::string(",") + value;
            else
                v.value = value;
            return;
        }
    // The name is kept as a pointer, not copied, so it must outlive the vector.
    variables.push_back(Variable{name, value});
}

} // namespace

int Parse(int argc, char **argv, Parsed &parsed) {
    namespace s = ztv::settings;
    // Used only to check values; what Parse keeps for the program is the option's text, stored
    // through Set.
    ZtvBoardSettings check = ztv_board_default_settings();
    char error[256];
    int i = 1;
    for (; i < argc; ++i) {
        const char *option = argv[i];
        if (strcmp(option, "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) return Usage(nullptr);
        // The first word not starting with '-' is the program, left at index i; a lone "-" still
        // counts as an option and is refused as unknown.
        if (option[0] != '-') break;
        // Every option other than --help takes the next word as its value, even one that starts
        // with '-'.
        if (i + 1 >= argc) return Usage((std::string(option) + " needs a value").c_str());
        const char *value = argv[++i];
        bool ok = true, list = false;
        const char *name = nullptr;
        if (strcmp(option, "--boards") == 0) {
            ok = s::ParseBoards(value, check, error, sizeof error);
            name = s::kBoards;
        } else if (strcmp(option, "--time") == 0) {
            ok = s::ParseTime(value, check, error, sizeof error);
            name = s::kTime;
        } else if (strcmp(option, "--trace") == 0) {
            // The trace path is taken as given, with no check here.
            name = s::kTrace;
        } else if (strcmp(option, "--drop-fields") == 0) {
            ok = s::ParseDropFields(value, check, error, sizeof error);
            name = s::kDropFields;
        } else if (strcmp(option, "--no-signal") == 0) {
            ok = s::ParseNoSignal(value, check, error, sizeof error);
            name = s::kNoSignal;
            list = true;
        } else if (strcmp(option, "--refuse") == 0) {
            ok = s::ParseCommands(value, check.refuse, error, sizeof error);
            name = s::kRefuse;
            list = true;
        } else if (strcmp(option, "--fail-transfer") == 0) {
            ok = s::ParseCommands(value, check.failTransfer, error, sizeof error);
            name = s::kFailTransfer;
            list = true;
        } else {
            return Usage((std::string("unknown option ") + option).c_str());
        }
        if (!ok) return Usage(error);
        Set(parsed.variables, name, value, list);
    }
    // Reached after "--" or a non-option word; with nothing after them, as in "ztv-virtual
    // --boards 2 --", there is no program and the status is 2.
    if (i >= argc) return Usage("no program to run");
    parsed.program = i;
    // -1 tells the caller to go on and run argv[parsed.program] onward.
    return -1;
}

} // namespace ztv::launcher
