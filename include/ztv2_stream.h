/* Frame streams: trusted, continuous capture on top of the ztv2_nt library.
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
 * Threads: ZtvStreamNext is called by one consumer thread at a time;
 * ZtvStreamRelease, ZtvStreamCancel, ZtvStreamGetInfo and ZtvStreamMessage may
 * be called from any thread.
 */
#ifndef ZTV2_STREAM_H
#define ZTV2_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "ztv2_nt.h"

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
    ZTVS_OK = 0,
    ZTVS_ERROR_ARGUMENT = 1,  /**< a null pointer, a bad option or size */
    ZTVS_ERROR_MEMORY = 2,    /**< the ring's frames could not be allocated */
    ZTVS_ERROR_FORMAT = 3,    /**< the board refused the pixel format or the frame size */
    ZTVS_ERROR_REFUSED = 4,   /**< the board refused to queue a capture */
    ZTVS_ERROR_TIMEOUT = 5,   /**< a capture did not finish by its deadline */
    ZTVS_ERROR_DISCARDED = 6, /**< a capture's request was discarded or unknown */
    ZTVS_ERROR_TRANSFER = 7,  /**< the driver could not be reached */
    ZTVS_ERROR_CAPTURE = 8,   /**< the board finished a capture without writing it */
    ZTVS_ERROR_CANCELLED = 9, /**< ZtvStreamCancel ended the wait */
    ZTVS_ERROR_HELD = 10,     /**< every frame is held by the consumer */
    ZTVS_ERROR_ENDED = 11     /**< the stream ended earlier with another error */
} ZtvStreamResult;

/** ZtvStreamConfig.flags: hand over only the newest finished frame, giving
 *  every older finished one back to the board at once (lowest latency). */
#define ZTVS_LATEST 0x0001u

#define ZTVS_DEFAULT_BUFFERS 4
#define ZTVS_MAX_BUFFERS 64
#define ZTVS_DEFAULT_TIMEOUT_MS 2000u

/** How a stream is made. Fill with ZtvStreamConfigInit, then change fields. */
typedef struct ZtvStreamConfig {
    uint32_t size;      /**< sizeof(ZtvStreamConfig), set by ZtvStreamConfigInit */
    uint16_t pixelType; /**< a ZTV_PIXEL_ code; set on the board by ZtvStreamOpen */
    uint16_t buffers;   /**< frames in the ring, 1 to ZTVS_MAX_BUFFERS */
    int16_t width;      /**< frame size; 0 = the board's capture window */
    int16_t height;     /**< lines; 0 = the lines a capture delivers */
    uint32_t timeoutMs; /**< deadline of every wait, in milliseconds (at least 1) */
    uint32_t flags;     /**< ZTVS_LATEST or 0 */
} ZtvStreamConfig;

/** What a stream captures, as read from the board when it was opened. */
typedef struct ZtvStreamInfo {
    uint16_t pixelType;  /**< a ZTV_PIXEL_ code */
    uint16_t buffers;    /**< frames in the ring */
    int16_t width;       /**< frame width in pixels */
    int16_t height;      /**< frame height in lines */
    int16_t windowWidth; /**< the capture window the board delivers */
    int16_t windowLines; /**< lines a capture delivers (window height, or half for one field) */
    int16_t fields;      /**< 1 or 2 fields a capture */
    int16_t videoType;   /**< ZTV_VIDEO_NTSC or ZTV_VIDEO_PAL */
    uint32_t periodNumerator;   /**< seconds between captures, as a fraction: */
    uint32_t periodDenominator; /**< 1001/30000 (NTSC) or 1/25 (PAL) for two fields */
    uint32_t timeoutMs;         /**< deadline of every wait */
    uint32_t flags;             /**< as configured */
} ZtvStreamInfo;

/** A delivered frame. Valid, and never written by the board, from the
 *  ZtvStreamNext that delivered it until ZtvStreamRelease gives it back. */
typedef struct ZtvStreamFrame {
    FrameRecord *record;   /**< the library's frame record (a container for YUV422P) */
    uint8_t *planes[3];    /**< pixel memory of each plane; planes[1], [2] null unless planar */
    uint32_t lineBytes[3]; /**< bytes a line of each plane */
    int16_t width, height; /**< the frame's size */
    uint16_t pixelType;    /**< a ZTV_PIXEL_ code */
    uint16_t index;        /**< the frame's place in the ring, 0 to buffers - 1 */
    uint64_t sequence;     /**< captures since the stream started, this one included, minus 1 */
    uint64_t timestampNs;  /**< host monotonic time at which its completion was seen */
    uint32_t lost;         /**< captures the board lost since the previous delivered frame */
    uint32_t skipped;      /**< finished frames given back unseen (latest mode) since then */
    int32_t errors;        /**< the board's ZTV_ERROR_ bits read after this capture */
    uint32_t reserved;
} ZtvStreamFrame;

typedef struct ZtvStream ZtvStream;

/** Fills a configuration with the defaults: the given pixel type, 4 buffers,
 *  the board's window, a 2 s deadline, no flags. */
ZTVS_API void ZTV_CALL ZtvStreamConfigInit(ZtvStreamConfig *config, uint16_t pixelType);

/** Opens a stream on an allocated grabber: sets the pixel format, reads the
 *  window, allocates the ring and queues a grab on every frame. The grabber
 *  stays the caller's and must outlive the stream. On failure *stream is
 *  null, nothing is left queued or allocated, and message (when not null)
 *  receives a line of text (messageSize bytes at most, terminated). */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamOpen(GrabberRecord *grabber,
                                                const ZtvStreamConfig *config, ZtvStream **stream,
                                                char *message, size_t messageSize);

/** Waits, up to the deadline, for the next finished frame and hands it over.
 *  Any error ends the stream: later calls answer ZTVS_ERROR_ENDED (or
 *  ZTVS_ERROR_CANCELLED after a cancel). ZTVS_ERROR_HELD when the consumer
 *  holds every frame: release one first. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamNext(ZtvStream *stream, ZtvStreamFrame **frame);

/** Gives a delivered frame back; the stream queues a grab on it again. From
 *  any thread; after ZtvStreamClose too (the last release frees the ring). */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamRelease(ZtvStream *stream, ZtvStreamFrame *frame);

/** Makes a waiting (or the next) ZtvStreamNext return ZTVS_ERROR_CANCELLED
 *  within about one field. From any thread, async-signal safe. */
ZTVS_API void ZTV_CALL ZtvStreamCancel(ZtvStream *stream);

/** Ends the stream: discards the board's queue, waits (up to the deadline) for
 *  the board to let go of every queued frame, and frees the frames the
 *  consumer does not hold; held frames are freed on release. Frames the board
 *  never let go of are not freed, so it can never write freed memory. Answers
 *  the first error of the stop, ZTVS_OK when clean. A null stream is ignored. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamClose(ZtvStream *stream);

/** As ZtvStreamClose, and writes a line of text on what went wrong into
 *  message (messageSize bytes at most, terminated; empty when clean). */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamCloseWithMessage(ZtvStream *stream, char *message,
                                                            size_t messageSize);

/** Undoes ZtvStreamCancel, so that ZtvStreamNext waits for frames again:
 *  ZTVS_OK, or ZTVS_ERROR_ENDED (ZTVS_ERROR_CANCELLED never) when an error
 *  ended the stream meanwhile. Not while a ZtvStreamNext runs. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamResume(ZtvStream *stream);

/** Copies what the stream captures into *info. */
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamGetInfo(const ZtvStream *stream, ZtvStreamInfo *info);

/** The text of the error that ended the stream (empty while none did). The
 *  text lives as long as the stream. */
ZTVS_API const char *ZTV_CALL ZtvStreamMessage(const ZtvStream *stream);

/** Captures counted so far: delivered frames, lost captures, skipped frames. */
typedef struct ZtvStreamCounts {
    uint64_t delivered;
    uint64_t lost;
    uint64_t skipped;
    uint64_t flagged; /**< delivered frames with error bits */
} ZtvStreamCounts;
ZTVS_API ZtvStreamResult ZTV_CALL ZtvStreamGetCounts(const ZtvStream *stream,
                                                     ZtvStreamCounts *counts);

/** A short constant name of a result, such as "timeout". */
ZTVS_API const char *ZTV_CALL ZtvStreamResultName(ZtvStreamResult result);

/** The pixel formats, for bindings that cannot read the protocol header's
 *  table: index 0 to ZTV_PIXEL_FORMAT_COUNT - 1 gives a format's code, name,
 *  bytes per pixel and planes; false past the end. */
typedef struct ZtvPixelFormatInfo {
    uint16_t code;
    uint8_t bytesPerPixel;
    uint8_t planes;
    const char *name;
} ZtvPixelFormatInfo;
ZTVS_API int ZTV_CALL ZtvPixelFormatAt(int index, ZtvPixelFormatInfo *info);

#ifdef __cplusplus
}
#endif
#endif
