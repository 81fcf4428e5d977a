/** @file ztv2_stream.h
 * Frame streams: trusted, continuous capture on top of the ztv2_nt library.
 *
 * A stream owns a ring of frames of one pixel format and size on one grabber.
 * Every frame the consumer does not hold has a grab queued on the board, so
 * the board never waits for the application, and a frame the consumer holds
 * is never written. A frame is handed over only when its own request is known
 * to have finished; each carries its sequence number, the time its completion
 * was seen, the captures lost before it and the board's error bits.
 *
 * Plain C, usable from C and C++; a shared library in every form
 * (libztv2_stream.so, ztv2_stream.dll). Functions never throw and report
 * failures by a ZtvStreamResult.
 *
 * Waiting. Every wait of the stream has a deadline (ZtvStreamConfig.timeoutMs)
 * and never spins: it asks IsFinished, and while the capture is pending
 * sleeps in WaitVB until the next field; when WaitVB answers 0 (it did not
 * pause) the stream sleeps one field of the host's clock instead.
 *
 * Errors. Any error ends the stream (ZtvStreamMessage tells what happened);
 * the stream then discards the board's queue with KillQueue. The library
 * answers 0 both when the board refuses a command and when the driver cannot
 * be reached; KillQueue alone reports its transfer's own success, so when it
 * fails the error becomes ZTVS_ERROR_TRANSFER, whatever was seen before.
 *
 * Threads: ZtvStreamNext, ZtvStreamResume and ZtvStreamClose are called by
 * one consumer thread, never at the same time as each other;
 * ZtvStreamRelease, ZtvStreamCancel, ZtvStreamGetInfo, ZtvStreamGetCounts and
 * ZtvStreamMessage may be called from any thread at any time while the
 * stream exists. The stream keeps the grabber's queue to itself: other
 * threads may use the grabber only for commands that neither queue nor wait.
 */
#ifndef ZTV2_STREAM_H
#define ZTV2_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "ztv2_nt.h"

/** Marks the stream library's exported functions (a DLL export or import on
 *  Windows, default visibility elsewhere). */
#if defined(_WIN32)
#if defined(ZTV2_STREAM_BUILD)
#define ZTVS_API __declspec(dllexport)
#else
#define ZTVS_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZTVS_API __attribute__((visibility("default")))
#else
#define ZTVS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Results of the stream functions. 0 is success; every other value names
 *  what went wrong, and ZtvStreamMessage gives the details. */
typedef enum ZtvStreamResult {
    ZTVS_OK = 0,              /**< success */
    ZTVS_ERROR_ARGUMENT = 1,  /**< a null pointer, a bad option or size, a frame not held */
    ZTVS_ERROR_MEMORY = 2,    /**< the ring's frames could not be allocated */
    ZTVS_ERROR_FORMAT = 3,    /**< the board refused the pixel format or the frame size */
    ZTVS_ERROR_REFUSED = 4,   /**< the board refused to queue a capture */
    ZTVS_ERROR_TIMEOUT = 5,   /**< a capture did not finish by its deadline */
    ZTVS_ERROR_DISCARDED = 6, /**< a capture's request was discarded (KillQueue, Reset) */
    ZTVS_ERROR_TRANSFER = 7,  /**< the driver could not be reached (KillQueue failed) */
    ZTVS_ERROR_CAPTURE = 8,   /**< the board ended a capture without writing its frame */
    ZTVS_ERROR_CANCELLED = 9, /**< ZtvStreamCancel ended the wait */
    ZTVS_ERROR_HELD = 10,     /**< every frame is held by the consumer */
    ZTVS_ERROR_ENDED = 11     /**< the stream ended earlier with another error, or is closed */
} ZtvStreamResult;

/** ZtvStreamConfig.flags: hand over only the newest finished frame, giving
 *  every older finished one back to the board at once (lowest latency). The
 *  frames given back are counted in ZtvStreamFrame.skipped. */
#define ZTVS_LATEST 0x0001u

/** Frames in the ring unless configured otherwise. */
#define ZTVS_DEFAULT_BUFFERS 4
/** The most frames a ring may have. */
#define ZTVS_MAX_BUFFERS 64
/** The deadline of every wait unless configured otherwise, in milliseconds. */
#define ZTVS_DEFAULT_TIMEOUT_MS 2000u

/** How a stream is made. Fill with ZtvStreamConfigInit, then change fields. */
typedef struct ZtvStreamConfig {
    uint32_t size;      /**< sizeof(ZtvStreamConfig), set by ZtvStreamConfigInit */
    uint16_t pixelType; /**< a ZTV_PIXEL_ code; set on the board by ZtvStreamOpen */
    uint16_t buffers;   /**< frames in the ring, 1 to ZTVS_MAX_BUFFERS */
    int16_t width;      /**< frame width; 0 = the capture window's, else at least that */
    int16_t height;     /**< frame lines; 0 = the lines a capture delivers, else at least that */
    uint32_t timeoutMs; /**< deadline of every wait, in milliseconds (at least 1) */
    uint32_t flags;     /**< ZTVS_LATEST or 0 */
} ZtvStreamConfig;

/** What a stream captures, as read from the board when it was opened. */
typedef struct ZtvStreamInfo {
    uint16_t pixelType;         /**< a ZTV_PIXEL_ code */
    uint16_t buffers;           /**< frames in the ring */
    int16_t width;              /**< frame width in pixels */
    int16_t height;             /**< frame height in lines */
    int16_t windowWidth;        /**< the width of the capture window the board delivers */
    int16_t windowLines;        /**< lines a capture delivers: the window's height for two fields,
                                     (height + 1) / 2 for one */
    int16_t fields;             /**< 1 or 2 fields a capture */
    int16_t videoType;          /**< VideoType's answer: ZTV_VIDEO_NTSC, ZTV_VIDEO_PAL or
                                     ZTV_VIDEO_NONE (then timed as NTSC) */
    uint32_t periodNumerator;   /**< seconds between captures, as a fraction: */
    uint32_t periodDenominator; /**< 1001/30000 (NTSC) or 1/25 (PAL) for two fields,
                                     1001/60000 or 1/50 for one */
    uint32_t timeoutMs;         /**< deadline of every wait */
    uint32_t flags;             /**< as configured */
} ZtvStreamInfo;

/** A delivered frame. Valid, and never written by the board, from the
 *  ZtvStreamNext that delivered it until ZtvStreamRelease gives it back. The
 *  window lands in the frame's top left; lines are lineBytes apart. */
typedef struct ZtvStreamFrame {
    FrameRecord *record;   /**< the library's frame record (a container for YUV422P) */
    uint8_t *planes[3];    /**< pixel memory of each plane; planes[1], [2] null unless planar */
    uint32_t lineBytes[3]; /**< bytes a line of each plane */
    int16_t width;         /**< the frame's width in pixels */
    int16_t height;        /**< the frame's height in lines */
    uint16_t pixelType;    /**< a ZTV_PIXEL_ code */
    uint16_t index;        /**< the frame's place in the ring, 0 to buffers - 1 */
    uint64_t sequence;     /**< the capture's number: captures since the stream started,
                                this one included, minus 1 (the first frame's is its lost
                                count); the previous frame's + 1 + lost + skipped */
    uint64_t timestampNs;  /**< host monotonic time (CLOCK_MONOTONIC, QueryPerformanceCounter)
                                at which the stream saw the capture finished */
    uint32_t lost;         /**< captures the board lost since the previous delivered frame:
                                at least 1 when the board flagged a dropped field, and the
                                captures its timing shows it missed (time with no frame
                                queued, or a capture seen ending periods late) */
    uint32_t skipped;      /**< finished frames given back unseen (latest mode) since then */
    int32_t errors;        /**< the board's ZTV_ERROR_ bits read after this capture: no
                                signal and dropped fields travel with the frame */
    uint32_t reserved;     /**< 0 */
} ZtvStreamFrame;

/** A stream: opaque, made by ZtvStreamOpen. */
typedef struct ZtvStream ZtvStream;

/** Fills a configuration with the defaults: the given pixel type, 4 buffers,
 *  the board's window, a 2 s deadline, no flags. A null config is ignored. */
ZTVS_API void ZTV_CALL ZtvStreamConfigInit(ZtvStreamConfig *config, uint16_t pixelType);

/** Opens a stream on an allocated grabber: makes sure the board finishes a
 *  request (ZTSetPixelFormat waits without a deadline), sets the pixel
 *  format, reads the window, allocates the ring and queues a grab on every
 *  frame, in ring order. The grabber stays the caller's and must outlive the
 *  stream. On failure *stream is null, nothing is left queued or allocated,
 *  and message (when not null) receives a line of text (messageSize bytes at
 *  most, terminated).
 *  @return ZTVS_OK; ZTVS_ERROR_ARGUMENT for a bad configuration;
 *  ZTVS_ERROR_FORMAT when the board refuses the format or the frame is
 *  smaller than the window; ZTVS_ERROR_MEMORY; ZTVS_ERROR_REFUSED when the
 *  board refuses a request; the wait's errors (ZTVS_ERROR_TIMEOUT ...). */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamOpen(GrabberRecord *grabber,
                                                const ZtvStreamConfig *config, ZtvStream **stream,
                                                char *message, size_t messageSize);

/** Waits, up to the deadline, for the oldest queued frame to finish and hands
 *  it over (in latest mode the newest finished one). *frame is null unless
 *  ZTVS_OK. A capture after which the board reports that it did not write the
 *  frame ends the stream with ZTVS_ERROR_CAPTURE: such a frame is never
 *  handed over. Any error ends the stream: later calls answer
 *  ZTVS_ERROR_ENDED. After ZtvStreamCancel it answers ZTVS_ERROR_CANCELLED
 *  until ZtvStreamResume; the stream is not ended by a cancel.
 *  ZTVS_ERROR_HELD, at once, when the consumer holds every frame: release one
 *  first. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamNext(ZtvStream *stream, ZtvStreamFrame **frame);

/** Gives a delivered frame back; the stream queues a grab on it again. From
 *  any thread; after ZtvStreamClose too (the last release frees the ring and
 *  the stream).
 *  @return ZTVS_OK; ZTVS_ERROR_ARGUMENT for a frame that is not the stream's
 *  or not held; ZTVS_ERROR_REFUSED when the board refused the new grab (the
 *  frame is given back all the same, and the next ZtvStreamNext ends the
 *  stream with that error). */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamRelease(ZtvStream *stream, ZtvStreamFrame *frame);

/** Makes a waiting (or the next) ZtvStreamNext return ZTVS_ERROR_CANCELLED
 *  within about one field. From any thread, async-signal safe (a lock-free
 *  atomic store). */
ZTVS_API void ZTV_CALL ZtvStreamCancel(ZtvStream *stream);

/** Ends the stream: discards the board's queue, waits (up to the deadline) for
 *  the board to let go of every queued frame, and frees the frames the
 *  consumer does not hold; held frames are freed on release, and the stream
 *  with the last of them. Frames the board never let go of are deliberately
 *  not freed, so it can never write freed memory. Not while ZtvStreamNext
 *  runs: cancel it first. A null stream is ignored.
 *  @return the first error of the stop (ZTVS_ERROR_TRANSFER when KillQueue
 *  failed, ZTVS_ERROR_TIMEOUT when frames were left to the board), ZTVS_OK
 *  when clean. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamClose(ZtvStream *stream);

/** As ZtvStreamClose, and writes a line of text on what went wrong into
 *  message (messageSize bytes at most, terminated; empty when clean). */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamCloseWithMessage(ZtvStream *stream, char *message,
                                                            size_t messageSize);

/** Undoes ZtvStreamCancel, so that ZtvStreamNext waits for frames again.
 *  @return ZTVS_OK, or ZTVS_ERROR_ENDED when an error ended the stream
 *  meanwhile. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamResume(ZtvStream *stream);

/** Copies what the stream captures into *info. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamGetInfo(const ZtvStream *stream, ZtvStreamInfo *info);

/** The text of the error that ended the stream (empty while none did). The
 *  text lives as long as the stream. */
ZTVS_API const char *ZTV_CALL ZtvStreamMessage(const ZtvStream *stream);

/** Captures counted so far. */
typedef struct ZtvStreamCounts {
    uint64_t delivered; /**< frames handed over */
    uint64_t lost;      /**< captures lost, the sum of the frames' lost counts */
    uint64_t skipped;   /**< frames given back unseen in latest mode */
    uint64_t flagged;   /**< delivered frames with error bits */
} ZtvStreamCounts;

/** Copies the stream's counts into *counts. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamGetCounts(const ZtvStream *stream,
                                                     ZtvStreamCounts *counts);

/** A short constant name of a result, such as "timeout"; "unknown" for a
 *  value that is not a result. */
ZTVS_API const char *ZTV_CALL ZtvStreamResultName(ZtvStreamResult result);

/** Waits, up to a deadline, for a request the board has queued (the handle a
 *  queued operation returned with ZTV_NOWAIT; 0 waits for the queue to empty)
 *  to end: the bounded form of the library's WaitFinished, for a setting or a
 *  grab without a stream. Paces itself as the streams do (IsFinished, then
 *  WaitVB until the next field, or a field's sleep when WaitVB does not
 *  pause) and leaves the board's queue as it is. From any thread.
 *  @param grabber an allocated grabber
 *  @param request the request to wait for
 *  @param timeoutMs the deadline in milliseconds; 0 asks the board once
 *  @param answer when not null, receives IsFinished's last answer: the
 *         positive one on ZTVS_OK, the negative one of a request that ended
 *         otherwise, 0 while it was still pending
 *  @param message when not null, receives a line of text on what went wrong
 *         (empty on ZTVS_OK)
 *  @param messageSize bytes of message at most, terminated
 *  @return ZTVS_OK when the request finished; ZTVS_ERROR_DISCARDED when it
 *  was discarded (KillQueue, Reset); ZTVS_ERROR_CAPTURE when the board ended
 *  it otherwise without carrying it out (unknown, failed);
 *  ZTVS_ERROR_TIMEOUT when it was still pending at the deadline;
 *  ZTVS_ERROR_ARGUMENT for a null grabber. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvWaitRequest(GrabberRecord *grabber, RequestHandle request,
                                                 uint32_t timeoutMs, int16_t *answer, char *message,
                                                 size_t messageSize);

/** A pixel format, for bindings that cannot read the protocol header's
 *  table. */
typedef struct ZtvPixelFormatInfo {
    uint16_t code;         /**< the ZTV_PIXEL_ code */
    uint8_t bytesPerPixel; /**< bytes of a pixel of the first (or only) plane */
    uint8_t planes;        /**< 1, or 3 for the planar format */
    const char *name;      /**< the lower-case name, such as "rgb24" */
} ZtvPixelFormatInfo;

/** Index 0 to ZTV_PIXEL_FORMAT_COUNT - 1 gives a format's code, name, bytes
 *  per pixel and planes in *info; 0 (false) past the end or for a null info. */
ZTVS_API int ZTV_CALL ZtvPixelFormatAt(int index, ZtvPixelFormatInfo *info);

#ifdef __cplusplus
}
#endif
#endif
