// What the tests of the virtual board through the library share: frames
// from the library, a board reset to its defaults, and the pictures the
// board should deliver, rendered independently.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "render.h"
#include "ztv2_nt.h"

namespace {

using ztv::render::Picture;

// A frame from the library, freed at the end of the scope.
struct Frame {
    FrameRecord *record;
    Frame(int w, int h, uint16_t type) : record(AllocateBuffer(int16_t(w), int16_t(h), type)) {}
    ~Frame() { FreeFrame(record); }
    uint8_t *Bytes() const { return static_cast<uint8_t *>(record->pixels); }
    FrameRecord *Plane(int p) const {
        FrameRecord *r = static_cast<FrameRecord *>(record->data);
        for (int i = 0; i < p; ++i)
            r = r->next;
        return r;
    }
};

// Board n, reset to its defaults, released at the end of the scope.
struct BoardFixture : ::testing::Test {
    GrabberRecord *grabber = nullptr;
    ztv::render::Scratch scratch; // for Expected
    void Take(int board) {
        grabber = AllocateFG(int16_t(board));
        ASSERT_NE(grabber, nullptr);
        ASSERT_NE(Reset(grabber), 0);
    }
    void SetUp() override { Take(0); }
    void TearDown() override {
        if (grabber) FreeFG(grabber);
    }
    // Renders what the board should have delivered into plain memory.
    std::vector<uint8_t> Expected(const Picture &p, uint16_t type, int plane = 0) {
        const int planes = ztv::render::PlaneCount(type);
        const int32_t lines = ztv::render::DeliveredLines(p);
        std::vector<uint8_t> memory[3];
        ztv::render::Plane out[3];
        for (int i = 0; i < planes; ++i) {
            const size_t stride = ztv::render::LineBytes(type, p.width, i);
            memory[i].assign(stride * size_t(lines), 0);
            out[i] = {memory[i].data(), stride};
        }
        EXPECT_TRUE(ztv::render::Render(p, type, out, planes, &scratch));
        return memory[plane];
    }
    uint32_t Stamp(const Frame &f, int32_t *field = nullptr) {
        uint32_t number = 0;
        int32_t parity = -1;
        EXPECT_TRUE(ztv::render::DecodeStamp(f.Bytes(), size_t(f.record->width), f.record->width,
                                             f.record->height, &number, &parity));
        if (field) *field = parity;
        return number;
    }
};

inline Picture FullPicture(int scene, int w = 640, int h = 480) {
    Picture p;
    p.scene = ztv::render::Scene(scene);
    p.pictureWidth = p.width = w;
    p.pictureHeight = p.height = h;
    return p;
}

} // namespace
