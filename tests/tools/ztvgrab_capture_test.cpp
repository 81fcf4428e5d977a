// The capture tool on a faulty board, with lost fields and with stop signals:
// it ends within its deadline with the documented exit, saves only frames
// that were captured, each once, and leaves no temporary behind.
#include <fcntl.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "ztvgrab_fixture.h"

namespace {

using namespace ztvgrab_test;

// Names the tool is writing or left half-written: its temporaries are hidden.
std::set<std::string> Temporaries(const std::set<std::string> &files) {
    // Collects the names whose last path part starts with a dot, which is how the tool's
    // temporaries are told apart from saved files.
    std::set<std::string> hidden;
    for (const std::string &name : files) {
        const size_t slash = name.rfind('/');
        // The character after the last slash, or the first one when there is no slash:
        // "sub/.frame-001.png" has slash 3 and is hidden by its character 4, while "frame-001.png"
        // is not hidden.
        if (name[slash == std::string::npos ? 0 : slash + 1] == '.') hidden.insert(name);
    }
    return hidden;
}

// Numbers after "key": in JSON text, in order.
std::vector<long long> JsonNumbers(const std::string &text, const std::string &key) {
    std::vector<long long> values;
    // The key goes into the pattern as it is, so it must hold no regex special characters; the
    // number must follow the colon with no space, so "\"lost\":2" matches and "\"lost\": 2" does
    // not.
    const std::regex pattern("\"" + key + "\":(-?[0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        values.push_back(std::stoll((*it)[1]));
    return values;
}

TEST_F(ZtvgrabTest, BoardFaultsEndTheRunWithinTheDeadlineAndSaveNothing) {
    // The probe of the board, before any setting.
    const char *kNoAnswer = "^ztvgrab: the board did not answer within 0\\.3 s \\(--timeout\\)";
    struct Case {
        const char *board;
        int exitCode;
        const char *message;
    } cases[] = {
        {"--fail-transfer WaitVB", 8, kNoAnswer},
        {"--fail-transfer IsFinished", 8, kNoAnswer},
        {"--fail-transfer Grab", 8, "frame 0: capture failed \\(refused\\)"},
        {"--refuse IsFinished", 8, kNoAnswer},
        {"--refuse WaitVB", 8, kNoAnswer},
        {"--refuse Grab", 8, "frame 0: capture failed \\(refused\\)"},
        {"--refuse SetCamera", 6, "--camera 0: the board refused it"},
        {"--no-signal 0", 7, "no video on camera 0 of board 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board);
        // Each faulty board is tried both in the single-frame mode and with --continuous, since
        // either path must end within the same deadline.
        for (const char *mode : {"", " --continuous"}) {
            const auto start = std::chrono::steady_clock::now();
            const Result r = Run(std::string("--frames 3 --timeout 0.3") + mode, c.board);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << r.err;
            EXPECT_LT(seconds, 5.0);
            // The message after << is built only when the check fails, so the first name is read
            // only when the set is not empty.
            EXPECT_TRUE(Files().empty()) << *Files().begin();
        }
    }
}

TEST_F(ZtvgrabTest, LostFieldsNeverSaveACaptureTwiceAndAreCounted) {
    for (const char *mode : {"", "--continuous"}) {
        SCOPED_TRACE(mode);
        // With --drop-fields 30 the board loses fields, so some captures never arrive; a third of
        // the fields is the figure the checks below rely on.
        const Result r = Run(std::string("--camera 1 --format gray8 --frames 12 --json "
                                         "--metadata meta.jsonl ") +
                                 mode,
                             "--drop-fields 30");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Frames in capture order, each a different capture.
        uint32_t previous = 0;
        for (int i = 0; i < 12; ++i) {
            char name[32];
            snprintf(name, sizeof name, "frame-%03d.png", i);
            const uint32_t stamp = Stamp(Decode(name));
            if (i > 0) {
                // Strictly greater rather than one more, because lost captures leave gaps in the
                // stamps; an equal stamp would mean one capture saved twice.
                EXPECT_GT(stamp, previous) << name;
            }
            previous = stamp;
        }
        // One metadata line per frame; their lost captures add up to the
        // summary's, and with a third of the fields dropped some are lost.
        const std::string meta = ReadText(dir_ + "/meta.jsonl");
        const std::vector<long long> lost = JsonNumbers(meta, "lost");
        const std::vector<long long> sequence = JsonNumbers(meta, "sequence");
        ASSERT_EQ(lost.size(), 12u) << meta;
        long long total = 0;
        for (size_t i = 0; i < lost.size(); ++i) {
            total += lost[i];
            if (i > 0) {
                EXPECT_GT(sequence[i], sequence[i - 1]);
            }
        }
        EXPECT_GT(total, 0) << meta;
        // The summary on standard output must carry exactly one "lost" value, equal to the sum
        // over the twelve metadata lines.
        EXPECT_EQ(JsonNumbers(r.out, "lost"), std::vector<long long>{total}) << r.out;
        EXPECT_EQ(JsonNumbers(r.out, "frames"), std::vector<long long>{12}) << r.out;
        EXPECT_TRUE(std::regex_search(meta, std::regex("\"file\":\"frame-000.png\"}\n")));
        EXPECT_NE(r.err.find(std::to_string(total) + " lost captures"), std::string::npos) << r.err;
        // The second mode writes the same frame names, so the first mode's pictures are removed
        // before it runs.
        RemoveFiles("*.png");
    }
}

TEST_F(ZtvgrabTest, StopSignalsKeepEveryWholeFrameAndNoTemporary) {
    struct Case {
        int signal;
        const char *args;
        int exitCode;
        const char *saved; // a file that each frame's file name matches
    } cases[] = {
        {SIGINT, "--frames 0", 0, "frame-[0-9]{3,}\\.png"},
        {SIGTERM, "--frames 0 --raw --format gray8", 0, "frame-[0-9]{3,}\\.raw"},
        {SIGINT, "--frames 1000000", 10, "frame-[0-9]{3,}\\.png"},
        {SIGTERM, "--duration 3600 --y4m --format gray8 --metadata meta.jsonl", 0,
         "capture\\.y4m|meta\\.jsonl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // In the child, _exit rather than return or exit, so the forked copy of the test runs none
        // of the parent's cleanup.
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            const int out = open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            // Through "exec", the shell is replaced by the tool, so the signal sent to pid reaches
            // the tool itself.
            const std::string command = "exec " + Command(c.args);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Stop it once it is well under way, mid-run.
        const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits up to 20 s for standard output to exist and enough files to have appeared, so the
        // signal lands in the middle of a run rather than during start-up.
        while (std::chrono::steady_clock::now() < give) {
            struct stat st;
            const bool video =
                stat((dir_ + "/.out").c_str(), &st) == 0 &&
                (Files().size() > 8 || (strstr(c.args, "--y4m") && Files().size() > 3));
            if (video) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The video case waits a further 300 ms so that frames are already in the file when the
        // signal comes.
        if (strstr(c.args, "--y4m")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(kill(pid, c.signal), 0);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls for up to 10 s; past that, the child is killed and reaped with a blocking wait so
        // that no process is left behind, and the case fails.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << "the run did not end after the signal";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(WIFEXITED(status));
        const std::string out = ReadText(dir_ + "/.out"), err = ReadText(dir_ + "/.err");
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << err;
        EXPECT_TRUE(std::regex_search(out, std::regex("stopped by a signal\n$"))) << out << err;
        // .out and .err start with a dot, so they are removed before the files are listed, or
        // Temporaries would report them.
        unlink((dir_ + "/.out").c_str());
        unlink((dir_ + "/.err").c_str());
        const std::set<std::string> files = Files();
        EXPECT_EQ(Temporaries(files), std::set<std::string>{});
        std::smatch counted;
        ASSERT_TRUE(std::regex_search(out, counted, std::regex("^ztvgrab: ([0-9]+) frames")));
        const size_t frames = std::stoul(counted[1]);
        EXPECT_GT(frames, 0u);
        for (const std::string &name : files) {
            EXPECT_TRUE(std::regex_match(name, std::regex(c.saved))) << name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".png") {
                const Picture p = Decode(name);
                EXPECT_EQ(p.height, 480) << name;
            } else if (name.size() > 4 && name.substr(name.size() - 4) == ".raw") {
                // A raw GRAY8 frame is one byte per pixel with no header: 640 × 480 = 307200
                // bytes.
                EXPECT_EQ(ReadText(dir_ + "/" + name).size(), 640u * 480u) << name;
            } else if (name == "capture.y4m") {
                const std::string video = ReadText(dir_ + "/" + name);
                const std::string header = "YUV4MPEG2 W640 H480 F30000:1001 It A1:1 Cmono "
                                           "XCOLORRANGE=FULL\n";
                EXPECT_EQ(video.substr(0, header.size()), header);
                // Each video frame is a 6-byte "FRAME\n" line followed by 640 × 480 luma bytes;
                // for example, 10 frames make the header plus 10 × 307206 bytes.
                EXPECT_EQ(video.size(), header.size() + frames * (6 + 640 * 480));
            } else if (name == "meta.jsonl") {
                const std::string meta = ReadText(dir_ + "/" + name);
                // One metadata line per frame, counted by its newlines.
                EXPECT_EQ(size_t(std::count(meta.begin(), meta.end(), '\n')), frames);
            }
        }
        // The video case writes two fixed files whatever the frame count, so only per-frame files
        // are matched against the counted frames.
        if (!strstr(c.args, "--y4m")) {
            EXPECT_EQ(files.size(), frames);
        }
        // Every file goes before the next case, so its names and counts start from nothing.
        RemoveFiles("*");
    }
}

} // namespace
