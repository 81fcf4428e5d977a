// The virtual board's Linux host, a library preloaded into any program: the
// device's opens and transfers are answered by the board core; every other
// call goes to the C library.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "../core/host.h"
#include "../core/settings.h"
#include "host_linux.h"
#include "interpose.h"
#include "ztv2_protocol.h"

namespace {

// Zero-initialised before any constructor runs, so that opens made by the
// constructors of libraries initialised before this one are served.
pthread_mutex_t g_starting = PTHREAD_MUTEX_INITIALIZER;
ZtvBoardMachine *g_machine;
bool g_failed;

void BeforeFork() { pthread_mutex_lock(&g_starting); }
void AfterFork() { pthread_mutex_unlock(&g_starting); }

// Makes the machine on the first open of a device. A machine that cannot
// be made fails the open, as a driver without memory would.
bool Start() {
    pthread_mutex_lock(&g_starting);
    if (g_machine == nullptr && !g_failed) {
        const char *tracePath = nullptr;
        const ZtvBoardSettings settings = ztv::settings::FromEnvironment(&tracePath);
        FILE *trace = nullptr;
        if (tracePath) {
            trace = strcmp(tracePath, "-") == 0 ? stderr : fopen(tracePath, "we");
            if (trace == nullptr)
                fprintf(stderr, "ztv-virtual: cannot write the trace to %s: %s\n", tracePath,
                        strerror(errno));
        }
        g_machine = ztv_board_create(&settings, &ztv::linux_host::Services(trace));
        g_failed = g_machine == nullptr;
        if (g_failed)
            fputs("ztv-virtual: no memory for the board's state; the device does not open\n",
                  stderr);
        else {
            ztv::linux_host::WatchForks(g_machine);
            pthread_atfork(BeforeFork, AfterFork, AfterFork);
        }
    }
    const bool started = g_machine != nullptr;
    pthread_mutex_unlock(&g_starting);
    return started;
}

// A descriptor of /dev/null stands for the device.
int OpenDevice(ztv::interpose::Which, const char *, int) {
    if (!Start()) {
        errno = ENOMEM;
        return -1;
    }
    return ztv::interpose::RealOpen("/dev/null", O_RDWR | O_CLOEXEC, 0);
}

int Control(int, unsigned long request, void *argument) {
    if (request != ZTV_CONTROL_CODE) {
        errno = ENOTTY;
        return -1;
    }
    switch (ztv_board_transfer(g_machine, uintptr_t(argument), ZTV_BLOCK_SIZE, ZTV_OUTPUT_SIZE)) {
    case ZTV_TRANSFER_DONE:
        return 0;
    case ZTV_TRANSFER_FAULT:
        errno = EFAULT;
        return -1;
    case ZTV_TRANSFER_LENGTH:
        errno = EINVAL;
        return -1;
    default:
        errno = EIO;
        return -1;
    }
}

} // namespace

const ztv::interpose::Device ztv::interpose::kDevice = {OpenDevice, Control, nullptr, nullptr};
