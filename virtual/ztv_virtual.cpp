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

#include "launcher_options.h"

int main(int argc, char **argv) {
    ztv::launcher::Parsed parsed;
    const int status = ztv::launcher::Parse(argc, argv, parsed);
    if (status >= 0) return status;
    for (const ztv::launcher::Variable &v : parsed.variables)
        setenv(v.name, v.value.c_str(), 1);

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

    const int program = parsed.program;
    execvp(argv[program], argv + program);
    fprintf(stderr, "ztv-virtual: cannot run %s: %s\n", argv[program], strerror(errno));
    return 127;
}
