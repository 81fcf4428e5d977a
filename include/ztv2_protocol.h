/* The board's wire protocol, for driver writers and for every part of this
 * project that needs the board's facts: written once here, derived elsewhere.
 *
 * Plain C, usable from C and C++. Tables are X-macros: a user defines a
 * macro of the listed parameters and passes it to the table, which expands it
 * once per row.
 */
#ifndef ZTV2_PROTOCOL_H
#define ZTV2_PROTOCOL_H

#include "ztv2_nt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats, one row each:
 *   X(NAME, name, code, bytes, planes)
 *   NAME    the suffix of the ZTV_PIXEL_ code in ztv2_nt.h
 *   name    the lower-case name tools and bindings use
 *   code    the pixel type code; its low byte is the bits per pixel
 *   bytes   bytes per pixel of a line of the first (or only) plane
 *   planes  1, or 3 for the planar format (Y, then U and V of
 *           (width + 1) / 2 bytes a line, each the frame's height)
 * A single-plane line is width x bytes long; lines are not padded. */
#define ZTV_PIXEL_FORMATS(X)                                                                       \
    X(GRAY8, "gray8", 0x0008, 1, 1)                                                                \
    X(RGB565, "rgb565", 0x0210, 2, 1)                                                              \
    X(RGB24, "rgb24", 0x0218, 3, 1)                                                                \
    X(RGB555, "rgb555", 0x060F, 2, 1)                                                              \
    X(RGB32, "rgb32", 0x0620, 4, 1)                                                                \
    X(YUV422, "yuv422", 0x0810, 2, 1)                                                              \
    X(YUV422P, "yuv422p", 0x1810, 1, 3)

/* The table agrees with the codes of the library's header. */
#define ZTV_PIXEL_CHECK_(NAME, name, code, bytes, planes)                                          \
    ZTV_STATIC_ASSERT(ZTV_PIXEL_##NAME == (code), "pixel code of " name);
ZTV_PIXEL_FORMATS(ZTV_PIXEL_CHECK_)
#undef ZTV_PIXEL_CHECK_

/* Number of pixel formats. */
#define ZTV_PIXEL_FORMAT_COUNT 7

/* Error bits of CheckError, one row each:
 *   X(NAME, name, bit, notWritten)
 *   NAME        the suffix of the ZTV_ERROR_ constant
 *   name        the lower-case name tools and bindings print
 *   notWritten  1 when a capture that reports it left its frame unwritten */
#define ZTV_ERROR_BOARD 0x0080 /* the board's own resources (memory, threads) failed */
#define ZTV_ERROR_BITS(X)                                                                          \
    X(NO_SIGNAL, "no-signal", 0x0001, 0)                                                           \
    X(FORMAT, "format", 0x0002, 1)                                                                 \
    X(FRAME_SIZE, "frame-size", 0x0004, 1)                                                         \
    X(BAD_RECORD, "bad-record", 0x0008, 1)                                                         \
    X(BAD_ARGUMENT, "bad-argument", 0x0010, 0)                                                     \
    X(DROPPED, "dropped", 0x0020, 0)                                                               \
    X(BAD_ADDRESS, "bad-address", 0x0040, 1)                                                       \
    X(BOARD, "board", 0x0080, 1)

#define ZTV_ERROR_CHECK_(NAME, name, bit, notWritten)                                              \
    ZTV_STATIC_ASSERT(ZTV_ERROR_##NAME == (bit), "error bit " name);
ZTV_ERROR_BITS(ZTV_ERROR_CHECK_)
#undef ZTV_ERROR_CHECK_

/* Answers of IsFinished (command 11). The library ends a wait on any answer
 * but 0; the board gives these: */
#define ZTV_FINISHED_PENDING 0      /* not finished yet */
#define ZTV_FINISHED_DONE 1         /* finished; a grab's frame is written */
#define ZTV_FINISHED_TIMED_OUT 2    /* an event wait that ended by its timeout */
#define ZTV_FINISHED_UNKNOWN (-1)   /* never issued (or the grabber is not live) */
#define ZTV_FINISHED_DISCARDED (-2) /* discarded by KillQueue or Reset */
#define ZTV_FINISHED_FAILED (-3)    /* the board could not carry it out (ZTV_ERROR_BOARD) */

#ifdef __cplusplus
}
#endif
#endif
