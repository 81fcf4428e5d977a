#include "host_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "../core/host.h"

namespace ztv::linux_host {

namespace {

// Zero-initialised before any constructor runs: the host may be asked for
// before this library's own constructors (an open made by an earlier
// library's constructor).
struct State {
    pthread_mutex_t lock;    // the machine's lock
    pthread_mutex_t copying; // the pipe of the fallback memory access
    bool ready;
    FILE *trace;
    char folder[256];
    int boardFds[ZTV_BOARD_MAX_BOARDS]; // descriptor + 1, 0 for none
    int pipe[2];
    int method; // 0 unknown, 1 process_vm, 2 pipe, 3 none
    pthread_t ticker;
    ZtvBoardMachine *machine;
    ZtvBoardHost host;
};

State g_state;

// --- Memory ----------------------------------------------------------------

constexpr size_t kChunk = 4096; // a pipe holds at least this much

// process_vm_readv/writev on the process itself; where those are not
// available (some emulators), a pipe: the kernel checks the addresses of
// write() and read() the same way.
int Method() {
    if (g_state.method != 0) return g_state.method;
    char from = 1, to = 0;
    iovec local = {&to, 1}, remote = {&from, 1};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == 1 && to == 1)
        g_state.method = 1;
    else if (pipe2(g_state.pipe, O_CLOEXEC | O_NONBLOCK) == 0)
        g_state.method = 2;
    else
        g_state.method = 3;
    return g_state.method;
}

bool PipeCopy(void *to, const void *from, size_t n) {
    pthread_mutex_lock(&g_state.copying);
    const char *src = static_cast<const char *>(from);
    char *dst = static_cast<char *>(to);
    bool ok = true;
    while (ok && n > 0) {
        const size_t chunk = n < kChunk ? n : kChunk;
        const ssize_t w = write(g_state.pipe[1], src, chunk);
        if (w <= 0) {
            ok = false;
            break;
        }
        size_t got = 0;
        while (got < size_t(w)) {
            const ssize_t r = read(g_state.pipe[0], dst + got, size_t(w) - got);
            if (r <= 0) {
                ok = false;
                break;
            }
            got += size_t(r);
        }
        src += w;
        dst += w;
        n -= size_t(w);
    }
    if (!ok) {
        // Empty the pipe so that the next copy starts clean.
        char sink[256];
        while (read(g_state.pipe[0], sink, sizeof sink) > 0) {
        }
    }
    pthread_mutex_unlock(&g_state.copying);
    return ok;
}

int Read(void *, uintptr_t address, void *bytes, size_t n) {
    if (address == 0) return 0;
    if (n == 0) return 1;
    switch (Method()) {
    case 1: {
        iovec local = {bytes, n}, remote = {reinterpret_cast<void *>(address), n};
        return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(n);
    }
    case 2:
        return PipeCopy(bytes, reinterpret_cast<const void *>(address), n);
    default:
        return 0;
    }
}

int Write(void *, uintptr_t address, const void *bytes, size_t n) {
    if (address == 0) return 0;
    if (n == 0) return 1;
    switch (Method()) {
    case 1: {
        iovec local = {const_cast<void *>(bytes), n},
              remote = {reinterpret_cast<void *>(address), n};
        return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == ssize_t(n);
    }
    case 2:
        return PipeCopy(reinterpret_cast<void *>(address), bytes, n);
    default:
        return 0;
    }
}

void *Allocate(void *, size_t n) { return malloc(n); }
void Release(void *, void *block) { free(block); }

// --- Clock and lock --------------------------------------------------------

int64_t Now(void *) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void SleepUntil(void *, int64_t ns) {
    timespec t;
    t.tv_sec = time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void Lock(void *) { pthread_mutex_lock(&g_state.lock); }
void Unlock(void *) { pthread_mutex_unlock(&g_state.lock); }

// --- Ownership -------------------------------------------------------------

// The lock folder is shared by every user of the machine: anyone may make
// lock files in it, and only their maker may remove them.
bool MakeFolder(const char *folder) {
    if (mkdir(folder, 01777) == 0) return chmod(folder, 01777) == 0;
    return errno == EEXIST;
}

int Claim(void *, int board) {
    if (board < 0 || board >= ZTV_BOARD_MAX_BOARDS) return ZTV_CLAIM_FAILED;
    if (g_state.boardFds[board] > 0) return ZTV_CLAIM_OWNED;
    if (!MakeFolder(g_state.folder)) return ZTV_CLAIM_FAILED;
    char path[300];
    snprintf(path, sizeof path, "%s/board%d", g_state.folder, board);
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return ZTV_CLAIM_FAILED;
    fchmod(fd, 0666); // whatever the umask, the next user can open it too
    // A lock of the open file: it goes with the descriptor (shared with a
    // child made by fork, as the device handle is) and the kernel drops it
    // when the last copy closes, at exit or SIGKILL included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? ZTV_CLAIM_TAKEN : ZTV_CLAIM_FAILED;
    }
    g_state.boardFds[board] = fd + 1;
    return ZTV_CLAIM_OWNED;
}

void ReleaseBoard(void *, int board) {
    if (board < 0 || board >= ZTV_BOARD_MAX_BOARDS || g_state.boardFds[board] == 0) return;
    close(g_state.boardFds[board] - 1);
    g_state.boardFds[board] = 0;
}

// --- Ticker and trace ------------------------------------------------------

struct Start {
    void (*run)(void *);
    void *argument;
};

void *Run(void *start) {
    const Start s = *static_cast<Start *>(start);
    free(start);
    s.run(s.argument);
    return nullptr;
}

int StartThread(void *, void (*run)(void *), void *argument) {
    Start *start = static_cast<Start *>(malloc(sizeof(Start)));
    if (start == nullptr) return 0;
    *start = Start{run, argument};
    // The thread takes no signal meant for the program.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int error = pthread_create(&g_state.ticker, nullptr, Run, start);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error != 0) free(start);
    return error == 0;
}

void JoinThread(void *) { pthread_join(g_state.ticker, nullptr); }

void Trace(void *, const char *line) {
    fputs(line, g_state.trace);
    fputc('\n', g_state.trace);
    fflush(g_state.trace);
}

// --- Fork ------------------------------------------------------------------

void BeforeFork() {
    pthread_mutex_lock(&g_state.lock);
    pthread_mutex_lock(&g_state.copying);
}

void AfterForkParent() {
    pthread_mutex_unlock(&g_state.copying);
    pthread_mutex_unlock(&g_state.lock);
}

void AfterForkChild() {
    // The locks were taken by the thread that forked, which is this one.
    pthread_mutex_unlock(&g_state.copying);
    pthread_mutex_unlock(&g_state.lock);
    // A pipe shared with the parent would mix the two processes' copies.
    if (g_state.method == 2) {
        close(g_state.pipe[0]);
        close(g_state.pipe[1]);
        g_state.method = 0;
    }
    if (g_state.machine) ztv_board_forked(g_state.machine);
}

} // namespace

const ZtvBoardHost &Services(FILE *trace) {
    if (!g_state.ready) {
        pthread_mutex_init(&g_state.lock, nullptr);
        pthread_mutex_init(&g_state.copying, nullptr);
        const char *folder = getenv(kLockVariable);
        snprintf(g_state.folder, sizeof g_state.folder, "%s",
                 folder && *folder ? folder : kLockFolder);
        g_state.host =
            ZtvBoardHost{nullptr, Read,   Write, Allocate,     Release,     Now,        SleepUntil,
                         Lock,    Unlock, Claim, ReleaseBoard, StartThread, JoinThread, nullptr};
        g_state.ready = true;
    }
    g_state.trace = trace;
    g_state.host.trace = trace ? Trace : nullptr;
    return g_state.host;
}

void WatchForks(ZtvBoardMachine *machine) {
    g_state.machine = machine;
    pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);
}

} // namespace ztv::linux_host
