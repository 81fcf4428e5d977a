// Where the capture tool's frames go: standard output read by ffmpeg, FIFOs
// and devices written in place, links and folders never replaced, the files
// of an earlier run kept when a run fails.
#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>

#include <thread>

#include "ztvgrab_fixture.h"

namespace {

using namespace ztvgrab_test;

// Each case sends the frames through ffmpeg, which converts them to packed rgb24, or to gray for
// gray8, so one sampling loop checks every pixel format and container against the colour bars.
// Video cases also check the stream header.
TEST_F(ZtvgrabTest, VideoAndRawOnStandardOutputDecodeWithFfmpeg) {
    struct Case {
        const char *args;
        const char *ffmpegInput; // what ffmpeg is told of the stream
        const char *header;      // of a video, or null
    } cases[] = {
        {"--y4m --format rgb24", "-f yuv4mpegpipe",
         "YUV4MPEG2 W640 H480 F30000:1001 It A1:1 C444 XCOLORRANGE=FULL\n"},
        {"--y4m --format rgb565", "-f yuv4mpegpipe", "C444"},
        {"--y4m --format yuy2", "-f yuv4mpegpipe", "C422"},
        {"--y4m --format yuv422p", "-f yuv4mpegpipe", "C422"},
        {"--y4m --format gray8", "-f yuv4mpegpipe", "Cmono"},
        {"--y4m --board 1 --fields 1", "-f yuv4mpegpipe", "YUV4MPEG2 W768 H288 F50:1 Ip A1:1 C444"},
        {"--y4m --window 0,1,640,479", "-f yuv4mpegpipe", "W640 H479 F30000:1001 Ib"},
        {"--raw --format gray8", "-f rawvideo -pixel_format gray", nullptr},
        {"--raw --format rgb565", "-f rawvideo -pixel_format rgb565le", nullptr},
        {"--raw --format rgb24", "-f rawvideo -pixel_format bgr24", nullptr},
        {"--raw --format rgb555", "-f rawvideo -pixel_format rgb555le", nullptr},
        {"--raw --format rgb32", "-f rawvideo -pixel_format bgr0", nullptr},
        {"--raw --format yuy2", "-color_range pc -f rawvideo -pixel_format yuyv422", nullptr},
        {"--raw --format yuv422p", "-color_range pc -f rawvideo -pixel_format yuv422p", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // The expected size follows from the arguments. Board 1 with --fields 1 gives 768x288, a
        // window 479 lines high gives 640x479, and every other case gives 640x480.
        const bool gray = strstr(c.args, "gray8") != nullptr;
        const bool pal = strstr(c.args, "--board 1") != nullptr;
        const int width = pal ? 768 : 640;
        const int height = pal ? 288 : strstr(c.args, "479") ? 479 : 480;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        if (c.header != nullptr) {
            // head keeps only the first 80 bytes, which hold the YUV4MPEG2 header line. The header
            // is matched as a substring, so a partial one such as "C422" is enough.
            const Result head =
                Run(std::string(c.args) + " --frames 1 --output -", "", "| head -c 80");
            EXPECT_NE(head.out.find(c.header), std::string::npos) << head.out;
        }
        std::string ffmpeg = std::string("| ffmpeg -v error ") + c.ffmpegInput;
        // A raw stream carries no header, so ffmpeg is told its size and rate. The cases also tell
        // ffmpeg the byte layout of each format: for example, rgb24 is read as bgr24 and rgb32 as
        // bgr0.
        if (c.header == nullptr) ffmpeg += " -video_size " + size + " -framerate 30000/1001";
        ffmpeg += std::string(" -i - -f rawvideo -pix_fmt ") + (gray ? "gray" : "rgb24") + " -";
        // With a pipe, .out receives ffmpeg's converted frames, not the tool's own bytes.
        const Result r = Run(std::string(c.args) + " --frames 3 --output -", "", ffmpeg);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The summary goes to standard error when the frames use standard output.
        EXPECT_TRUE(std::regex_search(r.err, std::regex("^ztvgrab: 3 frames .*standard output")))
            << r.err;
        const size_t channels = gray ? 1 : 3;
        const size_t frameBytes = size_t(width) * size_t(height) * channels;
        // Three frames of width*height*channels bytes each: for example, 640*480*3 = 921600 bytes
        // per colour frame.
        ASSERT_EQ(r.out.size(), 3 * frameBytes);
        for (int bar = 0; bar < 8; ++bar) {
            // Takes the middle column of each of eight equal bars on the middle row. For width
            // 640, bar 2 is sampled at x = 2*640/8 + 640/16 = 200.
            const size_t x = size_t(bar * width / 8 + width / 16);
            const uint8_t *pixel = reinterpret_cast<const uint8_t *>(r.out.data()) +
                                   (size_t(height / 2) * size_t(width) + x) * channels;
            const uint8_t *rgb = kBars[bar];
            if (gray) {
                // Grey output is compared with the luma of the bar's RGB: yellow gives 0.299*255 +
                // 0.587*255 ≈ 226.1, and a difference of up to 2 is allowed.
                EXPECT_NEAR(pixel[0], 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2], 2.0);
            } else {
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(pixel[k], rgb[k], 2) << "bar " << bar;
            }
        }
        // Writing to standard output must leave the scratch folder empty. Run has already removed
        // its own .out and .err.
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(ZtvgrabTest, TheSummaryNamesTheFilesWrittenByTheirFullPath) {
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    char resolved[PATH_MAX];
    // dir_ may pass through a symbolic link, so the expected prefix is the resolved path the tool
    // prints.
    ASSERT_NE(realpath(dir_.c_str(), resolved), nullptr);
    const std::string folder = resolved;
    struct Case {
        const char *args, *named;
    } cases[] = {
        {"--frames 1 --output sub/x.png", "/sub/x.png"},
        {"--frames 3 --output sub/f%d.png", "/sub/{f0.png .. f2.png}"},
        {"--frames 2 --y4m --output v.y4m", "/v.y4m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The summary line ends with "fps, " and the full path. A numbered pattern is shown as a
        // braced range from the first name to the last.
        EXPECT_NE(r.out.find("fps, " + folder + c.named + "\n"), std::string::npos) << r.out;
    }
}

TEST_F(ZtvgrabTest, FifosAndDevicesAreWrittenInPlace) {
    const std::string device = dir_ + "/device", fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // mknod of a character device usually needs privilege. Without it, the device half of the test
    // is skipped and reported instead of failing.
    const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (!haveDevice)
        fprintf(stderr, "no character device test: mknod failed (%s)\n", strerror(errno));
    std::string received;
    // Gives the FIFO a reader so the tool's writes can complete. The loop stops at end of file,
    // which comes once the tool closes its end.
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        ssize_t n = 0;
        while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, size_t(n));
        if (fd >= 0) close(fd);
    });
    // The 101x10 window is in rgb24 raw, so each frame is 101*10*3 = 3030 bytes and two frames
    // give 6060.
    const Result toFifo = Run("--raw --frames 2 --window 0,0,101,10 --output fifo");
    // Joined before any check, so received holds the whole stream and no longer races with the
    // thread.
    reader.join();
    EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err;
    EXPECT_EQ(received.size(), 2u * 3030u);
    // The window starts in the white bar, so the first pixel's three bytes are 0xff.
    EXPECT_EQ(received.substr(0, 3), std::string(3, '\xff'));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    // Still a FIFO afterwards: the node was written, not replaced by a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Without a reader the run does not hang: it gives up after the deadline.
    const Result noReader = Run("--raw --frames 1 --timeout 0.2 --output fifo");
    // Exit status 9 goes with output failures throughout these tests.
    EXPECT_EQ(noReader.exitCode, 9);
    EXPECT_NE(noReader.err.find("fifo: a FIFO that nobody reads"), std::string::npos)
        << noReader.err;
    if (haveDevice) {
        // Raw frames, a single PNG, and a y4m video whose metadata also goes to the device. After
        // each run the node must still be a character device.
        for (const char *args : {"--raw --frames 2 --output device", "--frames 1 --output device",
                                 "--frames 2 --y4m --output device --metadata device"}) {
            SCOPED_TRACE(args);
            const Result r = Run(args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            ASSERT_EQ(lstat(device.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
        }
    }
    // Without a device, both names are "fifo", and the set keeps only one of them.
    EXPECT_EQ(Files(), (std::set<std::string>{"fifo", haveDevice ? "device" : "fifo"}));
}

// Planted symbolic links and a folder at output names must make each run exit with 9 and name the
// link. The link's target must keep its text, and each link must stay a link.
TEST_F(ZtvgrabTest, LinksAndFoldersAreNeverReplacedOrWrittenThrough) {
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(symlink("victim", (dir_ + "/link.png").c_str()), 0);
    ASSERT_EQ(symlink("victim", (dir_ + "/p1.png").c_str()), 0);
    // Files lists only non-folders, so the empty folder p2.png never appears in the expected sets.
    ASSERT_EQ(mkdir((dir_ + "/p2.png").c_str(), 0755), 0);
    struct Case {
        const char *args;
        const char *message;
        std::set<std::string> files; // besides the victim and the planted names
    } cases[] = {
        {"--frames 1 --output link.png", "link.png: is a symbolic link", {}},
        {"--raw --frames 2 --output link.png", "link.png: is a symbolic link", {}},
        {"--frames 2 --output p%d.png --sheet link.png", "link.png: is a symbolic link", {}},
        // Frame 1's name is a link, met during the run: frame 0 is kept.
        {"--frames 3 --output p%d.png", "p1.png: is a symbolic link", {"p0.png"}},
        {"--frames 3 --output p%d.png --metadata link.png", "link.png: is a symbolic link", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 9);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(ReadText(victim), "precious");
        std::set<std::string> expected = c.files;
        // The planted names and the victim are present in every case, whatever the run kept.
        expected.insert({"victim", "link.png", "p1.png"});
        EXPECT_EQ(Files(), expected);
        struct stat st;
        ASSERT_EQ(lstat((dir_ + "/link.png").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Removes the frame kept by the fourth case so that later cases start from the same
        // folder. In the other cases the unlink simply finds nothing.
        unlink((dir_ + "/p0.png").c_str());
    }
}

TEST_F(ZtvgrabTest, AFileAtTheOutputNameIsReplacedNotWrittenThrough) {
    // A hard link planted at the name: writing the file in place would
    // change the victim; replacing the name leaves it as it was.
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "precious";
    // A hard link shares the victim's inode, so "precious" would change if any of these names were
    // opened and written in place. frame-000.png is the default name of the first frame.
    for (const char *name : {"frame-000.png", "one.raw", "video.y4m", "meta.jsonl"})
        ASSERT_EQ(link(victim.c_str(), (dir_ + "/" + name).c_str()), 0);
    for (const char *args : {"--frames 2", "--raw --frames 2 --output one.raw",
                             "--y4m --frames 2 --output video.y4m --metadata meta.jsonl"}) {
        SCOPED_TRACE(args);
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadText(victim), "precious");
    }
    // Each name now holds the tool's own output.
    EXPECT_EQ(Decode("frame-000.png").width, 640);
    // Two raw rgb24 frames of 640x480 make 1843200 bytes.
    EXPECT_EQ(ReadText(dir_ + "/one.raw").size(), 2u * 640 * 480 * 3);
    EXPECT_EQ(ReadText(dir_ + "/video.y4m").substr(0, 10), "YUV4MPEG2 ");
    const std::string meta = ReadText(dir_ + "/meta.jsonl");
    // The metadata file has one line per frame, so two frames give two newlines.
    EXPECT_EQ(std::count(meta.begin(), meta.end(), '\n'), 2);
}

TEST_F(ZtvgrabTest, FailedRunsKeepTheFilesOfAnEarlierRun) {
    // An earlier run's frames and sheet.
    ASSERT_EQ(Run("--frames 2 --sheet sheet.png").exitCode, 0);
    const std::string frame0 = ReadText(dir_ + "/frame-000.png");
    const std::string sheet = ReadText(dir_ + "/sheet.png");
    ASSERT_FALSE(frame0.empty());
    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
    // The sheet is a folder (exit 9), the board refuses Grab (exit 8), or the output pattern is a
    // folder name (exit 9). --camera 1 makes any frame that did get written differ from the saved
    // bytes.
    struct Case {
        const char *args;
        const char *board;
        int exitCode;
    } cases[] = {
        {"--frames 2 --sheet folder --camera 1", "", 9},
        {"--frames 2 --sheet sheet.png --camera 1 --timeout 0.3", "--refuse Grab", 8},
        {"--frames 2 --sheet sheet.png --output 'frame-%03d.png/' --camera 1", "", 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args, c.board);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(ReadText(dir_ + "/frame-000.png"), frame0);
        EXPECT_EQ(ReadText(dir_ + "/sheet.png"), sheet);
        // No hidden temporaries may be left behind either, since Files lists hidden names too.
        EXPECT_EQ(Files(), (std::set<std::string>{"frame-000.png", "frame-001.png", "sheet.png"}));
    }
    // Frame 1's folder is missing: frame 0, complete, is kept; the sheet and
    // the video of a failed run are not made.
    ASSERT_EQ(mkdir((dir_ + "/f0").c_str(), 0755), 0);
    // f%d/x.png puts each frame in its own folder, and only f0 exists.
    const Result r = Run("--frames 2 --output 'f%d/x.png' --sheet sheet.png");
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_NE(r.err.find("f1/x.png: the folder f1 does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(Decode("f0/x.png").width, 640);
    EXPECT_EQ(ReadText(dir_ + "/sheet.png"), sheet);
    // f0/x.png is listed through Files' descent into sub-folders.
    EXPECT_EQ(Files(),
              (std::set<std::string>{"frame-000.png", "frame-001.png", "sheet.png", "f0/x.png"}));
}

} // namespace
