/* Boards are the machine's, not the process's: a board another process
 * holds is refused, and one whose owner died, however it died, is free
 * again. Run on the board through the launcher, with the launcher's path as
 * its argument; it runs copies of itself through the launcher as the other
 * processes ("taken" and "die"). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "ztv2_nt.h"

/* Runs LAUNCHER -- THIS-PROGRAM ROLE and answers its exit status, or -1. */
static long RunCopy(const char *launcher, const char *role) {
    char self[MAX_PATH], line[3 * MAX_PATH];
    if (GetModuleFileNameA(NULL, self, sizeof self) == 0) return -1;
    snprintf(line, sizeof line, "\"%s\" -- \"%s\" %s", launcher, self, role);
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) return -1;
    DWORD status = (DWORD)-1;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &status);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (long)status;
}

int main(int argc, char **argv) {
    InterfaceTable table;
    if (OpenLibrary(&table, (int16_t)sizeof table) <= 0) {
        fprintf(stderr, "boards: the board's driver is not usable\n");
        return 2;
    }
    if (argc == 2 && strcmp(argv[1], "taken") == 0) return AllocateFG(0) == NULL ? 0 : 3;
    if (argc == 2 && strcmp(argv[1], "die") == 0) {
        if (AllocateFG(1) == NULL) return 4;
        /* No FreeFG, no detach step of any DLL. */
        TerminateProcess(GetCurrentProcess(), 9);
    }
    if (argc != 2) {
        fprintf(stderr, "usage: boards_windows LAUNCHER\n");
        return 2;
    }
    GrabberRecord *mine = AllocateFG(0);
    printf("boards: board 0 %s\n", mine ? "allocated" : "refused");
    printf("boards: another process asking for board 0 ends with %ld\n", RunCopy(argv[1], "taken"));
    printf("boards: a process that takes board 1 and is terminated ends with %ld\n",
           RunCopy(argv[1], "die"));
    GrabberRecord *after = AllocateFG(1);
    printf("boards: board 1 after its owner's end %s\n", after ? "allocated" : "refused");
    if (after) FreeFG(after);
    if (mine) FreeFG(mine);
    return 0;
}
