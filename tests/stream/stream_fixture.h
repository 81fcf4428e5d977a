// What the stream tests share: a grabber on the virtual board, the pictures
// it must deliver, and the frame number stamped into its moving scene.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "render.h"
#include "ztv2_stream.h"
#include "gtest/gtest.h"

namespace streamtest {

// A grabber on one board, put back to the board's defaults when done
// (`restore`: the setters wait for the board without a deadline, so a child
// on a board that never finishes a request leaves it as it is).
class Board {
  public:
    explicit Board(int16_t board, bool restore = true);
    ~Board();
    GrabberRecord *grabber() const { return grabber_; }

  private:
    GrabberRecord *grabber_ = nullptr;
    bool restore_;
};

// The picture the board delivers now for its camera (colour bars on camera
// 0), as read back from the board.
ztv::render::Picture CurrentPicture(GrabberRecord *g, ztv::render::Scene scene);

// Compares a delivered frame, line by line, with the rendering of the
// picture; an empty string when they agree, else where they differ first.
std::string CompareWithPicture(const ZtvStreamFrame &frame, const ztv::render::Picture &picture);

// The frame number stamped into a moving-scene frame (GRAY8 or the Y plane).
uint32_t Stamp(const ZtvStreamFrame &frame);

// Opens a stream of `config`; fails the test when it does not open.
ZtvStream *OpenStream(GrabberRecord *g, const ZtvStreamConfig &config);

// A configuration with a short deadline.
ZtvStreamConfig Config(uint16_t pixelType, uint16_t buffers = 4, uint32_t flags = 0);

// Milliseconds of the steady clock since some fixed point.
double NowMs();

// The test program's own path and the launcher's, for the cases that need
// a board of their own.
std::string SelfPath();

} // namespace streamtest
