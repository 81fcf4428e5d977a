// A stand-in driver for running unmodified programs under Wine. A program
// that imports this DLL ahead of the library has it initialised first: its
// attach step points the library's imports of CreateFileA, CloseHandle,
// DeviceIoControl and MessageBoxA at the stand-in before the library's own
// attach step opens the device. The answers are those of the Linux stand-in.
#include <stdio.h>
#include <windows.h>

#include "pe_tables.h"
#include "scripted_driver.h"

namespace {

// The device's handle: any value that no real object has.
HANDLE const kDevice = reinterpret_cast<HANDLE>(uintptr_t(0x5A7D0));

bool IsDeviceName(LPCSTR name) {
    return name != nullptr &&
           (lstrcmpiA(name, "\\\\.\\ZTV") == 0 || lstrcmpiA(name, "\\\\.\\ZTV.vxd") == 0);
}

HANDLE WINAPI StandinCreateFileA(LPCSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE templateFile) {
    if (IsDeviceName(name)) return kDevice;
    return CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI StandinCloseHandle(HANDLE handle) {
    if (handle == kDevice) return TRUE;
    return CloseHandle(handle);
}

BOOL WINAPI StandinDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inLength, LPVOID out,
                                   DWORD outLength, LPDWORD returned, LPOVERLAPPED overlapped) {
    if (handle != kDevice) {
        return DeviceIoControl(handle, code, in, inLength, out, outLength, returned, overlapped);
    }
    if (code != 0x222004 || in == nullptr || in != out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool ok = driver::Serve(in, inLength, outLength);
    if (returned != nullptr) *returned = ok ? outLength : 0;
    if (!ok) SetLastError(ERROR_GEN_FAILURE);
    return ok;
}

int WINAPI StandinMessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    fprintf(stderr, "[message box \"%s\", style 0x%x] %s\n", caption, unsigned(style), text);
    return IDOK;
}

const pe::Redirect kRedirects[] = {
    {"kernel32.dll", "CreateFileA", reinterpret_cast<void *>(StandinCreateFileA)},
    {"kernel32.dll", "CloseHandle", reinterpret_cast<void *>(StandinCloseHandle)},
    {"kernel32.dll", "DeviceIoControl", reinterpret_cast<void *>(StandinDeviceIoControl)},
    {"user32.dll", "MessageBoxA", reinterpret_cast<void *>(StandinMessageBoxA)},
};
constexpr int kRedirectCount = sizeof kRedirects / sizeof kRedirects[0];

} // namespace

// Referenced by the program, so that the linker keeps this DLL among its
// imports.
extern "C" __declspec(dllexport) int ZtvStandinPresent(void) { return 1; }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    HMODULE library = GetModuleHandleA("ztv2_nt.dll");
    if (library == nullptr) {
        fprintf(stderr, "ztv_standin: ztv2_nt.dll is not loaded\n");
        return FALSE;
    }
    const int rewritten = pe::RedirectImports(library, kRedirects, kRedirectCount);
    if (rewritten != kRedirectCount) {
        fprintf(stderr, "ztv_standin: %d of %d imports of ztv2_nt.dll redirected\n", rewritten,
                kRedirectCount);
        return FALSE;
    }
    return TRUE;
}
