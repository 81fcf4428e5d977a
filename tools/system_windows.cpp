// The capture tool on Windows: PNG through the Windows Imaging Component,
// Win32 files and console events, and the library's two DLLs loaded at run
// time, so that the program needs nothing beyond system DLLs to start.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wincodec.h>

#include "api.h"
#include "files.h"
#include "system.h"
#include "ztv2_protocol.h"

namespace ztvgrab {

// The table of library entry points. LoadApi fills it from the two DLLs.
Api api;

namespace {

// Bytes of the arguments of a stdcall function, for its decorated name.
template <typename F> struct ArgumentBytes;
// Adds each argument's size rounded up to a multiple of 4, as stdcall passes them. For arguments
// (int, short, void *) on 32-bit: 4 + 4 + 4 = 12.
template <typename R, typename... A> struct ArgumentBytes<R(ZTV_CALL *)(A...)> {
    static constexpr unsigned value = (0u + ... + unsigned((sizeof(A) + 3) / 4 * 4));
};

// An export by its plain name, or by a decorated stdcall name.
FARPROC Find(HMODULE module, const char *name, unsigned bytes) {
    // For name N and 8 argument bytes, the lookup tries "N", then "_N@8", then "N@8", covering
    // undecorated exports and both decorated spellings of stdcall.
    FARPROC address = GetProcAddress(module, name);
    char decorated[128];
    if (address == nullptr) {
        snprintf(decorated, sizeof decorated, "_%s@%u", name, bytes);
        address = GetProcAddress(module, decorated);
    }
    if (address == nullptr) {
        snprintf(decorated, sizeof decorated, "%s@%u", name, bytes);
        address = GetProcAddress(module, decorated);
    }
    // The pixel-format operation is also exported as SetPixelFormat.
    if (address == nullptr && strcmp(name, "ZTSetPixelFormat") == 0)
        address = GetProcAddress(module, "SetPixelFormat");
    return address;
}

// Releases a COM object if there is one and clears the pointer, so the cleanup in EncodePng can
// call it for objects that were never created.
template <typename T> void Release(T *&object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

void Say(char *error, size_t size, const char *text) { snprintf(error, size, "%s", text); }

// Uses the system's text for the last error, or "error N" when there is none. The loop strips the
// trailing CR/LF that system messages end with, so the text fits inside a longer message.
void SayLastError(char *error, size_t size) {
    const DWORD code = GetLastError();
    char text[200] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) == 0)
        snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
    for (char *end = text + strlen(text); end > text && (end[-1] == '\n' || end[-1] == '\r');)
        *--end = '\0';
    snprintf(error, size, "%s", text);
}

void (*stopCallback)() = nullptr;

// Returning TRUE marks the console event as handled, so for Ctrl+C and Ctrl+Break the default
// handler, which would end the process, is not run.
BOOL WINAPI OnConsoleEvent(DWORD) {
    if (stopCallback != nullptr) stopCallback();
    return TRUE;
}

} // namespace

// Loads the library DLL and then the stream DLL by name. If either fails to load, the result is
// kNoDevice with the DLL's name and reason. Then every function is looked up. A missing one does
// not stop the others from being looked up, but only the first missing name is reported, and the
// result is kMissing.
Load LoadApi(char *what, int whatSize) {
    const char *names[] = {"ztv2_nt.dll", "ztv2_stream.dll"};
    HMODULE modules[2] = {};
    for (int i = 0; i < 2; ++i) {
        modules[i] = LoadLibraryA(names[i]);
        if (modules[i] == nullptr) {
            char reason[200];
            SayLastError(reason, sizeof reason);
            snprintf(what, size_t(whatSize), "%s did not load (%s)", names[i], reason);
            return Load::kNoDevice;
        }
    }
    // Goes false at the first missing export. After that, `what` is no longer overwritten.
    bool complete = true;
// The exported address is cast through void * to the exact pointer type of the `api` member. The
// member's own type also supplies the byte count used for the decorated name.
#define ZTVGRAB_API_FIND_(module, name)                                                            \
    api.name = reinterpret_cast<decltype(api.name)>(                                               \
        reinterpret_cast<void *>(Find(module, #name, ArgumentBytes<decltype(api.name)>::value)));  \
    if (api.name == nullptr && complete) {                                                         \
        snprintf(what, size_t(whatSize), "the library has no operation %s", #name);                \
        complete = false;                                                                          \
    }
// Library functions are looked up in the first DLL and stream functions in the second.
#define ZTVGRAB_API_LIBRARY_(name) ZTVGRAB_API_FIND_(modules[0], name)
#define ZTVGRAB_API_STREAM_(name) ZTVGRAB_API_FIND_(modules[1], name)
    ZTVGRAB_LIBRARY_FUNCTIONS(ZTVGRAB_API_LIBRARY_)
    ZTVGRAB_STREAM_FUNCTIONS(ZTVGRAB_API_STREAM_)
#undef ZTVGRAB_API_STREAM_
#undef ZTVGRAB_API_LIBRARY_
#undef ZTVGRAB_API_FIND_
    return complete ? Load::kLoaded : Load::kMissing;
}

bool EncodePng(int32_t width, int32_t height, int channels, const uint8_t *const *rows,
               std::vector<uint8_t> *out, char *error, size_t errorSize) {
    out->clear();
    // COM is started for this call and stopped at the end only if this call started it. A thread
    // already initialised in another mode makes `init` fail, and that initialisation is then left
    // alone.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory *factory = nullptr;
    IStream *memory = nullptr;
    IWICBitmapEncoder *encoder = nullptr;
    IWICBitmapFrameEncode *frame = nullptr;
    // `step` names the stage for the error message. It is set only at some stages, so a failure
    // names the last stage set before it.
    const char *step = "imaging component";
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(&factory));
    // TRUE lets the stream free its memory block when it is released, so `global` needs no freeing
    // here.
    if (SUCCEEDED(hr)) step = "memory", hr = CreateStreamOnHGlobal(nullptr, TRUE, &memory);
    if (SUCCEEDED(hr))
        step = "encoder", hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(memory, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, nullptr);
    if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
    if (SUCCEEDED(hr)) hr = frame->SetSize(UINT(width), UINT(height));
    // SetPixelFormat may change `format` to the nearest format the encoder supports. Any format
    // other than the one asked for is treated as failure, since the bytes below are laid out for
    // the wanted one.
    const WICPixelFormatGUID wanted =
        channels == 1 ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    WICPixelFormatGUID format = wanted;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, wanted)) hr = E_FAIL;
    // The encoder takes B, G, R: each row is reordered in a line buffer.
    const size_t lineBytes = size_t(width) * size_t(channels);
    std::vector<uint8_t> line(lineBytes);
    step = "pixels";
    for (int32_t y = 0; SUCCEEDED(hr) && y < height; ++y) {
        if (channels == 3) {
            // Swaps the first and third byte of each pixel: R, G, B of 10, 20, 30 become 30, 20,
            // 10.
            for (size_t x = 0; x < lineBytes; x += 3) {
                line[x] = rows[y][x + 2];
                line[x + 1] = rows[y][x + 1];
                line[x + 2] = rows[y][x];
            }
        } else {
            memcpy(line.data(), rows[y], lineBytes);
        }
        // One line at a time, with a stride equal to the line's length, since `line` holds exactly
        // one row.
        hr = frame->WritePixels(1, UINT(lineBytes), UINT(lineBytes), line.data());
    }
    if (SUCCEEDED(hr)) step = "commit", hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    HGLOBAL global = nullptr;
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(memory, &global);
    STATSTG stat = {};
    // The stream's size from Stat gives the PNG's length. The memory block behind it can be larger
    // than the bytes written.
    if (SUCCEEDED(hr)) hr = memory->Stat(&stat, STATFLAG_NONAME);
    if (SUCCEEDED(hr)) {
        const uint8_t *bytes = static_cast<const uint8_t *>(GlobalLock(global));
        if (bytes != nullptr) {
            out->assign(bytes, bytes + size_t(stat.cbSize.QuadPart));
            GlobalUnlock(global);
        } else {
            hr = E_OUTOFMEMORY;
        }
    }
    // Each object is released whether or not its step succeeded. Release skips those never
    // created.
    Release(frame);
    Release(encoder);
    Release(memory);
    Release(factory);
    if (SUCCEEDED(init)) CoUninitialize();
    // For example "encoder failed (HRESULT 0x80004005)", giving the stage and the HRESULT as eight
    // hex digits.
    if (FAILED(hr)) {
        snprintf(error, errorSize, "%s failed (HRESULT 0x%08lx)", step,
                 static_cast<unsigned long>(hr));
        return false;
    }
    return true;
}

namespace {

// Whether `path` names a device or a pipe (NUL, COM1, \\.\pipe\...).
bool IsDevice(const char *path) {
    // Access 0 only asks for the file type, so no rights to read or write are needed.
    // OPEN_EXISTING never creates a file, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and
    // not its target.
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// A descriptor for an open handle, which it then owns; -1, the handle
// closed, when there is none.
int Descriptor(HANDLE handle, char *error, size_t errorSize) {
    // From here the C runtime descriptor owns the handle, and closing the descriptor with _close
    // closes the handle too. On failure the handle is closed here, so the caller never has to
    // close it.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        Say(error, errorSize, "no file descriptor left");
    }
    return descriptor;
}

} // namespace

namespace files {

bool Examine(const char *path, Entry *entry, char *error, size_t errorSize) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Folder is tested before reparse point, so a directory junction counts as a folder and
        // not as a link.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            *entry = Entry::kFolder;
        else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            *entry = Entry::kLink;
        else // a device or a pipe is written in place
            *entry = IsDevice(path) ? Entry::kInPlace : Entry::kRegular;
        return true;
    }
    // The error is kept before IsDevice runs, because that call changes the last error. Names such
    // as NUL or a pipe may have no attributes yet still open as devices.
    const DWORD missing = GetLastError();
    if (IsDevice(path)) {
        *entry = Entry::kInPlace;
        return true;
    }
    if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) {
        SayLastError(error, errorSize);
        return false;
    }
    *entry = Entry::kMissing;
    return true;
}

// Any failure to read attributes is reported as "does not exist", whatever the cause.
int ExamineFolder(const std::string &folder, char *why, size_t whySize) {
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Say(why, whySize, "does not exist");
        return -1;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

const char kTrailingSeparator[] = "a slash";

// "C:\out\a.png" gives "C:\out", "C:\a.png" gives "C:\" (the root keeps its separator), "\a.png"
// gives "\", and "a.png" gives ".".
std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

// The folder "." is dropped, so a bare name stays bare. "C:\" and "f" give "C:\f", while "out" and
// "f" give "out\f".
std::string InFolder(const std::string &folder, const std::string &name) {
    if (folder == ".") return name;
    return !folder.empty() && IsSeparator(folder.back()) ? folder + name : folder + "\\" + name;
}

bool RandomBytes(uint8_t *bytes, size_t size, char *error, size_t errorSize) {
    if (BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes, ULONG(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return true;
    Say(error, errorSize, "no random bytes for a temporary name");
    return false;
}

int OpenStandardOutput() {
    // Binary mode stops the C runtime from turning each \n into \r\n, which would corrupt PNG and
    // Y4M bytes.
    _setmode(1, _O_BINARY);
    return 1;
}

// `waitMs` is not used here: the device or pipe is opened for writing in one attempt and must
// already exist.
int OpenInPlace(const char *path, unsigned, char *error, size_t errorSize) {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SayLastError(error, errorSize);
        return -1;
    }
    return Descriptor(handle, error, errorSize);
}

int CreateNew(const std::string &name, bool *exists, char *error, size_t errorSize) {
    // CREATE_NEW fails on anything already there, a link included.
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *exists = GetLastError() == ERROR_FILE_EXISTS;
        SayLastError(error, errorSize);
        return -1;
    }
    const int descriptor = Descriptor(handle, error, errorSize);
    // Descriptor has already closed the handle, so the empty file just created can be deleted and
    // no temporary is left behind.
    if (descriptor < 0) DeleteFileA(name.c_str());
    return descriptor;
}

long WriteSome(int handle, const uint8_t *bytes, size_t size, char *error, size_t errorSize) {
    // _write takes an unsigned count and returns an int, so each call is capped at 2^30 bytes. For
    // 3 GiB the first call writes at most 1 GiB, and the returned count lets the caller continue
    // from there.
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : unsigned(size);
    const int written = _write(handle, bytes, chunk);
    if (written > 0) return written;
    snprintf(error, errorSize, "%s", strerror(errno));
    return -1;
}

bool Flush(int handle, char *error, size_t errorSize) {
    // FlushFileBuffers needs the Win32 handle behind the descriptor.
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(handle)))) return true;
    SayLastError(error, errorSize);
    return false;
}

bool Close(int handle, char *error, size_t errorSize) {
    if (_close(handle) == 0) return true;
    snprintf(error, errorSize, "%s", strerror(errno));
    return false;
}

bool Rename(const std::string &from, const std::string &to, char *error, size_t errorSize) {
    // Replaces an existing file of that name. MOVEFILE_WRITE_THROUGH makes the call return only
    // once the move has reached the disk.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    SayLastError(error, errorSize);
    return false;
}

void Remove(const std::string &path) { DeleteFileA(path.c_str()); }

} // namespace files

void InstallStopHandler(void (*onStop)()) {
    stopCallback = onStop;
    // TRUE adds this handler for Ctrl+C, Ctrl+Break and console close. Nothing is done about pipes
    // here, since there is no SIGPIPE to ignore.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool ErrorIsTerminal() { return _isatty(2) != 0; }

// Each device is opened without sharing. A sharing violation or access denied means something,
// such as the library, holds the device, so it is present. Any other error moves on to the next
// name.
bool DevicePresent() {
    static const char *const kDevices[] = {ZTV_DEVICE, ZTV_DEVICE_SECOND};
    for (const char *name : kDevices) {
        HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return true;
        }
        // The library holds the device without sharing: busy means present.
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) return true;
    }
    return false;
}

void AbsoluteFolder(const char *path, char *folder, int folderSize) {
    char full[MAX_PATH];
    char *name = nullptr;
    // GetFullPathNameA writes the absolute path and points `name` at its last component. With the
    // current folder C:\w, "out\a.png" gives "C:\w\out\a.png" with `name` at "a.png". If it fails,
    // the folder is reported as ".".
    if (GetFullPathNameA(path, MAX_PATH, full, &name) == 0) {
        snprintf(folder, size_t(folderSize), ".");
        return;
    }
    // Cutting at the separator before the last component leaves "C:\w\out". A path ending in a
    // separator has no last component, so the whole path is kept.
    if (name != nullptr && name > full) name[-1] = '\0';
    snprintf(folder, size_t(folderSize), "%s", full);
}

} // namespace ztvgrab
