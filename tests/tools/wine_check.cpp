// Runs ztvgrab.exe, next to this program, the ways that must work on a
// machine without the board's driver: --help and --version answer 0, and a
// capture answers "no device" (3) with its message. One Wine process starts
// the three runs, so Wine's slow start is paid once.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Runs the command line, collecting standard output and error; false when it
// cannot start or does not end within a minute.
bool RunTool(const std::string &command, DWORD *exitCode, std::string *output) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    std::string line = command;
    const bool started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process) != 0;
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        output->append(buffer, got);
    CloseHandle(readEnd);
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return ended;
}

} // namespace

int main() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (length > 0 && path[length - 1] != '\\')
        --length;
    const std::string tool = "\"" + std::string(path, length) + "ztvgrab.exe\"";
    struct Case {
        const char *args;
        DWORD exitCode;
        const char *text;
    } cases[] = {
        {" --help", 0, "Exit status"},
        {" --version", 0, "ztvgrab "},
        {" --frames 1", 3, "ztvgrab: no frame-grabber device found: ztv2_nt.dll did not load"},
    };
    int failures = 0;
    for (const Case &c : cases) {
        DWORD exitCode = 0;
        std::string output;
        const bool ran = RunTool(tool + c.args, &exitCode, &output);
        const bool good = ran && exitCode == c.exitCode && output.find(c.text) != std::string::npos;
        printf("%s ztvgrab%s: exit %lu\n%s\n", good ? "ok  " : "FAIL", c.args,
               static_cast<unsigned long>(exitCode), good ? "" : output.c_str());
        failures += good ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
