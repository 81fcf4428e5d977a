// The capture tool on the virtual board in stepped time: the files it writes,
// the settings it applies and its failures.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "ztvgrab_fixture.h"

namespace {

using namespace ztvgrab_test;

// Each pixel format, and the PAL board, must give two PNGs of the colour bars under the default
// names, a summary starting with the count and size, and nothing on standard error. "YUV422P"
// shows that format names are accepted in capitals.
TEST_F(ZtvgrabTest, EveryFormatWritesPngsOfTheColourBars) {
    struct Case {
        const char *args;
        int width, height, channels;
    } cases[] = {
        {"--format gray8", 640, 480, 1},   {"--format rgb565", 640, 480, 3},
        {"--format rgb24", 640, 480, 3},   {"--format rgb555", 640, 480, 3},
        {"--format rgb32", 640, 480, 3},   {"--format yuy2", 640, 480, 3},
        {"--format YUV422P", 640, 480, 3}, {"--board 1 --video Pal", 768, 576, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(std::string(c.args) + " --frames 2");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(
            std::regex_search(r.out, std::regex("^ztvgrab: 2 frames " + std::to_string(c.width) +
                                                "x" + std::to_string(c.height))))
            << r.out;
        EXPECT_EQ(Files(), (std::set<std::string>{"frame-000.png", "frame-001.png"}));
        for (const char *name : {"frame-000.png", "frame-001.png"}) {
            const Picture p = Decode(name);
            ASSERT_EQ(p.width, c.width);
            ASSERT_EQ(p.height, c.height);
            ASSERT_EQ(p.channels, c.channels);
            for (int bar = 0; bar < 8; ++bar) {
                // Same sampling as above: middle column of each bar, middle row.
                const uint8_t *pixel = p.At(bar * c.width / 8 + c.width / 16, c.height / 2);
                const uint8_t *rgb = kBars[bar];
                if (c.channels == 1) {
                    const double y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
                    EXPECT_NEAR(pixel[0], y, 2.0) << "bar " << bar;
                } else {
                    for (int k = 0; k < 3; ++k)
                        EXPECT_NEAR(pixel[k], rgb[k], 2) << "bar " << bar;
                }
            }
        }
        // Clears the PNGs so the next case's exact file-set check starts from an empty folder.
        RemoveFiles("*.png");
    }
}

// Camera 1 shows the moving pattern with a frame-number stamp. Four captures must carry
// consecutive numbers, whether grabbed one at a time or with --continuous. The first number is
// arbitrary; only the step of one is checked.
TEST_F(ZtvgrabTest, MovingPatternAdvancesOneFramePerCapture) {
    for (const char *args : {"--format gray8", "--format rgb24 --continuous",
                             "--format yuv422p --continuous --output f%d.png"}) {
        SCOPED_TRACE(args);
        // Without --output the tool names frames frame-%03d.png.
        const std::string pattern = strstr(args, "--output") ? "f%d.png" : "frame-%03d.png";
        const Result r = Run(std::string(args) + " --camera 1 --frames 4");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        uint32_t first = 0;
        for (int i = 0; i < 4; ++i) {
            char name[64];
            // For example, i = 2 gives frame-002.png, or f2.png with the explicit pattern.
            snprintf(name, sizeof name, pattern.c_str(), i);
            const uint32_t stamp = Stamp(Decode(name));
            if (i == 0) first = stamp;
            EXPECT_EQ(stamp, first + uint32_t(i)) << name;
        }
        EXPECT_EQ(Files().size(), 4u);
        RemoveFiles("*.png");
    }
}

// Five 640x480 frames go on a grid three tiles wide and two high, so the sheet is 1920x960.
TEST_F(ZtvgrabTest, SheetHasOneTilePerFrameInCaptureOrder) {
    const Result r = Run("--camera 1 --format gray8 --frames 5 --sheet sheet.png");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("sheet sheet.png (3x2 tiles)"), std::string::npos) << r.out;
    const Picture sheet = Decode("sheet.png");
    ASSERT_EQ(sheet.width, 3 * 640);
    ASSERT_EQ(sheet.height, 2 * 480);
    for (int i = 0; i < 5; ++i) {
        char name[32];
        snprintf(name, sizeof name, "frame-%03d.png", i);
        // Tile i sits at column i%3 and row i/3; tile 4 starts at x 640, y 480. The stamp decoded
        // inside that region must equal the one in the matching frame file.
        EXPECT_EQ(Stamp(sheet, (i % 3) * 640, (i / 3) * 480, 640, 480), Stamp(Decode(name)))
            << "tile " << i;
    }
    // The sixth place of the grid stays empty (black).
    EXPECT_EQ(sheet.At(2 * 640 + 320, 480 + 240)[0], 0);
}

// Every setting given must be echoed by --info, along with the board's count for each analogue
// control. Serial and digital inputs vary, so only their shape is matched. --info must write no
// file.
TEST_F(ZtvgrabTest, InfoShowsTheSettingsThatWereSet) {
    const Result r = Run("--info --board 1 --video ntsc --camera 2 --format yuy2 --resolution "
                         "320x240 --window 8,4,200,100 --fields 1 --brightness 0.25 --contrast "
                         "1.5 --saturation 0.5 --hue 45 --level 1.25");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The counts follow from the steps of the quoted ranges. Brightness 0.25 at 1/256 a count
    // gives 64. Level 1.25 at 2.5/256 gives 128. Hue runs the other way, so 45 degrees gives -64.
    for (const char *line :
         {"board +1\n", "video type +ntsc \\(1\\)\n", "detect mode +ntsc\n",
          "resolution +320x240\n", "window +left 8, top 4, 200x100\n", "fields +1\n", "camera +2\n",
          "pixel format +yuy2 \\(0x0810\\)\n", "brightness +0\\.2500 \\(count 64\\)\n",
          "contrast +1\\.5000 \\(count 324\\)\n", "saturation +0\\.5000 \\(count 127\\)\n",
          "hue +45\\.0000 degrees \\(count -64\\)\n", "video level +1\\.2500 V \\(count 128\\)\n",
          "serial +-?[0-9]+ \\(0x[0-9a-f]{8}\\)\n", "digital inputs +0x[0-9a-f]{8}\n",
          "errors +none\n"})
        EXPECT_TRUE(std::regex_search(r.out, std::regex(line))) << line << "\n" << r.out;
    EXPECT_TRUE(Files().empty());
}

TEST_F(ZtvgrabTest, GeometryShapesThePicture) {
    const Result r =
        Run("--camera 2 --format gray8 --resolution 320x240 --window 8,4,200,100 --fields 1 "
            "--frames 1 --output one.png");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = Decode("one.png");
    // The 200x100 window is cut from the 320x240 picture, and taking one field halves its 100
    // lines to 50.
    EXPECT_EQ(p.width, 200);
    EXPECT_EQ(p.height, 50);
    // The ramp rises to the right inside a checker cell (picture x 10 to 18).
    EXPECT_LT(p.At(2, 0)[0], p.At(10, 0)[0]);
}

// Raw files hold the pixel memory unconverted. gray8 uses one byte per pixel, the 16-bit formats
// and yuy2 use two, rgb24 three and rgb32 four. yuv422p adds two chroma planes of 51 samples per
// 101-pixel row, so it takes 1010 + 2*51*10 bytes.
TEST_F(ZtvgrabTest, RawWritesThePixelMemoryAsDelivered) {
    struct Case {
        const char *format;
        size_t bytes; // 101 x 10 pixels
    } cases[] = {
        {"gray8", 1010},
        {"rgb565", 2020},
        {"rgb24", 3030},
        {"rgb555", 2020},
        {"rgb32", 4040},
        {"yuy2", 2020},
        {"yuv422p", 1010 + 2 * 510},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // The odd width of 101 checks that chroma sizes round up instead of dropping a column.
        const Result r =
            Run(std::string("--raw --frames 2 --window 0,0,101,10 --format ") + c.format);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Files(), (std::set<std::string>{"frame-000.raw", "frame-001.raw"}));
        // The second frame is read, so a file is checked after a capture that has already run
        // once.
        const std::string bytes = ReadText(dir_ + "/frame-001.raw");
        EXPECT_EQ(bytes.size(), c.bytes);
        // The top-left pixel is in the white bar.
        if (std::string(c.format) == "rgb24") {
            EXPECT_EQ(bytes.substr(0, 3), std::string(3, '\xff'));
        }
        RemoveFiles("*.raw");
    }
}

// Each failure must exit with its own status, print a "ztvgrab: " message on standard error, print
// nothing on standard output and leave no file. The table uses 2 for bad command lines, 3 to 8 for
// device, board, setting, video and capture failures, and 9 for unusable outputs.
TEST_F(ZtvgrabTest, FailuresExplainExitAndLeaveNoFile) {
    struct Case {
        const char *board; // launcher options, null for no device at all
        const char *args;
        int exitCode;
        const char *message;
    } cases[] = {
        {nullptr, "", 3, "no frame-grabber device found.*\n.*ztv-virtual -- ztvgrab"},
        {"--refuse DriverVersion", "", 4, "the board's driver is not usable"},
        {"--boards 2", "--board 3", 5,
         "--board 3: board 3 is not there \\(the driver has 2 boards\\)\n"},
        {"--refuse ZTSetPixelFormat", "--format gray8", 6, "--format gray8: the board refused"},
        {"", "--camera 3", 7, "no video on camera 3 of board 0"},
        {"--fail-transfer Grab", "--frames 3", 8, "frame 0: capture failed \\(refused\\)"},
        {"", "--window 0,0,2000,10", 6, "--window: the board refused width 2000"},
        {"", "--resolution 100x9999", 6, "--resolution: the board refused Y resolution 9999"},
        {"", "--camera 9", 6, "--camera 9: the board refused"},
        // Outputs are checked before the capture.
        {"", "--output 'nowhere/f%d.png'", 9, "nowhere/f0.png: the folder nowhere does not exist"},
        {"", "--output folder0 --frames 1", 9, "folder0: is a folder"},
        {"", "--raw --output folder0/", 9, "folder0/: is a folder name"},
        {"", "--sheet folder0", 9, "folder0: is a folder"},
        {"", "--metadata nowhere/m.jsonl", 9, "nowhere/m.jsonl: the folder nowhere does not"},
        {"", "--brightness nan", 2, "--brightness 'nan': not a number"},
        {"", "--contrast 1x", 2, "--contrast '1x': not a number"},
        {"", "--hue 91", 2, "--hue 91: out of range -89.2969 to 90"},
        {"", "--format bgr24", 2, "--format 'bgr24': must be gray8"},
        {"", "--video secam", 2, "--video 'secam': must be auto, ntsc or pal"},
        {"", "--window 1,2,3", 2, "--window '1,2,3': must be LEFT,TOP,WIDTH,HEIGHT"},
        {"", "--resolution 0x10", 2, "--resolution '0x10': must be WIDTHxHEIGHT"},
        {"", "--fields 3", 2, "--fields '3': must be 1"},
        {"", "--frames -1", 2, "--frames '-1': must be a count"},
        {"", "--level 0.009", 2, "--level 0.009: out of range 0.0098 to 2.4903\n"},
        {"", "--buffers 65", 2, "--buffers '65': must be a count from 1 to 64"},
        {"", "--timeout 0", 2, "--timeout '0': must be seconds"},
        {"", "--duration -1", 2, "--duration '-1': must be seconds"},
        {"", "--json --raw --output -", 2, "--json: the frames go to standard output"},
        {"", "--y4m --output 'v%d.y4m'", 2, "--output 'v%d.y4m': a video is one file"},
        {"", "--sheet s.png --frames 0", 2, "--sheet: needs a known number of frames"},
        {"", "--output same.png", 2, "--output 'same.png': needs exactly one integer"},
        {"", "--output same.png --duration 1 --frames 1", 2, "--output 'same.png': needs"},
        {"", "--output '%s-%d.png'", 2, "--output '%s-%d.png': needs exactly one integer"},
        {"", "--board", 2, "--board needs a value"},
        {"", "--colour 1", 2, "unknown option '--colour'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Recreated before each case for the outputs aimed at a folder; when it already exists,
        // mkdir fails and is ignored. Files skips folders, so it never counts as a file.
        mkdir((dir_ + "/folder0").c_str(), 0755);
        const Result r = Run(c.args, c.board);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string("ztvgrab: ") + c.message)))
            << r.err;
        EXPECT_EQ(r.out, "");
        // The streamed name is built only when the check fails, so begin() is read only from a
        // non-empty set.
        EXPECT_TRUE(Files().empty()) << *Files().begin();
    }
}

// The limits quoted for the controls set the board's end counts when typed,
// values up to a count's worth beyond them truncate to the same end counts,
// and a value past that is refused with the same limits.
TEST_F(ZtvgrabTest, QuotedControlLimitsSetTheBoardsEndCounts) {
    // Brightness, for example, has steps of 1/256. -0.5 gives -128 and 0.4961 ≈ 127/256 gives 127.
    // 0.4999 still truncates to 127, while 0.5 would be 128 and is refused.
    struct Case {
        const char *option, *name;
        const char *low, *high;        // as quoted
        int lowCount, highCount;       // what they read back as
        const char *lastIn, *firstOut; // past the high limit
        const char *beyondLow;         // refused below the low limit
    } cases[] = {
        {"--brightness", "brightness", "-0.5", "0.4961", -128, 127, "0.4999", "0.5", "-0.504"},
        {"--contrast", "contrast", "0", "2.3658", 0, 511, "2.3703", "2.3704", "-0.0001"},
        {"--saturation", "saturation", "0", "2.0119", 0, 511, "2.0157", "2.0158", "-0.0001"},
        {"--hue", "hue", "-89.2969", "90", 127, -128, "90.7031", "90.7032", "-90"},
        {"--level", "video level", "0.0098", "2.4903", 1, 255, "2.4999", "2.5", "0.0097"},
    };
    // --help runs without any board, and must quote each range as "LOW to HIGH".
    const Result help = Run("--help", nullptr);
    // All five controls go into one --info run per column, so three runs cover the lows, the highs
    // and the last accepted values.
    std::string lows = "--info", highs = "--info", lastIns = "--info";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_NE(help.out.find(std::string(c.low) + " to " + c.high), std::string::npos);
        lows += std::string(" ") + c.option + " " + c.low;
        highs += std::string(" ") + c.option + " " + c.high;
        lastIns += std::string(" ") + c.option + " " + c.lastIn;
        for (const char *value : {c.firstOut, c.beyondLow}) {
            const Result r = Run(std::string(c.option) + " " + value);
            EXPECT_EQ(r.exitCode, 2);
            // The refusal quotes the same limits as the help, whichever side was overshot.
            EXPECT_EQ(r.err, std::string("ztvgrab: ") + c.option + " " + value + ": out of range " +
                                 c.low + " to " + c.high + "\n");
        }
    }
    const Result low = Run(lows), high = Run(highs), lastIn = Run(lastIns);
    for (const Result *r : {&low, &high, &lastIn})
        ASSERT_EQ(r->exitCode, 0) << r->err;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        // Matches the control's --info line ending in "(count N)". The leading newline ties the
        // match to the line's start.
        const auto line = [&](int count) {
            return std::regex(std::string("\n") + c.name + " +[^\n]* \\(count " +
                              std::to_string(count) + "\\)\n");
        };
        EXPECT_TRUE(std::regex_search(low.out, line(c.lowCount))) << low.out;
        EXPECT_TRUE(std::regex_search(high.out, line(c.highCount))) << high.out;
        // A value just past the high limit truncates to the same end count as the limit itself.
        EXPECT_TRUE(std::regex_search(lastIn.out, line(c.highCount))) << lastIn.out;
    }
}

TEST_F(ZtvgrabTest, HelpListsEveryOption) {
    const Result r = Run("--help", nullptr);
    EXPECT_EQ(r.exitCode, 0);
    // "Exit status" checks that the help also has its section on exit codes.
    for (const char *option :
         {"--board",    "--camera",     "--video",    "--format",     "--window",   "--resolution",
          "--fields",   "--brightness", "--contrast", "--saturation", "--hue",      "--level",
          "--frames",   "--continuous", "--output",   "--raw",        "--sheet",    "--info",
          "--duration", "--buffers",    "--timeout",  "--y4m",        "--metadata", "--json",
          "--list",     "--version",    "Exit status"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(ZtvgrabTest, VersionNeedsNoBoardAndListShowsEveryFreeBoard) {
    // A null board runs the tool with no launcher and no device at all.
    const Result version = Run("--version", nullptr);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("ztvgrab [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    const Result list = Run("--list", "--boards 3");
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // Three virtual boards are listed in order, with standards ntsc, pal and ntsc.
    EXPECT_TRUE(std::regex_match(
        list.out, std::regex("board 0: serial [0-9]+ \\(0x[0-9a-f]{8}\\), revision [0-9]+, model "
                             "[0-9]+, ntsc\n"
                             "board 1: .*, pal\nboard 2: .*, ntsc\n")))
        << list.out;
}

// A board held by another program is listed as in use, and asking for it
// says so, apart from a board the driver does not have.
TEST_F(ZtvgrabTest, ListAndBoardTellABoardInUseFromAnAbsentOne) {
    // The boards belong to the whole machine: a lock folder of this test's
    // own keeps other programs' boards out.
    struct Locks {
        // mkdtemp fills in the template in place, so it needs a writable array.
        char folder[32] = "/tmp/ztvgrab-locks-XXXXXX";
        const bool had = getenv("ZTV_VIRTUAL_LOCKS") != nullptr;
        // Taken at construction so the destructor can restore the variable exactly or remove it.
        const std::string saved = had ? getenv("ZTV_VIRTUAL_LOCKS") : "";
        // The destructor also runs when an ASSERT ends the test early, so the environment and the
        // lock folder are always restored.
        ~Locks() {
            if (had)
                setenv("ZTV_VIRTUAL_LOCKS", saved.c_str(), 1);
            else
                unsetenv("ZTV_VIRTUAL_LOCKS");
            EXPECT_EQ(system((std::string("rm -rf '") + folder + "'").c_str()), 0);
        }
    } locks;
    ASSERT_NE(mkdtemp(locks.folder), nullptr);
    // Set before forking, so the holder and every Run inherit it through the shell.
    ASSERT_EQ(setenv("ZTV_VIRTUAL_LOCKS", locks.folder, 1), 0);
    const std::string fifo = dir_ + "/hold.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open with no writer yet. Opening it first means the holder
    // finds a reader, and it stays open while the holder runs.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The holder captures from board 0 in real time into the FIFO until it
    // is killed; once the FIFO is full it waits there, still holding it.
    const std::string hold = std::string("exec ") + ZTV_LAUNCHER + " --boards 3 -- " + ZTVGRAB +
                             " --board 0 --frames 0 --raw --output '" + fifo + "'";
    // exec in the command replaces the shell, so this pid is the holder itself and SIGKILL reaches
    // it.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        execl("/bin/sh", "sh", "-c", hold.c_str(), static_cast<char *>(nullptr));
        // Used only if execl fails: _exit leaves the child without running the test's exit
        // handlers.
        _exit(127);
    }
    // Its first bytes show that it holds the board.
    bool holding = false;
    int status = 0;
    const time_t deadline = time(nullptr) + 30;
    // Polls in 100 ms steps for up to 30 s and stops early if the holder exits. One byte read
    // shows that it is capturing from board 0.
    while (!holding && time(nullptr) < deadline && waitpid(holder, &status, WNOHANG) == 0) {
        pollfd p = {reader, POLLIN, 0};
        char byte;
        holding = poll(&p, 1, 100) > 0 && read(reader, &byte, 1) == 1;
    }
    // The three runs happen while the holder still holds board 0.
    const Result busy = Run("--list", "--boards 3");
    const Result held = Run("--board 0 --info", "--boards 3");
    const Result absent = Run("--board 3 --info", "--boards 3");
    kill(holder, SIGKILL);
    // The holder is reaped before the freed listing, so board 0 is asked for only after its holder
    // is gone.
    waitpid(holder, &status, 0);
    close(reader);
    const Result freed = Run("--list", "--boards 3");

    // The checks come after the cleanup, so a failed ASSERT cannot leave the holder running.
    ASSERT_TRUE(holding) << "the holder never wrote a frame";
    EXPECT_EQ(busy.exitCode, 0) << busy.err;
    EXPECT_TRUE(std::regex_match(busy.out, std::regex("board 0: in use\n"
                                                      "board 1: serial [0-9]+ .*, pal\n"
                                                      "board 2: serial [0-9]+ .*, ntsc\n")))
        << busy.out;
    EXPECT_EQ(held.exitCode, 5);
    EXPECT_EQ(held.err, "ztvgrab: --board 0: board 0 is in use by another program\n");
    EXPECT_EQ(absent.exitCode, 5);
    EXPECT_EQ(absent.err, "ztvgrab: --board 3: board 3 is not there (the driver has 3 boards)\n");
    // Once the holder is gone, board 0 is listed with its serial again.
    EXPECT_TRUE(std::regex_search(freed.out, std::regex("^board 0: serial [0-9]+ .*, ntsc\n")))
        << freed.out;
}

} // namespace
