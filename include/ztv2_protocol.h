/** @file ztv2_protocol.h
 * The board's wire protocol, for driver writers and for every part of this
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

/** Pixel formats, one row each:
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

/** Number of pixel formats. */
#define ZTV_PIXEL_FORMAT_COUNT 7

/* The table agrees with the codes of the library's header. */
/** @cond */
#define ZTV_PIXEL_CHECK_(NAME, name, code, bytes, planes)                                          \
    ZTV_STATIC_ASSERT(ZTV_PIXEL_##NAME == (code), "pixel code of " name);
ZTV_PIXEL_FORMATS(ZTV_PIXEL_CHECK_)
#undef ZTV_PIXEL_CHECK_

#define ZTV_PIXEL_ONE_(NAME, name, code, bytes, planes) +1
ZTV_STATIC_ASSERT(0 ZTV_PIXEL_FORMATS(ZTV_PIXEL_ONE_) == ZTV_PIXEL_FORMAT_COUNT, "pixel formats");
#undef ZTV_PIXEL_ONE_
/** @endcond */

/** Error bit of CheckError: the board's own resources (memory, threads)
 *  failed. The other bits are in ztv2_nt.h. */
#define ZTV_ERROR_BOARD 0x0080
/** Error bits of CheckError, one row each:
 *   X(NAME, name, bit, notWritten)
 *   NAME        the suffix of the ZTV_ERROR_ constant
 *   name        the lower-case name tools and bindings print
 *   notWritten  1 when a capture that reports it left its frame unwritten */
#define ZTV_ERROR_BITS(X)                                                                          \
    X(NO_SIGNAL, "no-signal", 0x0001, 0)                                                           \
    X(FORMAT, "format", 0x0002, 1)                                                                 \
    X(FRAME_SIZE, "frame-size", 0x0004, 1)                                                         \
    X(BAD_RECORD, "bad-record", 0x0008, 1)                                                         \
    X(BAD_ARGUMENT, "bad-argument", 0x0010, 0)                                                     \
    X(DROPPED, "dropped", 0x0020, 0)                                                               \
    X(BAD_ADDRESS, "bad-address", 0x0040, 1)                                                       \
    X(BOARD, "board", 0x0080, 1)

/** @cond */
#define ZTV_ERROR_CHECK_(NAME, name, bit, notWritten)                                              \
    ZTV_STATIC_ASSERT(ZTV_ERROR_##NAME == (bit), "error bit " name);
ZTV_ERROR_BITS(ZTV_ERROR_CHECK_)
#undef ZTV_ERROR_CHECK_
/** @endcond */

/** @name Device names
 * A driver answers under either name; the library tries the first, then
 * the second. On Windows the second name is opened with delete-on-close, so
 * that a dynamically loaded driver is unloaded with it. @{ */
#define ZTV_DEVICE_WINDOWS "\\\\.\\ZTV"            /**< Windows, tried first */
#define ZTV_DEVICE_WINDOWS_SECOND "\\\\.\\ZTV.vxd" /**< Windows, tried second */
#define ZTV_DEVICE_LINUX "/dev/ztv"                /**< Linux, tried first */
#define ZTV_DEVICE_LINUX_SECOND "/dev/ztv.vxd"     /**< Linux, tried second */
#ifdef _WIN32
#define ZTV_DEVICE ZTV_DEVICE_WINDOWS               /**< this system's first name */
#define ZTV_DEVICE_SECOND ZTV_DEVICE_WINDOWS_SECOND /**< this system's second name */
#else
#define ZTV_DEVICE ZTV_DEVICE_LINUX               /**< this system's first name */
#define ZTV_DEVICE_SECOND ZTV_DEVICE_LINUX_SECOND /**< this system's second name */
#endif
/** @} */

/** The one device-control code, composed as the platform composes such
 * codes: device type in bits 16-31, required access in bits 14-15, function
 * in bits 2-13, transfer method in bits 0-1. */
#define ZTV_CONTROL_CODE_OF(type, access, function, method)                                        \
    ((((uint32_t)(type)) << 16) | (((uint32_t)(access)) << 14) | (((uint32_t)(function)) << 2) |   \
     ((uint32_t)(method)))
#define ZTV_CONTROL_DEVICE_TYPE 0x22  /**< the board's device type */
#define ZTV_CONTROL_ACCESS_ANY 0      /**< any access */
#define ZTV_CONTROL_FUNCTION 0x801    /**< the command transfer */
#define ZTV_CONTROL_METHOD_BUFFERED 0 /**< input copied in, output copied back */
/** The control code of every command transfer, 0x222004. */
#define ZTV_CONTROL_CODE                                                                           \
    ZTV_CONTROL_CODE_OF(ZTV_CONTROL_DEVICE_TYPE, ZTV_CONTROL_ACCESS_ANY, ZTV_CONTROL_FUNCTION,     \
                        ZTV_CONTROL_METHOD_BUFFERED)
ZTV_STATIC_ASSERT(ZTV_CONTROL_CODE == 0x222004u, "control code");

/** The interface version DriverVersion (command 136) answers; OpenLibrary
 * refuses a driver that answers anything else. */
#define ZTV_INTERFACE_VERSION 640

/** The command block: eight slots of the address width, low byte first.
 * Narrow form (4-byte addresses): 32 bytes; wide form (8-byte addresses):
 * 64 bytes. A driver tells the forms apart by the input length (Windows) or
 * by the entry point of the caller (Linux: the compat ioctl of a 32-bit
 * caller). Slot 0 carries the code, slots 1-6 the arguments, slot 7
 * nothing; the driver writes its reply into the reply slot, and the output
 * it may write is the block's first two slots. A 32-bit argument or reply
 * fills the low 32 bits of its slot, a 16-bit one the low 16 bits; the rest
 * of the slot is zero as sent. */
#define ZTV_BLOCK_SLOTS 8      /**< slots of a block */
#define ZTV_REPLY_SLOT 1       /**< the slot the driver answers in */
#define ZTV_OUTPUT_SLOTS 2     /**< slots the driver may write */
#define ZTV_NARROW_SLOT_SIZE 4 /**< bytes of a slot, 32-bit forms */
#define ZTV_WIDE_SLOT_SIZE 8   /**< bytes of a slot, 64-bit form */
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef uint64_t ZtvSlot;                /**< one slot of this form's block */
#define ZTV_SLOT_SIZE ZTV_WIDE_SLOT_SIZE /**< bytes of a slot in this form */
#else
typedef uint32_t ZtvSlot; /**< one slot of this form's block */
#define ZTV_SLOT_SIZE ZTV_NARROW_SLOT_SIZE /**< bytes of a slot in this form */
#endif
#define ZTV_BLOCK_SIZE (ZTV_BLOCK_SLOTS * ZTV_SLOT_SIZE)   /**< input length */
#define ZTV_OUTPUT_SIZE (ZTV_OUTPUT_SLOTS * ZTV_SLOT_SIZE) /**< output length */

/** The command block of this form. */
typedef struct ZtvCommandBlock {
    ZtvSlot slot[ZTV_BLOCK_SLOTS]; /**< code, arguments 1-6, unused */
} ZtvCommandBlock;
ZTV_STATIC_ASSERT(sizeof(ZtvSlot) == sizeof(void *), "a slot holds an address");
ZTV_STATIC_ASSERT(sizeof(ZtvCommandBlock) == ZTV_BLOCK_SIZE, "block size");

/** Argument kinds, one letter per slot in the command list:
 *   X(letter, name, bits)
 *   bits  16 or 32 for values; 0 for an address, which fills its slot */
#define ZTV_ARGUMENT_KINDS(X)                                                                      \
    X('g', "grabber", 0)                                                                           \
    X('t', "grabber-or-token", 0)                                                                  \
    X('n', "board", 16)                                                                            \
    X('f', "frame", 0)                                                                             \
    X('w', "flags", 16)                                                                            \
    X('r', "request", 32)                                                                          \
    X('s', "selector", 16)                                                                         \
    X('v', "value", 16)                                                                            \
    X('h', "value16", 16)                                                                          \
    X('l', "value32", 32)                                                                          \
    X('m', "mask", 32)                                                                             \
    X('c', "count", 32)
/** grabber: a grabber handle, the address of a GrabberRecord.
 * grabber-or-token: a grabber handle, or on the failure path of AllocateFG
 * the board token itself (an odd 32-bit value; a record address never is).
 * frame: a frame handle, the address of a FrameRecord. flags: the flags word
 * of a queued command (ZTV_NOWAIT). count: computed by the library from a
 * float. The others are passed through unchanged. */

/** Reply forms. */
#define ZTV_REPLY_16 1      /**< the reply slot's low 16 bits, signed */
#define ZTV_REPLY_32 2      /**< the reply slot's low 32 bits */
#define ZTV_REPLY_REQUEST 3 /**< a 32-bit request handle; 0 = refused */
#define ZTV_REPLY_SUCCESS 4 /**< the transfer's own success; the slot is not read */

/** The commands, one row each, in code order:
 *   X(Name, code, arguments, reply, queued)
 *   Name       the command's name (the operation that sends it, mostly)
 *   code       slot 0
 *   arguments  one ZTV_ARGUMENT_KINDS letter per slot, from slot 1
 *   reply      a ZTV_REPLY_ form
 *   queued     1 when the driver queues the work and answers a request
 * No other code is ever sent. */
#define ZTV_COMMANDS(X)                                                                            \
    X(ReadRevision, 1, "g", ZTV_REPLY_16, 0)                                                       \
    X(Reset, 2, "g", ZTV_REPLY_SUCCESS, 0)                                                         \
    X(CheckError, 3, "g", ZTV_REPLY_32, 0)                                                         \
    X(ReadProtection, 4, "g", ZTV_REPLY_16, 0)                                                     \
    X(ReadSerial, 5, "g", ZTV_REPLY_32, 0)                                                         \
    X(GetIOType, 6, "gs", ZTV_REPLY_16, 0)                                                         \
    X(ReadIO, 8, "g", ZTV_REPLY_32, 0)                                                             \
    X(WriteImmediateIO, 9, "gll", ZTV_REPLY_16, 0)                                                 \
    X(WaitVB, 10, "g", ZTV_REPLY_16, 0)                                                            \
    X(IsFinished, 11, "gr", ZTV_REPLY_16, 0)                                                       \
    X(KillQueue, 12, "g", ZTV_REPLY_SUCCESS, 0)                                                    \
    X(SetFieldCount, 13, "gl", ZTV_REPLY_16, 0)                                                    \
    X(GetFieldCount, 14, "g", ZTV_REPLY_32, 0)                                                     \
    X(SetHoldoffStart, 15, "gsv", ZTV_REPLY_16, 0)                                                 \
    X(SetHoldoffWidth, 16, "gsv", ZTV_REPLY_16, 0)                                                 \
    X(SetHoldoffMask, 17, "gm", ZTV_REPLY_16, 0)                                                   \
    X(SetDecisionPoint, 18, "gsv", ZTV_REPLY_16, 0)                                                \
    X(SetDebounce, 19, "gsv", ZTV_REPLY_16, 0)                                                     \
    X(VideoType, 20, "g", ZTV_REPLY_16, 0)                                                         \
    X(GetXResolution, 21, "g", ZTV_REPLY_16, 0)                                                    \
    X(GetYResolution, 22, "g", ZTV_REPLY_16, 0)                                                    \
    X(GetWidth, 23, "g", ZTV_REPLY_16, 0)                                                          \
    X(GetHeight, 24, "g", ZTV_REPLY_16, 0)                                                         \
    X(GetLeft, 25, "g", ZTV_REPLY_16, 0)                                                           \
    X(GetTop, 26, "g", ZTV_REPLY_16, 0)                                                            \
    X(GetSwitch, 27, "g", ZTV_REPLY_16, 0)                                                         \
    X(GetCamera, 28, "g", ZTV_REPLY_16, 0)                                                         \
    X(GetChromaControl, 29, "g", ZTV_REPLY_16, 0)                                                  \
    X(GetLumaControl, 30, "g", ZTV_REPLY_16, 0)                                                    \
    X(GetVideoDetect, 31, "g", ZTV_REPLY_16, 0)                                                    \
    X(GetHoldoffStart, 32, "gs", ZTV_REPLY_16, 0)                                                  \
    X(GetHoldoffWidth, 33, "gs", ZTV_REPLY_16, 0)                                                  \
    X(GetHoldoffMask, 34, "g", ZTV_REPLY_32, 0)                                                    \
    X(GetDecisionPoint, 35, "gs", ZTV_REPLY_16, 0)                                                 \
    X(GetDebounce, 36, "gs", ZTV_REPLY_16, 0)                                                      \
    X(TriggerStrobe, 37, "ghl", ZTV_REPLY_16, 0)                                                   \
    X(SyncStrobe, 38, "ghhh", ZTV_REPLY_16, 0)                                                     \
    X(FireStrobe, 39, "gl", ZTV_REPLY_16, 0)                                                       \
    X(GetModelNumber, 40, "g", ZTV_REPLY_16, 0)                                                    \
    X(DriverStatus, 100, "", ZTV_REPLY_16, 0)                                                      \
    X(BoardAllocate, 101, "n", ZTV_REPLY_32, 0)                                                    \
    X(BoardFree, 102, "t", ZTV_REPLY_16, 0)                                                        \
    X(Wait, 103, "gw", ZTV_REPLY_REQUEST, 1)                                                       \
    X(SetContrast, 104, "gcw", ZTV_REPLY_REQUEST, 1)                                               \
    X(SetBrightness, 105, "gcw", ZTV_REPLY_REQUEST, 1)                                             \
    X(SetHue, 106, "gcw", ZTV_REPLY_REQUEST, 1)                                                    \
    X(SetSaturation, 107, "gccw", ZTV_REPLY_REQUEST, 1)                                            \
    X(WaitAnyEvent, 108, "glllw", ZTV_REPLY_REQUEST, 1)                                            \
    X(WaitAllEvents, 109, "glllw", ZTV_REPLY_REQUEST, 1)                                           \
    X(SwitchCamera, 110, "gw", ZTV_REPLY_REQUEST, 1)                                               \
    X(SetCamera, 111, "gvw", ZTV_REPLY_REQUEST, 1)                                                 \
    X(GetContrast, 112, "g", ZTV_REPLY_32, 0)                                                      \
    X(GetBrightness, 113, "g", ZTV_REPLY_32, 0)                                                    \
    X(GetHue, 114, "g", ZTV_REPLY_32, 0)                                                           \
    X(GetSaturation, 115, "g", ZTV_REPLY_32, 0)                                                    \
    X(Grab, 116, "gfw", ZTV_REPLY_REQUEST, 1)                                                      \
    X(GrabContinuous, 117, "gfhw", ZTV_REPLY_REQUEST, 1)                                           \
    X(SwitchGrab, 118, "gllllw", ZTV_REPLY_REQUEST, 1)                                             \
    X(SetVideoLevel, 119, "gc", ZTV_REPLY_16, 0)                                                   \
    X(GetVideoLevel, 120, "g", ZTV_REPLY_32, 0)                                                    \
    X(SetStrobePeriod, 121, "gsc", ZTV_REPLY_16, 0)                                                \
    X(SetDoubleStrobe, 122, "gsc", ZTV_REPLY_16, 0)                                                \
    X(GetStrobePeriod, 123, "gs", ZTV_REPLY_32, 0)                                                 \
    X(GetDoubleStrobe, 124, "gs", ZTV_REPLY_32, 0)                                                 \
    X(ZTSetPixelFormat, 125, "gv", ZTV_REPLY_REQUEST, 1)                                           \
    X(SetXResolution, 126, "gv", ZTV_REPLY_16, 0)                                                  \
    X(SetYResolution, 127, "gv", ZTV_REPLY_16, 0)                                                  \
    X(SetWidth, 128, "gv", ZTV_REPLY_16, 0)                                                        \
    X(SetHeight, 129, "gv", ZTV_REPLY_16, 0)                                                       \
    X(SetLeft, 130, "gv", ZTV_REPLY_16, 0)                                                         \
    X(SetTop, 131, "gv", ZTV_REPLY_16, 0)                                                          \
    X(SetChromaControl, 132, "gv", ZTV_REPLY_16, 0)                                                \
    X(SetLumaControl, 133, "gv", ZTV_REPLY_16, 0)                                                  \
    X(SetVideoDetect, 134, "gv", ZTV_REPLY_16, 0)                                                  \
    X(SetIOType, 135, "gsv", ZTV_REPLY_16, 0)                                                      \
    X(DriverVersion, 136, "", ZTV_REPLY_16, 0)

#define ZTV_COMMAND_COUNT 76    /**< rows of ZTV_COMMANDS */
#define ZTV_COMMAND_HIGHEST 136 /**< the highest command code */

/* The list agrees with itself: a command is queued exactly when it answers
 * a request, and the count is the number of rows. */
/** @cond */
#define ZTV_COMMAND_CHECK_(Name, code, arguments, reply, queued)                                   \
    ZTV_STATIC_ASSERT(((reply) == ZTV_REPLY_REQUEST) == (queued) && (code) <= ZTV_COMMAND_HIGHEST, \
                      "command " #Name);
ZTV_COMMANDS(ZTV_COMMAND_CHECK_)
#undef ZTV_COMMAND_CHECK_
#define ZTV_COMMAND_ONE_(Name, code, arguments, reply, queued) +1
ZTV_STATIC_ASSERT(0 ZTV_COMMANDS(ZTV_COMMAND_ONE_) == ZTV_COMMAND_COUNT, "command count");
#undef ZTV_COMMAND_ONE_
/** @endcond */

/** Answers of IsFinished (command 11). The library ends a wait on any answer
 * but 0; the board gives these: */
#define ZTV_FINISHED_PENDING 0      /**< not finished yet */
#define ZTV_FINISHED_DONE 1         /**< finished; a grab's frame is written */
#define ZTV_FINISHED_TIMED_OUT 2    /**< an event wait that ended by its timeout */
#define ZTV_FINISHED_UNKNOWN (-1)   /**< never issued (or the grabber is not live) */
#define ZTV_FINISHED_DISCARDED (-2) /**< discarded by KillQueue or Reset */
#define ZTV_FINISHED_FAILED (-3)    /**< the board could not carry it out (ZTV_ERROR_BOARD) */

#ifdef __cplusplus
}
#endif
#endif
