// The kinds of operation the soak test's workers issue, each checked against
// what the board must answer.
#include <stdio.h>

#include "soak.h"

namespace soak {

// Grabs into the worker's own frame: 80 times in 100 by Grab, otherwise by SwitchGrab, which takes
// the frame's address as two 32-bit halves (low first), a camera from 0 to 3 and a settle value
// from 0 to 2.
void Grabs(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    // With no frame, nothing is issued or counted.
    if (w.frame == nullptr) return;
    // Each queued call below can add a NoWait request to the pending list, which holds at most
    // kMaxPending, so MakeRoom runs before it.
    MakeRoom(w);
    // The same flags go to the call and to Queued, which decides from them whether the request
    // must already have finished or joins the pending ones.
    const uint16_t flags = Flags(w);
    ++w.grabs;
    if (Chance(w.random, 80)) {
        Queued(w, "Grab", Grab(g, w.frame, flags), flags);
        return;
    }
    // Widened to 64 bits first, so on 32-bit builds the high half is 0.
    const uint64_t address = uint64_t(uintptr_t(w.frame));
    const int32_t camera = Pick(w.random, 0, 3), settle = Pick(w.random, 0, 2);
    Queued(w, "SwitchGrab",
           SwitchGrab(g, camera, int32_t(uint32_t(address)), int32_t(uint32_t(address >> 32)),
                      settle, flags),
           flags);
}

void QueuedSetters(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    MakeRoom(w);
    const uint16_t flags = Flags(w);
    // Nine choices; the default, the ninth, is the event waits.
    switch (Pick(w.random, 0, 8)) {
    case 0:
        // Brightness runs from -0.40 to 0.40 in hundredths, contrast from 0.50 to 2.00, hue is a
        // whole number from -80 to 80, and saturation runs from 0 to 1.90.
        Queued(w, "SetBrightness", SetBrightness(g, float(Pick(w.random, -40, 40)) / 100.0f, flags),
               flags);
        break;
    case 1:
        Queued(w, "SetContrast", SetContrast(g, float(Pick(w.random, 50, 200)) / 100.0f, flags),
               flags);
        break;
    case 2:
        Queued(w, "SetHue", SetHue(g, float(Pick(w.random, -80, 80)), flags), flags);
        break;
    case 3:
        Queued(w, "SetSaturation", SetSaturation(g, float(Pick(w.random, 0, 190)) / 100.0f, flags),
               flags);
        break;
    case 4:
        // Camera 0 to 3, the range Getters accepts back from GetCamera.
        Queued(w, "SetCamera", SetCamera(g, int16_t(Pick(w.random, 0, 3)), flags), flags);
        break;
    case 5:
        Queued(w, "SwitchCamera", SwitchCamera(g, flags), flags);
        break;
    case 6:
        Queued(w, "Wait", Wait(g, flags), flags);
        break;
    default: {
        // The mask is never zero; levels may be any value from 0 to 255 and the timeout from 1 to
        // 3.
        const int32_t mask = Pick(w.random, 1, 255), levels = Pick(w.random, 0, 255);
        const int32_t timeout = Pick(w.random, 1, 3);
        const bool any = Chance(w.random, 50);
        Queued(w, any ? "WaitAnyEvent" : "WaitAllEvents",
               any ? WaitAnyEvent(g, mask, levels, timeout, flags)
                   : WaitAllEvents(g, mask, levels, timeout, flags),
               flags, kEventEnded);
        break;
    }
    }
}

// Setters that first wait for the board's queue to empty, and the geometry
// setters that first stop a continuous capture: each answers what is now in
// effect, which is what was asked for, as every value here is valid.
void WaitingSetters(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    // Ten choices: 0 sets the video level, and the default, 9, sets the field count.
    const int choice = Pick(w.random, 0, 9);
    int16_t value = 0, answer = 0;
    switch (choice) {
    case 0: {
        const float level = float(Pick(w.random, 10, 240)) / 100.0f;
        // The level is answered as a float, and 0 means refused; since 0.10 to 2.40 never asks for
        // 0, the check holds, and the early return skips the int16_t comparison.
        if (SetVideoLevel(g, level) == 0.0f) Fail(w, "SetVideoLevel(%g) refused", double(level));
        return;
    }
    case 1:
        // Assigned inside the argument, so value is exactly what was asked and what the answer
        // must equal.
        answer = SetLumaControl(g, value = int16_t(Pick(w.random, 0, 3)));
        break;
    case 2:
        answer = SetChromaControl(g, value = int16_t(Pick(w.random, 0, 3)));
        break;
    case 3:
        // These ranges are the ones Getters accepts back: resolution 96–160 by 72–120, and a
        // window of 16–64 by 12–48 placed at 0–32, 0–24.
        answer = SetXResolution(g, value = int16_t(Pick(w.random, 96, 160)));
        break;
    case 4:
        answer = SetYResolution(g, value = int16_t(Pick(w.random, 72, 120)));
        break;
    case 5:
        answer = SetWidth(g, value = int16_t(Pick(w.random, 16, 64)));
        break;
    case 6:
        answer = SetHeight(g, value = int16_t(Pick(w.random, 12, 48)));
        break;
    case 7:
        answer = SetLeft(g, value = int16_t(Pick(w.random, 0, 32)));
        break;
    case 8:
        answer = SetTop(g, value = int16_t(Pick(w.random, 0, 24)));
        break;
    default:
        answer = SetFieldCount(g, value = int16_t(Pick(w.random, 1, 2)));
        break;
    }
    // choice is printed, not the setter's name.
    if (answer != value) Fail(w, "waiting setter %d(%d) answered %d", choice, value, answer);
}

void Getters(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    const int b = w.board->index;
    // Drawn on every call, even when the chosen case ignores it.
    const int16_t selector = int16_t(Pick(w.random, 0, 3));
    switch (Pick(w.random, 0, 13)) {
    case 0:
        // Board b's serial is 500000 + 101 × b, so 500000 or 500101; a handle that reads the other
        // board fails.
        if (ReadSerial(g) != int32_t(500000 + 101 * b)) Fail(w, "serial of another board");
        break;
    case 1:
        // The message takes a second reading.
        if (VideoType(g) != w.board->standard) Fail(w, "VideoType %d", VideoType(g));
        break;
    case 2: {
        const int16_t x = GetXResolution(g), y = GetYResolution(g);
        if (x < 96 || x > 160 || y < 72 || y > 120) Fail(w, "resolution %dx%d", x, y);
        break;
    }
    case 3: {
        const int16_t width = GetWidth(g), height = GetHeight(g);
        // kMaxWindowWidth and kMaxWindowHeight are 64 and 48, the top of WaitingSetters' ranges.
        if (width < 16 || width > kMaxWindowWidth || height < 12 || height > kMaxWindowHeight)
            Fail(w, "window %dx%d", width, height);
        break;
    }
    case 4: {
        const int16_t left = GetLeft(g), top = GetTop(g);
        if (left < 0 || left > 32 || top < 0 || top > 24) Fail(w, "window at %d,%d", left, top);
        break;
    }
    case 5: {
        const int16_t camera = GetCamera(g);
        if (camera < 0 || camera > 3) Fail(w, "camera %d", camera);
        (void)GetSwitch(g);
        (void)GetVideoDetect(g);
        break;
    }
    case 6: {
        const int32_t fields = GetFieldCount(g);
        // Only the values SetFieldCount is given.
        if (fields != 1 && fields != 2) Fail(w, "field count %d", fields);
        break;
    }
    // These answers are not checked; the calls still run against the handle the other thread
    // shares.
    case 7:
        (void)GetContrast(g);
        (void)GetBrightness(g);
        (void)GetHue(g);
        (void)GetSaturation(g);
        (void)GetVideoLevel(g);
        (void)GetLumaControl(g);
        (void)GetChromaControl(g);
        break;
    case 8:
        (void)ReadRevision(g);
        (void)ReadProtection(g);
        (void)GetModelNumber(g);
        break;
    case 9:
        (void)GetIOType(g, int16_t(Pick(w.random, 0, 7)));
        (void)ReadIO(g);
        (void)GetHoldoffMask(g);
        break;
    case 10:
        (void)GetHoldoffStart(g, selector);
        (void)GetHoldoffWidth(g, selector);
        (void)GetDecisionPoint(g, selector);
        (void)GetDebounce(g, selector);
        break;
    case 11:
        (void)GetStrobePeriod(g, selector);
        (void)GetDoubleStrobe(g, selector);
        break;
    case 12:
        // Bits collect across the run; main checks them at the end for the error bits that must
        // never appear.
        w.errorBits |= uint32_t(CheckError(g));
        break;
    default: {
        // Through the table, as a program that opened the library calls.
        InterfaceTable table;
        // OpenLibrary answers the number of boards; a mismatch breaks out without calling
        // CloseLibrary.
        if (OpenLibrary(&table, int16_t(sizeof table)) != kBoards) {
            Fail(w, "OpenLibrary does not report %d boards", kBoards);
            break;
        }
        // The table's entry is called with the same handle as the direct calls.
        const int16_t width = table.GetWidth(g);
        if (width < 16 || width > kMaxWindowWidth) Fail(w, "table GetWidth %d", width);
        // Closed only after a successful open.
        CloseLibrary(0);
        break;
    }
    }
}

void InputsAndStrobes(Worker &w) {
    GrabberRecord *g = w.board->grabber;
    const int16_t selector = int16_t(Pick(w.random, 0, 3));
    const int16_t value = int16_t(Pick(w.random, 0, 100));
    // Eleven choices; the default fires a strobe.
    const int choice = Pick(w.random, 0, 10);
    bool ok = true;
    switch (choice) {
    case 0: {
        const int16_t type = int16_t(Pick(w.random, 0, 3));
        // A line from 0 to 7 and a type from 0 to 3; the answer must echo the type.
        ok = SetIOType(g, int16_t(Pick(w.random, 0, 7)), type) == type;
        break;
    }
    case 1:
        // The only call here whose answer is not checked.
        WriteImmediateIO(g, Pick(w.random, 0, 255), Pick(w.random, 0, 255));
        break;
    case 2:
        ok = SetHoldoffStart(g, selector, value) == value;
        break;
    case 3:
        ok = SetHoldoffWidth(g, selector, value) == value;
        break;
    case 4:
        ok = SetDecisionPoint(g, selector, value) == value;
        break;
    case 5:
        ok = SetDebounce(g, selector, value) == value;
        break;
    case 6:
        // Any mask from 0 to 255 must answer non-zero.
        ok = SetHoldoffMask(g, uint32_t(Pick(w.random, 0, 255))) != 0;
        break;
    case 7:
        // A period from 0.001 to 1 must answer positive, while a double strobe from 0 to 1 may
        // answer 0; if the period is refused, the double strobe is not called.
        ok = SetStrobePeriod(g, selector, float(Pick(w.random, 1, 1000)) / 1000.0f) > 0.0f &&
             SetDoubleStrobe(g, selector, float(Pick(w.random, 0, 1000)) / 1000.0f) >= 0.0f;
        break;
    case 8:
        // The strobe calls answer 1 when they accept.
        ok = TriggerStrobe(g, selector, Pick(w.random, 0, 255)) == 1;
        break;
    case 9:
        ok = SyncStrobe(g, selector, int16_t(Pick(w.random, 1, 3)), 0) == 1;
        break;
    default:
        ok = FireStrobe(g, Pick(w.random, 1, 15)) == 1;
        break;
    }
    if (!ok) Fail(w, "I/O or strobe call %d refused", choice);
}

// Done by one thread of the board while the other waits between the
// barriers, with no request of either thread pending.
void Exclusive(Worker &w) {
    Board &board = *w.board;
    // In one phase in five the handle is replaced; the other thread reads board.grabber again only
    // after the second barrier, so it carries on with the new handle.
    if (Chance(w.random, 20)) {
        // A new handle on the same board, which starts from its defaults.
        FreeFG(board.grabber);
        board.grabber = AllocateFG(int16_t(board.index));
        if (board.grabber == nullptr) {
            Fail(w, "AllocateFG(%d) after FreeFG refused", board.index);
            return;
        }
        // A new handle starts from its defaults, so the geometry and the board's format are set
        // again.
        BaseGeometry(w);
        if (ZTSetPixelFormat(board.grabber, board.format) != 1)
            Fail(w, "format refused on a new handle");
    }
    GrabberRecord *g = board.grabber;
    if (Chance(w.random, 30)) {
        // Back to the defaults: the format the frames are in comes back too.
        if (Reset(g) == 0) Fail(w, "Reset failed");
        BaseGeometry(w);
        if (ZTSetPixelFormat(g, board.format) != 1) Fail(w, "format refused after Reset");
    }
    if (Chance(w.random, 30)) {
        // Forces the other standard, then goes back to detection, which must give the board's own
        // standard again; BaseGeometry then sets the resolution and window that every frame fits.
        const int16_t other = board.standard == ZTV_VIDEO_NTSC ? ZTV_DETECT_PAL : ZTV_DETECT_NTSC;
        if (SetVideoDetect(g, other) != other || VideoType(g) != other)
            Fail(w, "the standard did not follow SetVideoDetect(%d)", other);
        if (SetVideoDetect(g, ZTV_DETECT_AUTO) != ZTV_DETECT_AUTO || VideoType(g) != board.standard)
            Fail(w, "the standard did not come back");
        BaseGeometry(w);
    }
    if (Chance(w.random, 40) && w.frame != nullptr) {
        // Both NoWait requests are queued before KillQueue, so each may end finished or discarded;
        // kMayDiscard accepts 1 or -2.
        const RequestHandle grab = Grab(g, w.frame, ZTV_NOWAIT);
        const RequestHandle setter = SetBrightness(g, 0.1f, ZTV_NOWAIT);
        if (KillQueue(g) == 0) Fail(w, "KillQueue failed");
        Queued(w, "Grab before KillQueue", grab, 0, kMayDiscard);
        Queued(w, "SetBrightness before KillQueue", setter, 0, kMayDiscard);
    }
    if (Chance(w.random, 40) && w.frame != nullptr) {
        // A continuous capture over 1 to 4 vertical blanks, stopped by a call with a null frame.
        Queued(w, "GrabContinuous", GrabContinuous(g, w.frame, 1, 0), 0);
        for (int i = Pick(w.random, 1, 4); i > 0; --i)
            WaitVB(g);
        Queued(w, "GrabContinuous stop", GrabContinuous(g, nullptr, 0, 0), 0);
    }
    const int format = Pick(w.random, 0, 6);
    // One of the first seven formats in the protocol's table.
    if (ZTSetPixelFormat(g, kPixelTypes[format]) != 1)
        Fail(w, "ZTSetPixelFormat(%s) refused", kPixelNames[format]);
    // After the second barrier, each worker whose frame is in another format makes a new one (see
    // Run).
    board.format = kPixelTypes[format];
}

} // namespace soak
