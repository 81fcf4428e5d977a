// The virtual board as a system-wide driver, in real time: a board belongs
// to one process until it is freed or its owner ends, however it ends; and
// a process that forks while another of its threads is inside the board
// leaves a child that can use the board at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ztv2_nt.h"

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
#define ZTV_SKIP_FORKS() GTEST_SKIP() << "ThreadSanitizer cannot follow threads across fork"
#else
#define ZTV_SKIP_FORKS()
#endif

// Waits up to `limit` for a child; its exit status, or -1 after killing it.
int Reap(pid_t child, Clock::duration limit) {
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

char ReadByte(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}

TEST(VirtualProcesses, ABoardIsRefusedToOtherProcessesUntilItsOwnerLetsGo) {
    ZTV_SKIP_FORKS();
    enum End { kFrees, kExits, kIsKilled };
    for (End end : {kFrees, kExits, kIsKilled}) {
        SCOPED_TRACE(end == kFrees ? "owner frees" : end == kExits ? "owner exits" : "SIGKILL");
        int toChild[2], toParent[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(toParent), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(toParent[0]);
            close(toChild[1]);
            GrabberRecord *g = AllocateFG(0);
            const char ready = g ? 'a' : 'n';
            if (write(toParent[1], &ready, 1) != 1) _exit(3);
            if (ReadByte(toChild[0]) == 'f') {
                FreeFG(g);
                const char freed = 'f';
                if (write(toParent[1], &freed, 1) != 1) _exit(3);
                ReadByte(toChild[0]);
            }
            _exit(0);
        }
        // Only the child writes to the parent and reads from it, so a child
        // that ends early is seen at once, never waited for.
        close(toParent[1]);
        close(toChild[0]);
        ASSERT_EQ(ReadByte(toParent[0]), 'a') << "the child owns board 0";
        EXPECT_EQ(AllocateFG(0), nullptr) << "refused while another process owns it";
        GrabberRecord *other = AllocateFG(1);
        EXPECT_NE(other, nullptr) << "the other board is free";
        FreeFG(other);
        const char command = end == kFrees ? 'f' : 'x';
        if (end == kIsKilled)
            kill(child, SIGKILL);
        else
            ASSERT_EQ(write(toChild[1], &command, 1), 1);
        if (end == kFrees) {
            EXPECT_EQ(ReadByte(toParent[0]), 'f');
        } else {
            Reap(child, std::chrono::seconds(5)); // a signal is sent, not yet taken
        }
        GrabberRecord *g = AllocateFG(0);
        EXPECT_NE(g, nullptr) << "free once the owner let go";
        FreeFG(g);
        if (end == kFrees) {
            ASSERT_EQ(write(toChild[1], &command, 1), 1);
        }
        close(toChild[1]);
        close(toParent[0]);
        if (end == kFrees) Reap(child, std::chrono::seconds(5));
    }
}

TEST(VirtualProcesses, ChildrenForkedDuringAWaitUseTheBoardAtOnce) {
    ZTV_SKIP_FORKS();
    GrabberRecord *g = AllocateFG(0);
    ASSERT_NE(g, nullptr);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (!stop)
            WaitVB(g);
    });
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 7));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(GetWidth(g) == 640 && WaitVB(g) == 1 ? 0 : 1);
        if (Reap(child, std::chrono::seconds(1)) == 0) ++answered;
    }
    stop = true;
    waiter.join();
    EXPECT_EQ(answered, 20);
    EXPECT_EQ(GetWidth(g), 640) << "the parent is unaffected";
    FreeFG(g);
}

} // namespace
