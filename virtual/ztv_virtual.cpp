// ztv-virtual: runs a program on the virtual board. Finds the preloaded
// host library next to itself (in the libraries' folder beside its own), puts it in front
// of LD_PRELOAD, turns the options into ZTV_VIRTUAL_* variables and runs the
// program in its place.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "settings.h"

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
    "  --fail-transfer COMMAND the command's transfer fails (ioctl -1, EIO); may repeat\n"
    "  --help                  this text\n";

int Usage(const char *problem) {
    if (problem) fprintf(stderr, "ztv-virtual: %s\n", problem);
    fputs(kUsage, problem ? stderr : stdout);
    return problem ? 2 : 0;
}

// Appends an item to a comma list variable.
void AddToList(std::string &list, const char *item) {
    if (!list.empty()) list += ',';
    list += item;
}

} // namespace

int main(int argc, char **argv) {
    namespace s = ztv::settings;
    ZtvBoardSettings check = ztv_board_default_settings();
    char error[256];
    std::string noSignal, refuse, fail;
    int i = 1;
    for (; i < argc; ++i) {
        const char *option = argv[i];
        if (strcmp(option, "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) return Usage(nullptr);
        if (option[0] != '-') break;
        if (i + 1 >= argc) return Usage((std::string(option) + " needs a value").c_str());
        const char *value = argv[++i];
        bool ok = true;
        if (strcmp(option, "--boards") == 0) {
            ok = s::ParseBoards(value, check, error, sizeof error);
            if (ok) setenv(s::kBoards, value, 1);
        } else if (strcmp(option, "--time") == 0) {
            ok = s::ParseTime(value, check, error, sizeof error);
            if (ok) setenv(s::kTime, value, 1);
        } else if (strcmp(option, "--trace") == 0) {
            setenv(s::kTrace, value, 1);
        } else if (strcmp(option, "--drop-fields") == 0) {
            ok = s::ParseDropFields(value, check, error, sizeof error);
            if (ok) setenv(s::kDropFields, value, 1);
        } else if (strcmp(option, "--no-signal") == 0) {
            ok = s::ParseNoSignal(value, check, error, sizeof error);
            AddToList(noSignal, value);
        } else if (strcmp(option, "--refuse") == 0) {
            ok = s::ParseCommands(value, check.refuse, error, sizeof error);
            AddToList(refuse, value);
        } else if (strcmp(option, "--fail-transfer") == 0) {
            ok = s::ParseCommands(value, check.failTransfer, error, sizeof error);
            AddToList(fail, value);
        } else {
            return Usage((std::string("unknown option ") + option).c_str());
        }
        if (!ok) return Usage(error);
    }
    if (i >= argc) return Usage("no program to run");
    if (!noSignal.empty()) setenv(s::kNoSignal, noSignal.c_str(), 1);
    if (!refuse.empty()) setenv(s::kRefuse, refuse.c_str(), 1);
    if (!fail.empty()) setenv(s::kFailTransfer, fail.c_str(), 1);

    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        fprintf(stderr, "ztv-virtual: cannot find its own executable: %s\n", strerror(errno));
        return 127;
    }
    self[n] = 0;
    std::string library(self);
    library.erase(library.rfind('/') + 1);
    library += ZTV_VIRTUAL_LIBRARY;
    char resolved[PATH_MAX];
    if (realpath(library.c_str(), resolved) == nullptr) {
        fprintf(stderr, "ztv-virtual: the virtual board library %s is missing\n", library.c_str());
        return 127;
    }
    std::string preload(resolved);
    const char *old = getenv("LD_PRELOAD");
    if (old && *old) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);

    execvp(argv[i], argv + i);
    fprintf(stderr, "ztv-virtual: cannot run %s: %s\n", argv[i], strerror(errno));
    return 127;
}
