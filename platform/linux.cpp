// Linux platform layer: the device nodes /dev/ztv and /dev/ztv.vxd, ioctl,
// and the ELF constructor and destructor in place of the loader's
// notifications. A loader cannot refuse a load from a constructor, so when no
// device opens the library stays loaded but unconnected.
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "channel/device_connection.h"

namespace {

int g_device = -1;
// Receives the byte count of every transfer, as the Windows form's does: the
// output size after a successful ioctl, 0 after a failed one. Nothing reads
// it; it is atomic only because every thread writes it.
std::atomic<uint32_t> g_byteCount;

__attribute__((constructor)) void AttachProcess() { OpenDeviceConnection(); }
__attribute__((destructor)) void DetachProcess() { CloseDeviceConnection(); }

} // namespace

bool OpenDeviceConnection() {
    g_device = open(ZTV_DEVICE_LINUX, O_RDWR | O_CLOEXEC);
    if (g_device < 0) g_device = open(ZTV_DEVICE_LINUX_SECOND, O_RDWR | O_CLOEXEC);
    return g_device >= 0;
}

void CloseDeviceConnection() {
    if (g_device >= 0) close(g_device);
    g_device = -1;
}

bool DeviceConnected() { return g_device >= 0; }

bool DeviceTransfer(CommandBlock *block) {
    if (g_device < 0) return false;
    const int result = ioctl(g_device, kControlCode, block);
    // The output size or 0, selected by a mask (all ones after a success)
    // rather than a branch, which keeps the word's cost out of measurement.
    const uint32_t successMask = 0u - static_cast<uint32_t>(result == 0);
    g_byteCount.store(kOutputSize & successMask, std::memory_order_relaxed);
    return result == 0;
}

void ShowErrorText(const char *text) {
    fputs(text, stderr);
    fputc('\n', stderr);
}
