// The capture tool's tests: a scratch folder, runs of the tool on the virtual
// board in stepped time, and readers of what it wrote.
#pragma once

#include <dirent.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render.h"
#include "gtest/gtest.h"

namespace ztvgrab_test {

struct Result {
    int exitCode = -1;
    std::string out, err;
};

struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> bytes;
    const uint8_t *At(int x, int y) const {
        return bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
};

inline std::string ReadText(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The eight bars, sampled at the middle of each bar, as R, G, B.
constexpr uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

class ZtvgrabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/ztvgrab-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // The command line of the tool under the virtual board in stepped time
    // with `board` options, or alone when `board` is null.
    static std::string Command(const std::string &args, const char *board = "") {
        std::string command;
        if (board != nullptr)
            command += std::string(ZTV_LAUNCHER) + " --time stepped " + board + " -- ";
        return command + ZTVGRAB + " " + args;
    }

    // Runs the tool in the scratch folder; `pipe` is put after its standard
    // output (" | ffmpeg ..."), whose output then goes to .out.
    Result Run(const std::string &args, const char *board = "", const std::string &pipe = "") {
        std::string command = "cd '" + dir_ + "' && " + Command(args, board);
        if (pipe.empty())
            command += " >.out 2>.err";
        else
            command += " 2>.err " + pipe + " >.out";
        const int status = system(command.c_str());
        Result r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadText(dir_ + "/.out");
        // Where 32-bit programs run under a user-mode emulator, the host's
        // loader warns that it cannot preload the 32-bit board into the
        // emulator itself; the program inside gets it all the same.
        r.err = std::regex_replace(ReadText(dir_ + "/.err"),
                                   std::regex("ERROR: ld\\.so: object [^\\n]* ignored\\.\\n"), "");
        unlink((dir_ + "/.out").c_str());
        unlink((dir_ + "/.err").c_str());
        return r;
    }

    // Files in the scratch folder and its sub-folders, relative names; the
    // tool's temporaries are hidden names and are listed too.
    std::set<std::string> Files(const std::string &sub = "") const {
        std::set<std::string> names;
        DIR *d = opendir((dir_ + "/" + sub).c_str());
        if (d == nullptr) return names;
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string relative = sub.empty() ? name : sub + "/" + name;
            struct stat st;
            if (lstat((dir_ + "/" + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                for (const std::string &inner : Files(relative))
                    names.insert(inner);
            } else {
                names.insert(relative);
            }
        }
        closedir(d);
        return names;
    }

    void RemoveFiles(const char *glob) {
        const std::string command = "rm -f '" + dir_ + "'/" + glob;
        ASSERT_EQ(system(command.c_str()), 0);
    }

    Picture Decode(const std::string &name) const {
        Picture p;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        const std::string path = dir_ + "/" + name;
        if (!png_image_begin_read_from_file(&image, path.c_str())) {
            ADD_FAILURE() << name << ": " << image.message;
            return p;
        }
        p.channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
        image.format = p.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
        p.width = int(image.width);
        p.height = int(image.height);
        p.bytes.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, p.bytes.data(), 0, nullptr)) {
            ADD_FAILURE() << name << ": " << image.message;
            p = Picture{};
        }
        return p;
    }

    // The frame number in the stamp of the moving pattern, read from the
    // picture's grey or green (the stamp's cells are black or white).
    static uint32_t Stamp(const Picture &p, int x0 = 0, int y0 = 0, int width = -1,
                          int height = -1) {
        if (width < 0) width = p.width, height = p.height;
        std::vector<uint8_t> luma(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                luma[size_t(y) * size_t(width) + size_t(x)] =
                    p.At(x0 + x, y0 + y)[p.channels == 3 ? 1 : 0];
        uint32_t frame = 0;
        int32_t field = 0;
        EXPECT_TRUE(
            ztv::render::DecodeStamp(luma.data(), size_t(width), width, height, &frame, &field));
        return frame;
    }

    std::string dir_;
};

} // namespace ztvgrab_test
