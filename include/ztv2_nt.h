/** @file ztv2_nt.h
 * Public interface of the ztv2_nt frame-grabber library.
 *
 * Plain C, usable from C and C++. Every operation sends one or more command
 * blocks to the board's driver; the records below are shared with the driver,
 * which reads them in the caller's memory, so their layouts are fixed.
 *
 * Two layouts exist, chosen by the address width of the build:
 *   narrow (4-byte addresses: 32-bit Windows and 32-bit Linux)
 *   wide   (8-byte addresses: 64-bit Linux)
 */
#ifndef ZTV2_NT_H
#define ZTV2_NT_H

#include <stddef.h>
#include <stdint.h>

/** Calling convention of every operation: __stdcall in the Windows DLL, the
 *  platform's default elsewhere. */
#ifdef _WIN32
#define ZTV_CALL __stdcall
#else
#define ZTV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Inside the ELF library build the operations are its exported symbols;
 * everything else stays hidden. */
#if defined(ZTV2_NT_BUILD) && defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility push(default)
#define ZTV2_NT_VISIBILITY_PUSHED
#endif

/** @name Pixel type codes
 * Pixel type codes accepted by AllocateBuffer and ZTSetPixelFormat. The low
 * byte is the number of bits per pixel. Lines follow one another without
 * padding: a line of a single-plane frame is width x bytes per pixel long.
 * Multi-byte pixels are stored low byte first.
 *   GRAY8    one byte of luma Y per pixel, 0 black to 255 white.
 *   RGB565   16 bits: blue in bits 0-4, green in bits 5-10, red in bits 11-15.
 *   RGB24    three bytes per pixel: blue, green, red.
 *   RGB555   16 bits: blue in bits 0-4, green in bits 5-9, red in bits 10-14,
 *            bit 15 zero.
 *   RGB32    four bytes per pixel: blue, green, red, then a byte of zero.
 *   YUV422   two pixels in four bytes: Y0, U, Y1, V (U and V shared by the
 *            pair; an odd last pixel still takes two bytes, Y then U).
 *   YUV422P  a container of three GRAY8 planes: Y (width x height), then U and
 *            V ((width + 1) / 2 x height each).
 * Y, U and V are full-range 8-bit values with U and V centred on 128, related
 * to R, G and B by the BT.601 matrix. @{ */
#define ZTV_PIXEL_GRAY8 0x0008   /**< 8-bit luma */
#define ZTV_PIXEL_RGB565 0x0210  /**< 16-bit RGB 5-6-5 */
#define ZTV_PIXEL_RGB24 0x0218   /**< 24-bit B, G, R */
#define ZTV_PIXEL_RGB555 0x060F  /**< 15-bit RGB 5-5-5 in 16 bits */
#define ZTV_PIXEL_RGB32 0x0620   /**< 32-bit B, G, R, X */
#define ZTV_PIXEL_YUV422 0x0810  /**< packed 4:2:2, Y0 U Y1 V */
#define ZTV_PIXEL_YUV422P 0x1810 /**< three planes Y, U, V, 4:2:2 */
/** @} */

/** @name Video standards
 * Video standards, as VideoType reports the one the board runs and
 * GetVideoDetect the one it finds on the selected camera input (none when
 * no camera is connected). @{ */
#define ZTV_VIDEO_NONE 0 /**< no signal */
#define ZTV_VIDEO_NTSC 1 /**< 59.94 fields/s, 640 x 480 square-pixel picture */
#define ZTV_VIDEO_PAL 2  /**< 50 fields/s, 768 x 576 square-pixel picture */
/** @} */

/** @name Video detection modes
 * SetVideoDetect modes: follow the standard found on the input, or run one
 * standard whatever the input carries. @{ */
#define ZTV_DETECT_AUTO 0 /**< the standard found on the input */
#define ZTV_DETECT_NTSC 1 /**< NTSC whatever the input carries */
#define ZTV_DETECT_PAL 2  /**< PAL whatever the input carries */
/** @} */

/** @name Error bits
 * Bits of CheckError: what went wrong since the last CheckError or Reset.
 * ztv2_protocol.h adds the board's own failures (ZTV_ERROR_BOARD). @{ */
#define ZTV_ERROR_NO_SIGNAL 0x0001    /**< a capture found no video on its input */
#define ZTV_ERROR_FORMAT 0x0002       /**< a frame's pixel type is not the board's format */
#define ZTV_ERROR_FRAME_SIZE 0x0004   /**< a frame is smaller than the capture window */
#define ZTV_ERROR_BAD_RECORD 0x0008   /**< a grabber or frame record unreadable or invalid */
#define ZTV_ERROR_BAD_ARGUMENT 0x0010 /**< a selector, camera or value out of range */
#define ZTV_ERROR_DROPPED 0x0020      /**< a field was lost */
#define ZTV_ERROR_BAD_ADDRESS 0x0040  /**< pixel memory that could not be written */
/** @} */

/** Bit 3 of the flags word of a queued operation: return at once instead of
 *  waiting for the request to finish. The whole flags word goes to the
 *  driver. */
#define ZTV_NOWAIT 0x0008

/** A request the driver has queued; 0 means the driver refused. Poll it with
 *  IsFinished or wait for it with WaitFinished. */
typedef uint32_t RequestHandle;

struct InterfaceTable;

/** Grabber handle: the address of one of these, made by AllocateFG and
 *  released by FreeFG. The driver reads it in the caller's memory. */
typedef struct GrabberRecord {
    const struct InterfaceTable *table; /**< the library's own table */
    int32_t boardToken;                 /**< the driver's token, never 0 */
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint32_t zero; /**< always 0 in the wide layout */
#endif
} GrabberRecord;

/** A frame record; see struct FrameRecord. */
typedef struct FrameRecord FrameRecord;
/** The release routine a frame record carries; FreeFrame calls it. */
typedef void(ZTV_CALL *FrameReleaseRoutine)(FrameRecord *frame);

/** Frame handle: the address of one of these, made by AllocateBuffer and
 *  released by FreeFrame. The driver reads it in the caller's memory when a
 *  capture is delivered and writes the pixels it names. */
struct FrameRecord {
    FrameRecord *next;           /**< next record of a three-plane chain, else null */
    int16_t width;               /**< pixels per line */
    int16_t height;              /**< lines */
    uint16_t pixelType;          /**< a ZTV_PIXEL_ code */
    uint8_t planeCount;          /**< 1 single plane, 3 container */
    uint8_t bufferKind;          /**< 2 single plane, 0 container */
    void *data;                  /**< pixel memory; a container's first plane record */
    void *pixels;                /**< pixel memory (single plane) */
    FrameReleaseRoutine release; /**< called by FreeFrame; null for none */
};

/* Opening */
/** Checks the driver and copies the interface table. Sends DriverVersion,
 * which must answer 640 (otherwise shows "ZTV Driver: inconsistent version
 * number." and returns 0), then DriverStatus. @p destination receives the
 * first @p size bytes of the table (at most its size; 0 copies nothing;
 * sizes below two slots are refused). Returns the driver's status (the
 * number of boards on the virtual board), or 0 when the driver is missing,
 * of another version or not usable. Does not wait. */
int16_t ZTV_CALL OpenLibrary(void *destination, int16_t size);
/** Does nothing; kept for applications that pair it with OpenLibrary. The
 * argument is ignored. */
void ZTV_CALL CloseLibrary(int32_t ignored);

/* Grabber handles */
/** Claims board @p board (0, 1, ...) from the driver and returns a new
 * grabber handle, or null when the driver refuses (no such board, or
 * another process holds it) or memory runs out. */
GrabberRecord *ZTV_CALL AllocateFG(int16_t board);
/** Releases the board of @p grabber and frees the handle. A release the
 * driver refuses keeps the handle usable. */
void ZTV_CALL FreeFG(GrabberRecord *grabber);

/* Board information and digital I/O */
/** The board's hardware revision; 0 when the transfer fails. */
int16_t ZTV_CALL ReadRevision(GrabberRecord *grabber);
/** Resets the board: the driver discards every pending request and restores
 * its defaults. Returns nonzero when the driver did it, 0 when the transfer
 * failed. */
int32_t ZTV_CALL Reset(GrabberRecord *grabber);
/** The ZTV_ERROR_ bits gathered since the last CheckError or Reset; the
 * driver clears them. 0 when all was well or the transfer failed. */
int32_t ZTV_CALL CheckError(GrabberRecord *grabber);
/** The board's protection word; 0 when the transfer fails. */
int16_t ZTV_CALL ReadProtection(GrabberRecord *grabber);
/** The board's serial number; 0 when the transfer fails. */
int32_t ZTV_CALL ReadSerial(GrabberRecord *grabber);
/** The type of I/O line @p selector; -1 or 0 when refused. */
int16_t ZTV_CALL GetIOType(GrabberRecord *grabber, int16_t selector);
/** Sets the type of I/O line @p selector to @p value, after waiting until the
 * board has finished every queued request (WaitFinished on request 0).
 * Returns the driver's answer: the type set, or -1 or 0 when refused. */
int16_t ZTV_CALL SetIOType(GrabberRecord *grabber, int16_t selector, int16_t value);
/** The levels of the digital inputs, one bit a line; 0 when the transfer fails. */
int32_t ZTV_CALL ReadIO(GrabberRecord *grabber);
/** Sets the digital outputs at once: the driver's meaning of @p first and
 * @p second (on the virtual board a mask and the levels). Returns the
 * driver's answer; 0 when the transfer fails. */
int16_t ZTV_CALL WriteImmediateIO(GrabberRecord *grabber, int32_t first, int32_t second);
/** The board's model number; 0 when the transfer fails. */
int16_t ZTV_CALL GetModelNumber(GrabberRecord *grabber);

/* Acquisition and waiting */
/** Queues one capture into @p frame and, unless @p flags has ZTV_NOWAIT,
 * waits until the driver reports it finished. Returns the request, or 0
 * when the driver refused (see CheckError). The frame is written only when
 * IsFinished answers the request positively. */
RequestHandle ZTV_CALL Grab(GrabberRecord *grabber, FrameRecord *frame, uint16_t flags);
/** Queues a request that finishes at the next vertical blank and, unless
 * @p flags has ZTV_NOWAIT, waits for it. Returns the request, 0 when refused. */
RequestHandle ZTV_CALL Wait(GrabberRecord *grabber, uint16_t flags);
/** Returns after the board's next vertical blank; the pause between polls of
 * a wait. Nonzero normally; 0 when the transfer fails. */
int16_t ZTV_CALL WaitVB(GrabberRecord *grabber);
/** Waits until the driver reports @p request finished: polls IsFinished and
 * pauses in WaitVB between polls, with no time limit of its own. Request 0
 * waits until the board's queue is empty. Returns the driver's nonzero
 * answer, or 0 as soon as a transfer fails. */
int16_t ZTV_CALL WaitFinished(GrabberRecord *grabber, RequestHandle request);
/** Asks once whether @p request has finished: 0 while it is pending, nonzero
 * once it has ended (the ZTV_FINISHED_ answers of ztv2_protocol.h: 1 done,
 * negative when it was discarded, unknown or could not be carried out).
 * 0 when the transfer fails. Does not wait. */
int16_t ZTV_CALL IsFinished(GrabberRecord *grabber, RequestHandle request);
/** Discards every pending request of the board. Returns nonzero when the
 * driver did it, 0 when the transfer failed. */
int32_t ZTV_CALL KillQueue(GrabberRecord *grabber);
/** Starts continuous grabbing into @p frame: every capture overwrites it,
 * @p value captures in all (0 until stopped). A null @p frame stops it at
 * the end of the capture in progress. Waits for the request unless @p flags
 * has ZTV_NOWAIT. Returns the request, 0 when refused. */
RequestHandle ZTV_CALL GrabContinuous(GrabberRecord *grabber, FrameRecord *frame, int16_t value,
                                      uint16_t flags);
/** Queues a wait for any of the inputs in @p a to take its level in @p b,
 * with timeout @p c in fields (the virtual board's meaning; the values pass
 * through unchanged). Waits for it unless @p flags has ZTV_NOWAIT. Returns
 * the request, 0 when refused. */
RequestHandle ZTV_CALL WaitAnyEvent(GrabberRecord *grabber, int32_t a, int32_t b, int32_t c,
                                    uint16_t flags);
/** As WaitAnyEvent, for all of the inputs in @p a at once. */
RequestHandle ZTV_CALL WaitAllEvents(GrabberRecord *grabber, int32_t a, int32_t b, int32_t c,
                                     uint16_t flags);
/** Queues a camera switch and a capture: @p a, @p b, @p c and @p d pass
 * through (on the virtual board: camera, the frame's address low and high
 * 32 bits, settling fields). Waits unless @p flags has ZTV_NOWAIT. Returns
 * the request, 0 when refused. */
RequestHandle ZTV_CALL SwitchGrab(GrabberRecord *grabber, int32_t a, int32_t b, int32_t c,
                                  int32_t d, uint16_t flags);
/** Queues a switch to the next camera input and waits for it unless
 * @p flags has ZTV_NOWAIT. Returns the request, 0 when refused. */
RequestHandle ZTV_CALL SwitchCamera(GrabberRecord *grabber, uint16_t flags);
/** The camera input the next SwitchCamera selects; 0 when the transfer fails. */
int16_t ZTV_CALL GetSwitch(GrabberRecord *grabber);
/** Queues the selection of camera input @p camera and waits for it unless
 * @p flags has ZTV_NOWAIT. Returns the request, 0 when refused. */
RequestHandle ZTV_CALL SetCamera(GrabberRecord *grabber, int16_t camera, uint16_t flags);
/** The camera input in effect; 0 when the transfer fails. */
int16_t ZTV_CALL GetCamera(GrabberRecord *grabber);

/* Frames */
/** Allocates a frame record and its pixel memory for @p width x @p height
 * pixels of @p pixelType (a ZTV_PIXEL_ code; YUV422P gives a container of
 * three GRAY8 planes). Returns null for a size below 1, an unknown type or
 * when memory runs out. The pixel memory is not cleared. No command is sent. */
FrameRecord *ZTV_CALL AllocateBuffer(int16_t width, int16_t height, uint16_t pixelType);
/** Frees a frame made by AllocateBuffer through its release routine; null is
 * ignored. A frame the board may still write (a pending grab) must not be
 * freed. */
void ZTV_CALL FreeFrame(FrameRecord *frame);

/* Video format and geometry */
/** Sets the fields of a capture: 1 (one field) or 2 (a frame). Returns the
 * driver's answer: the count, or -1 or 0 when refused. */
int16_t ZTV_CALL SetFieldCount(GrabberRecord *grabber, int32_t count);
/** The fields of a capture; 0 when the transfer fails. */
int32_t ZTV_CALL GetFieldCount(GrabberRecord *grabber);
/** The video standard the board runs (ZTV_VIDEO_); 0 when the transfer fails. */
int16_t ZTV_CALL VideoType(GrabberRecord *grabber);
/** Stops continuous grabbing, then sets the picture's width in pixels.
 * Returns the driver's answer: the value, or -1 or 0 when refused. */
int16_t ZTV_CALL SetXResolution(GrabberRecord *grabber, int16_t value);
/** Stops continuous grabbing, then sets the picture's height in lines.
 * Returns the driver's answer: the value, or -1 or 0 when refused. */
int16_t ZTV_CALL SetYResolution(GrabberRecord *grabber, int16_t value);
/** Stops continuous grabbing, then sets the capture window's width. Returns
 * the driver's answer: the value, or -1 or 0 when refused. */
int16_t ZTV_CALL SetWidth(GrabberRecord *grabber, int16_t value);
/** Stops continuous grabbing, then sets the capture window's height. Returns
 * the driver's answer: the value, or -1 or 0 when refused. */
int16_t ZTV_CALL SetHeight(GrabberRecord *grabber, int16_t value);
/** Stops continuous grabbing, then sets the capture window's left edge.
 * Returns the driver's answer: the value, or -1 or 0 when refused. */
int16_t ZTV_CALL SetLeft(GrabberRecord *grabber, int16_t value);
/** Stops continuous grabbing, then sets the capture window's top line.
 * Returns the driver's answer: the value, or -1 or 0 when refused. */
int16_t ZTV_CALL SetTop(GrabberRecord *grabber, int16_t value);
/** The picture's width in pixels; 0 when the transfer fails. */
int16_t ZTV_CALL GetXResolution(GrabberRecord *grabber);
/** The picture's height in lines; 0 when the transfer fails. */
int16_t ZTV_CALL GetYResolution(GrabberRecord *grabber);
/** The capture window's width; 0 when the transfer fails. */
int16_t ZTV_CALL GetWidth(GrabberRecord *grabber);
/** The capture window's height; 0 when the transfer fails. */
int16_t ZTV_CALL GetHeight(GrabberRecord *grabber);
/** The capture window's left edge; 0 when the transfer fails. */
int16_t ZTV_CALL GetLeft(GrabberRecord *grabber);
/** The capture window's top line; 0 when the transfer fails. */
int16_t ZTV_CALL GetTop(GrabberRecord *grabber);
/** Stops continuous grabbing, then sets the detection mode (ZTV_DETECT_).
 * Returns the driver's answer: the mode, or -1 or 0 when refused. */
int16_t ZTV_CALL SetVideoDetect(GrabberRecord *grabber, int16_t value);
/** The standard found on the selected camera input (ZTV_VIDEO_NONE without
 * a signal); 0 when the transfer fails. */
int16_t ZTV_CALL GetVideoDetect(GrabberRecord *grabber);
/** Sets the pixel format the board delivers (a ZTV_PIXEL_ code) and always
 * waits until it is in effect: 1 when done, 0 when refused. Also exported
 * as SetPixelFormat (and, in the Windows DLL, as _ZTSetPixelFormat@8). */
int32_t ZTV_CALL ZTSetPixelFormat(GrabberRecord *grabber, uint16_t format);
#ifndef _WIN32
/** The same operation as ZTSetPixelFormat, under its second exported name. */
int32_t ZTV_CALL SetPixelFormat(GrabberRecord *grabber, uint16_t format);
#endif

/* Picture adjustments */
/** Queues the contrast: @p contrast x 216, truncated and limited to 0-511
 * (1.0 is unity). Waits unless @p flags has ZTV_NOWAIT. Returns the
 * request, 0 when refused. */
RequestHandle ZTV_CALL SetContrast(GrabberRecord *grabber, float contrast, uint16_t flags);
/** Queues the brightness: @p brightness x 256, truncated and limited to
 * -128-127. Waits unless @p flags has ZTV_NOWAIT. Returns the request, 0
 * when refused. */
RequestHandle ZTV_CALL SetBrightness(GrabberRecord *grabber, float brightness, uint16_t flags);
/** The contrast in effect, as the setter takes it (count / 216). */
float ZTV_CALL GetContrast(GrabberRecord *grabber);
/** The brightness in effect, as the setter takes it (count / 256). */
float ZTV_CALL GetBrightness(GrabberRecord *grabber);
/** Queues the hue in degrees: @p hue x -128 / 90, truncated and limited to
 * -128-127. Waits unless @p flags has ZTV_NOWAIT. Returns the request, 0
 * when refused. */
RequestHandle ZTV_CALL SetHue(GrabberRecord *grabber, float hue, uint16_t flags);
/** Queues the saturation: U gain @p saturation x 254 and V gain x 180, each
 * truncated and limited to 0-511. Waits unless @p flags has ZTV_NOWAIT.
 * Returns the request, 0 when refused. */
RequestHandle ZTV_CALL SetSaturation(GrabberRecord *grabber, float saturation, uint16_t flags);
/** The hue in effect in degrees (count x -90 / 128). */
float ZTV_CALL GetHue(GrabberRecord *grabber);
/** The saturation in effect (the U count / 254). */
float ZTV_CALL GetSaturation(GrabberRecord *grabber);
/** Waits until the board's queue is empty, then sets the video level:
 * @p level x 256 / 2.5, truncated and limited to 1-255. Returns the level
 * of the count sent, or 0.0 when the driver refused. */
float ZTV_CALL SetVideoLevel(GrabberRecord *grabber, float level);
/** The video level in effect (count x 2.5 / 256). */
float ZTV_CALL GetVideoLevel(GrabberRecord *grabber);
/** Waits until the board's queue is empty, then sets the chroma control word.
 * Returns the driver's answer: the word in effect, or -1 or 0 when refused. */
int16_t ZTV_CALL SetChromaControl(GrabberRecord *grabber, int16_t value);
/** The chroma control word; 0 when the transfer fails. */
int16_t ZTV_CALL GetChromaControl(GrabberRecord *grabber);
/** Waits until the board's queue is empty, then sets the luma control word.
 * Returns the driver's answer: the word in effect, or -1 or 0 when refused. */
int16_t ZTV_CALL SetLumaControl(GrabberRecord *grabber, int16_t value);
/** The luma control word; 0 when the transfer fails. */
int16_t ZTV_CALL GetLumaControl(GrabberRecord *grabber);

/* Strobes and trigger timing */
/** Sets the period of strobe @p selector in seconds, as a count of 64 us
 * ticks limited to 1-65535. Returns the period of the count sent, or -1.0
 * when the driver refused. Does not wait. */
float ZTV_CALL SetStrobePeriod(GrabberRecord *grabber, int16_t selector, float period);
/** The period of strobe @p selector in seconds; -1.0 when the driver refuses. */
float ZTV_CALL GetStrobePeriod(GrabberRecord *grabber, int16_t selector);
/** Sets the hold-off start of @p selector; returns the driver's answer (-1 or 0 when refused). */
int16_t ZTV_CALL SetHoldoffStart(GrabberRecord *grabber, int16_t selector, int16_t value);
/** Sets the hold-off width of @p selector; returns the driver's answer (-1 or 0 when refused). */
int16_t ZTV_CALL SetHoldoffWidth(GrabberRecord *grabber, int16_t selector, int16_t value);
/** Sets the hold-off mask; returns the driver's answer (0 when refused). */
int16_t ZTV_CALL SetHoldoffMask(GrabberRecord *grabber, uint32_t mask);
/** The hold-off start of @p selector; -1 or 0 when refused. */
int16_t ZTV_CALL GetHoldoffStart(GrabberRecord *grabber, int16_t selector);
/** The hold-off width of @p selector; -1 or 0 when refused. */
int16_t ZTV_CALL GetHoldoffWidth(GrabberRecord *grabber, int16_t selector);
/** The hold-off mask; 0 when the transfer fails. */
uint32_t ZTV_CALL GetHoldoffMask(GrabberRecord *grabber);
/** Sets the double-strobe time of @p selector in seconds, as a count of 64 us
 * ticks limited to 1-65535 (a negative time sends 0). Returns the time of
 * the count sent, or -1.0 when the driver refused. */
float ZTV_CALL SetDoubleStrobe(GrabberRecord *grabber, int16_t selector, float time);
/** The double-strobe time of @p selector in seconds; -1.0 when the driver refuses. */
float ZTV_CALL GetDoubleStrobe(GrabberRecord *grabber, int16_t selector);
/** Arms a strobe to fire on a trigger: @p value16 and @p value32 pass through
 * (on the virtual board: the strobe and the input mask). Returns the
 * driver's answer, 0 when refused. */
int16_t ZTV_CALL TriggerStrobe(GrabberRecord *grabber, int16_t value16, int32_t value32);
/** Fires a strobe in step with the video: @p a, @p b and @p c pass through
 * (on the virtual board: the strobe, the delay in fields, unused). Returns
 * the driver's answer, 0 when refused. */
int16_t ZTV_CALL SyncStrobe(GrabberRecord *grabber, int16_t a, int16_t b, int16_t c);
/** Fires strobes at once: @p value passes through (on the virtual board, a
 * mask of strobes). Returns the driver's answer, 0 when refused. */
int16_t ZTV_CALL FireStrobe(GrabberRecord *grabber, int32_t value);
/** Sets the decision point of @p selector; returns the driver's answer (-1 or 0 when refused). */
int16_t ZTV_CALL SetDecisionPoint(GrabberRecord *grabber, int16_t selector, int16_t value);
/** The decision point of @p selector; -1 or 0 when refused. */
int16_t ZTV_CALL GetDecisionPoint(GrabberRecord *grabber, int16_t selector);
/** Sets the debounce of @p selector; returns the driver's answer (-1 or 0 when refused). */
int16_t ZTV_CALL SetDebounce(GrabberRecord *grabber, int16_t selector, int16_t value);
/** The debounce of @p selector; -1 or 0 when refused. */
int16_t ZTV_CALL GetDebounce(GrabberRecord *grabber, int16_t selector);

#ifdef ZTV2_NT_VISIBILITY_PUSHED
#pragma GCC visibility pop
#endif

/** The table of entry points that OpenLibrary copies: 79 address-sized
 * slots, slots 0 and 1 zero. Narrow: 316 bytes; wide: 632 bytes. Each entry
 * is the operation of the same name. */
typedef struct InterfaceTable {
    void *reserved0; /**< always null */
    void *reserved1; /**< always null */
    /** @name Entry points
     * The operation of the same name. @{ */
    GrabberRecord *(ZTV_CALL *AllocateFG)(int16_t); /**< the operation of the same name */
    void(ZTV_CALL *FreeFG)(GrabberRecord *);
    int16_t(ZTV_CALL *ReadRevision)(GrabberRecord *);
    int32_t(ZTV_CALL *Reset)(GrabberRecord *);
    int32_t(ZTV_CALL *CheckError)(GrabberRecord *);
    int16_t(ZTV_CALL *ReadProtection)(GrabberRecord *);
    int32_t(ZTV_CALL *ReadSerial)(GrabberRecord *);
    int16_t(ZTV_CALL *GetIOType)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *SetIOType)(GrabberRecord *, int16_t, int16_t);
    int32_t(ZTV_CALL *ReadIO)(GrabberRecord *);
    int16_t(ZTV_CALL *WriteImmediateIO)(GrabberRecord *, int32_t, int32_t);
    RequestHandle(ZTV_CALL *Grab)(GrabberRecord *, FrameRecord *, uint16_t);
    RequestHandle(ZTV_CALL *Wait)(GrabberRecord *, uint16_t);
    int16_t(ZTV_CALL *WaitVB)(GrabberRecord *);
    int16_t(ZTV_CALL *WaitFinished)(GrabberRecord *, RequestHandle);
    int16_t(ZTV_CALL *IsFinished)(GrabberRecord *, RequestHandle);
    int32_t(ZTV_CALL *KillQueue)(GrabberRecord *);
    FrameRecord *(ZTV_CALL *AllocateBuffer)(int16_t, int16_t, uint16_t);
    void(ZTV_CALL *FreeFrame)(FrameRecord *);
    int16_t(ZTV_CALL *SetFieldCount)(GrabberRecord *, int32_t);
    int32_t(ZTV_CALL *GetFieldCount)(GrabberRecord *);
    RequestHandle(ZTV_CALL *GrabContinuous)(GrabberRecord *, FrameRecord *, int16_t, uint16_t);
    int16_t(ZTV_CALL *VideoType)(GrabberRecord *);
    int16_t(ZTV_CALL *SetXResolution)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *SetYResolution)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *SetWidth)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *SetHeight)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *SetLeft)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *SetTop)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *GetXResolution)(GrabberRecord *);
    int16_t(ZTV_CALL *GetYResolution)(GrabberRecord *);
    int16_t(ZTV_CALL *GetWidth)(GrabberRecord *);
    int16_t(ZTV_CALL *GetHeight)(GrabberRecord *);
    int16_t(ZTV_CALL *GetLeft)(GrabberRecord *);
    int16_t(ZTV_CALL *GetTop)(GrabberRecord *);
    RequestHandle(ZTV_CALL *WaitAnyEvent)(GrabberRecord *, int32_t, int32_t, int32_t, uint16_t);
    RequestHandle(ZTV_CALL *WaitAllEvents)(GrabberRecord *, int32_t, int32_t, int32_t, uint16_t);
    RequestHandle(ZTV_CALL *SwitchGrab)(GrabberRecord *, int32_t, int32_t, int32_t, int32_t,
                                        uint16_t);
    RequestHandle(ZTV_CALL *SwitchCamera)(GrabberRecord *, uint16_t);
    int16_t(ZTV_CALL *GetSwitch)(GrabberRecord *);
    RequestHandle(ZTV_CALL *SetCamera)(GrabberRecord *, int16_t, uint16_t);
    int16_t(ZTV_CALL *GetCamera)(GrabberRecord *);
    RequestHandle(ZTV_CALL *SetContrast)(GrabberRecord *, float, uint16_t);
    RequestHandle(ZTV_CALL *SetBrightness)(GrabberRecord *, float, uint16_t);
    float(ZTV_CALL *GetContrast)(GrabberRecord *);
    float(ZTV_CALL *GetBrightness)(GrabberRecord *);
    RequestHandle(ZTV_CALL *SetHue)(GrabberRecord *, float, uint16_t);
    RequestHandle(ZTV_CALL *SetSaturation)(GrabberRecord *, float, uint16_t);
    float(ZTV_CALL *GetHue)(GrabberRecord *);
    float(ZTV_CALL *GetSaturation)(GrabberRecord *);
    int32_t(ZTV_CALL *ZTSetPixelFormat)(GrabberRecord *, uint16_t);
    float(ZTV_CALL *SetVideoLevel)(GrabberRecord *, float);
    float(ZTV_CALL *GetVideoLevel)(GrabberRecord *);
    int16_t(ZTV_CALL *SetChromaControl)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *GetChromaControl)(GrabberRecord *);
    int16_t(ZTV_CALL *SetLumaControl)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *GetLumaControl)(GrabberRecord *);
    int16_t(ZTV_CALL *SetVideoDetect)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *GetVideoDetect)(GrabberRecord *);
    float(ZTV_CALL *SetStrobePeriod)(GrabberRecord *, int16_t, float);
    float(ZTV_CALL *GetStrobePeriod)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *SetHoldoffStart)(GrabberRecord *, int16_t, int16_t);
    int16_t(ZTV_CALL *SetHoldoffWidth)(GrabberRecord *, int16_t, int16_t);
    int16_t(ZTV_CALL *SetHoldoffMask)(GrabberRecord *, uint32_t);
    int16_t(ZTV_CALL *GetHoldoffStart)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *GetHoldoffWidth)(GrabberRecord *, int16_t);
    uint32_t(ZTV_CALL *GetHoldoffMask)(GrabberRecord *);
    float(ZTV_CALL *SetDoubleStrobe)(GrabberRecord *, int16_t, float);
    float(ZTV_CALL *GetDoubleStrobe)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *TriggerStrobe)(GrabberRecord *, int16_t, int32_t);
    int16_t(ZTV_CALL *SyncStrobe)(GrabberRecord *, int16_t, int16_t, int16_t);
    int16_t(ZTV_CALL *FireStrobe)(GrabberRecord *, int32_t);
    int16_t(ZTV_CALL *SetDecisionPoint)(GrabberRecord *, int16_t, int16_t);
    int16_t(ZTV_CALL *GetDecisionPoint)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *SetDebounce)(GrabberRecord *, int16_t, int16_t);
    int16_t(ZTV_CALL *GetDebounce)(GrabberRecord *, int16_t);
    int16_t(ZTV_CALL *GetModelNumber)(GrabberRecord *);
    /** @} */
} InterfaceTable;

/** Layouts, fixed for both address widths: a compile-time check in C and C++. */
#if defined(__cplusplus)
#define ZTV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZTV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#if UINTPTR_MAX > 0xFFFFFFFFu
ZTV_STATIC_ASSERT(sizeof(GrabberRecord) == 16, "wide grabber record");
ZTV_STATIC_ASSERT(offsetof(GrabberRecord, boardToken) == 8, "wide grabber record");
ZTV_STATIC_ASSERT(sizeof(FrameRecord) == 40, "wide frame record");
ZTV_STATIC_ASSERT(offsetof(FrameRecord, width) == 8 && offsetof(FrameRecord, height) == 10 &&
                      offsetof(FrameRecord, pixelType) == 12 &&
                      offsetof(FrameRecord, planeCount) == 14 &&
                      offsetof(FrameRecord, bufferKind) == 15 &&
                      offsetof(FrameRecord, data) == 16 && offsetof(FrameRecord, pixels) == 24 &&
                      offsetof(FrameRecord, release) == 32,
                  "wide frame record");
ZTV_STATIC_ASSERT(sizeof(InterfaceTable) == 632, "wide interface table");
#else
ZTV_STATIC_ASSERT(sizeof(GrabberRecord) == 8, "narrow grabber record");
ZTV_STATIC_ASSERT(offsetof(GrabberRecord, boardToken) == 4, "narrow grabber record");
ZTV_STATIC_ASSERT(sizeof(FrameRecord) == 24, "narrow frame record");
ZTV_STATIC_ASSERT(offsetof(FrameRecord, width) == 4 && offsetof(FrameRecord, height) == 6 &&
                      offsetof(FrameRecord, pixelType) == 8 &&
                      offsetof(FrameRecord, planeCount) == 10 &&
                      offsetof(FrameRecord, bufferKind) == 11 &&
                      offsetof(FrameRecord, data) == 12 && offsetof(FrameRecord, pixels) == 16 &&
                      offsetof(FrameRecord, release) == 20,
                  "narrow frame record");
ZTV_STATIC_ASSERT(sizeof(InterfaceTable) == 316, "narrow interface table");
#endif
ZTV_STATIC_ASSERT(offsetof(InterfaceTable, AllocateFG) == 2 * sizeof(void *), "table slot 2");
ZTV_STATIC_ASSERT(offsetof(InterfaceTable, AllocateBuffer) == 19 * sizeof(void *), "table slot 19");
ZTV_STATIC_ASSERT(offsetof(InterfaceTable, ZTSetPixelFormat) == 52 * sizeof(void *),
                  "table slot 52");
ZTV_STATIC_ASSERT(offsetof(InterfaceTable, GetModelNumber) == 78 * sizeof(void *), "table slot 78");

#ifdef __cplusplus
}
#endif
#endif
