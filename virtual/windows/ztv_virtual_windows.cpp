// ztv-virtual.exe: runs a 32-bit Windows program on the virtual board. Sets
// the ZTV_VIRTUAL_* variables from its options, starts the program
// suspended, puts the board's host (ztv_virtual.dll, next to this program)
// first among the program's imports in its memory, lets it run and ends with
// its exit status. Standard streams are the program's own.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "inject.h"
#include "launcher_options.h"

namespace {

constexpr int kCannotStart = 127;
constexpr const char kHostDll[] = "ztv_virtual.dll";
constexpr const char kHostFunction[] = "ZtvVirtualHost";

// One argument quoted for a command line as the C runtime splits it:
// backslashes count only before a quote.
void AppendQuoted(std::string &line, const char *argument) {
    if (!line.empty()) line += ' ';
    if (*argument != 0 && strpbrk(argument, " \t\n\v\"") == nullptr) {
        line += argument;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (const char *p = argument;; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        if (*p == 0) {
            line.append(backslashes * 2, '\\');
            break;
        }
        if (*p == '"')
            line.append(backslashes * 2 + 1, '\\');
        else
            line.append(backslashes, '\\');
        line += *p;
        backslashes = 0;
    }
    line += '"';
}

std::string SystemMessage(DWORD code) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        --n;
    if (n == 0) return "error " + std::to_string(code);
    return std::string(text, n);
}

// The host DLL's full path: the folder of this program.
bool HostPath(std::string &path) {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self) return false;
    path.assign(self, n);
    const size_t slash = path.find_last_of("\\/");
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    path += kHostDll;
    return true;
}

// The console's interrupt reaches the program too; the launcher waits for
// it to end and passes its status on.
BOOL WINAPI KeepWaiting(DWORD) { return TRUE; }

} // namespace

int main(int argc, char **argv) {
    ztv::launcher::Parsed parsed;
    const int status = ztv::launcher::Parse(argc, argv, parsed);
    if (status >= 0) return status;
    for (const ztv::launcher::Variable &v : parsed.variables)
        SetEnvironmentVariableA(v.name, v.value.c_str());

    std::string host;
    if (!HostPath(host) || GetFileAttributesA(host.c_str()) == INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "ztv-virtual: the virtual board library %s is missing\n", host.c_str());
        return kCannotStart;
    }
    std::string commandLine;
    for (int i = parsed.program; i < argc; ++i)
        AppendQuoted(commandLine, argv[i]);
    const char *program = argv[parsed.program];

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::string writable = commandLine;
    if (!CreateProcessA(nullptr, &writable[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
        fprintf(stderr, "ztv-virtual: cannot run %s: %s\n", program,
                SystemMessage(GetLastError()).c_str());
        return kCannotStart;
    }
    char error[256];
    if (!ztv::inject::AddFirstImport(process.hProcess, host.c_str(), kHostFunction, error,
                                     sizeof error)) {
        TerminateProcess(process.hProcess, kCannotStart);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        fprintf(stderr, "ztv-virtual: cannot run %s on the virtual board: %s\n", program, error);
        return kCannotStart;
    }
    SetConsoleCtrlHandler(KeepWaiting, TRUE);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = kCannotStart;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    fflush(stdout);
    fflush(stderr);
    ExitProcess(code);
}
