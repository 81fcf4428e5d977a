// The capture tool on Windows: PNG through the Windows Imaging Component, so
// that the program needs nothing beyond system DLLs.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wincodec.h>

#include "system.h"

namespace ztvgrab {

namespace {

template <typename T> void Release(T *&object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

} // namespace

bool WritePng(const char *path, int32_t width, int32_t height, int channels,
              const uint8_t *const *rows, char *error, int errorSize) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    wchar_t widePath[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) == 0) {
        snprintf(error, size_t(errorSize), "path too long");
        return false;
    }
    IWICImagingFactory *factory = nullptr;
    IWICStream *stream = nullptr;
    IWICBitmapEncoder *encoder = nullptr;
    IWICBitmapFrameEncode *frame = nullptr;
    const char *step = "imaging component";
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(&factory));
    if (SUCCEEDED(hr)) step = "file", hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(widePath, GENERIC_WRITE);
    if (SUCCEEDED(hr))
        step = "encoder", hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, nullptr);
    if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
    if (SUCCEEDED(hr)) hr = frame->SetSize(UINT(width), UINT(height));
    WICPixelFormatGUID format =
        channels == 1 ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, channels == 1 ? GUID_WICPixelFormat8bppGray
                                                            : GUID_WICPixelFormat24bppBGR))
        hr = E_FAIL;
    // The encoder takes B, G, R: each row is reordered in a line buffer.
    const size_t lineBytes = size_t(width) * size_t(channels);
    uint8_t *line = static_cast<uint8_t *>(malloc(lineBytes));
    if (line == nullptr) hr = E_OUTOFMEMORY;
    step = "pixels";
    for (int32_t y = 0; SUCCEEDED(hr) && y < height; ++y) {
        if (channels == 3) {
            for (size_t x = 0; x < lineBytes; x += 3) {
                line[x] = rows[y][x + 2];
                line[x + 1] = rows[y][x + 1];
                line[x + 2] = rows[y][x];
            }
        } else {
            memcpy(line, rows[y], lineBytes);
        }
        hr = frame->WritePixels(1, UINT(lineBytes), UINT(lineBytes), line);
    }
    free(line);
    if (SUCCEEDED(hr)) step = "commit", hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    Release(frame);
    Release(encoder);
    Release(stream);
    Release(factory);
    if (SUCCEEDED(init)) CoUninitialize();
    if (FAILED(hr)) {
        snprintf(error, size_t(errorSize), "%s failed (HRESULT 0x%08lx)", step,
                 static_cast<unsigned long>(hr));
        return false;
    }
    return true;
}

bool MoveIntoPlace(const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool ErrorIsTerminal() { return _isatty(2) != 0; }

bool DevicePresent() {
    static const char *const kDevices[] = {"\\\\.\\ZTV", "\\\\.\\ZTV.vxd"};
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

int ProcessId() { return int(GetCurrentProcessId()); }

void AbsoluteFolder(const char *path, char *folder, int folderSize) {
    char full[MAX_PATH];
    char *name = nullptr;
    if (GetFullPathNameA(path, MAX_PATH, full, &name) == 0) {
        snprintf(folder, size_t(folderSize), ".");
        return;
    }
    if (name != nullptr && name > full) name[-1] = '\0';
    snprintf(folder, size_t(folderSize), "%s", full);
}

} // namespace ztvgrab
