// The one Linux interposition of the board's device: a program or preloaded
// library that links this defines open, open64, openat, openat64, close and
// ioctl. Opens of the two device names and device-control calls on the
// descriptors they gave go to the Device the linking program defines; every
// other call goes to the C library unchanged.
#pragma once

namespace ztv::interpose {

enum Which { kFirst = 0, kSecond = 1 }; // ZTV_DEVICE_LINUX, ZTV_DEVICE_LINUX_SECOND

struct Device {
    // An open of a device name with the caller's flags: a descriptor (a
    // real one, which close() will close), or -1 with errno set.
    int (*open)(Which which, const char *path, int flags);
    // An ioctl on a descriptor that open gave: its answer (0, or -1 with
    // errno set).
    int (*control)(int fd, unsigned long request, void *argument);
    // Told of a close of such a descriptor, before it is closed; may be null.
    void (*closed)(int fd);
    // Told of an ioctl on any other descriptor; may be null.
    void (*other)(int fd, unsigned long request);
};

// Defined by the program or library that links the interposition, as
// constant data, so that it is there before any constructor runs.
extern const Device kDevice;

// The C library's own calls, behind the interposition.
int RealOpen(const char *path, int flags, unsigned mode);
int RealClose(int fd);
int RealIoctl(int fd, unsigned long request, void *argument);

// Whether a descriptor is one of the device's.
bool IsDevice(int fd);

// For a program that stands in front of whatever serves the device (the
// virtual board its launcher preloads, or a driver) to look at or answer
// device-control calls: opens and closes go on unchanged, and each ioctl on
// the device goes to `control`, which answers itself or hands it on with
// RealIoctl. Define kDevice with it:
//   const Device kDevice = PassingOn(MyControl);
int PassOpen(Which which, const char *path, int flags);
constexpr Device PassingOn(int (*control)(int fd, unsigned long request, void *argument)) {
    return Device{PassOpen, control, nullptr, nullptr};
}

} // namespace ztv::interpose
