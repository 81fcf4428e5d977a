/* The virtual board's core and the host that carries it.
 *
 * The core is platform-neutral: it models every board of the machine and
 * answers command blocks as the driver does, but it never touches the
 * system itself. A host (one per system: the Linux preload library, the
 * Windows injected library, a test's own) fills one ZtvBoardHost with the
 * system's services and hands every device-control transfer to
 * ztv_board_transfer.
 *
 * Plain C: the core may be linked into a host built by another compiler.
 * No function here throws or aborts; every failure is an answer.
 */
#ifndef ZTV_BOARD_HOST_H
#define ZTV_BOARD_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The system's services, as the core uses them. Every function gets the
 * host's `context` first. All of them must be callable from any thread. */
typedef struct ZtvBoardHost {
    void *context;

    /* The application's memory (records, pixels, the command block),
     * fault-safe: a copy from or to memory that is not there, or not
     * writable, answers 0 and changes nothing it cannot reach; 1 when all
     * n bytes were copied. The core never dereferences an application
     * address itself. */
    int (*read)(void *context, uintptr_t address, void *bytes, size_t n);
    int (*write)(void *context, uintptr_t address, const void *bytes, size_t n);

    /* The core's own memory: the machine and its render memory. Null when
     * it cannot be had; the core reports that as a board failure. */
    void *(*allocate)(void *context, size_t n);
    void (*release)(void *context, void *block);

    /* Monotonic clock in nanoseconds, and a sleep until such a time (it may
     * return early; the core looks at the clock again). */
    int64_t (*now)(void *context);
    void (*sleepUntil)(void *context, int64_t nanoseconds);

    /* The machine's one lock: transfers are served one at a time, as on a
     * device handle opened for synchronous transfers. Not recursive: the
     * core never takes it twice. A host that can fork makes the lock usable
     * in the child (see ztv_board_forked). */
    void (*lock)(void *context);
    void (*unlock)(void *context);

    /* Ownership of board `board` across every process of the system. claim
     * answers ZTV_CLAIM_OWNED when this process now owns it,
     * ZTV_CLAIM_TAKEN when another process does, ZTV_CLAIM_FAILED when the
     * store cannot be reached. The owner's exit, however it ends, releases
     * its boards. release gives back a board this process claimed. */
    int (*claimBoard)(void *context, int board);
    void (*releaseBoard)(void *context, int board);

    /* The real-time ticker: starts a thread running run(argument) and
     * answers 1, or answers 0 when no thread could be started. run returns
     * once ztv_board_destroy has asked it to; joinThread waits for that. */
    int (*startThread)(void *context, void (*run)(void *argument), void *argument);
    void (*joinThread)(void *context);

    /* One line of the trace (no newline); null for no trace. */
    void (*trace)(void *context, const char *line);
} ZtvBoardHost;

/* Answers of claimBoard. */
#define ZTV_CLAIM_OWNED 1
#define ZTV_CLAIM_TAKEN 0
#define ZTV_CLAIM_FAILED (-1)

/* Time: fields at the video rate, or one field per WaitVB. */
#define ZTV_BOARD_TIME_REAL 0
#define ZTV_BOARD_TIME_STEPPED 1

#define ZTV_BOARD_MAX_BOARDS 4
#define ZTV_BOARD_CAMERAS 4

/* What the machine is made with. Start from ztv_board_default_settings. */
typedef struct ZtvBoardSettings {
    int32_t boards;      /* 1-4 */
    int32_t time;        /* ZTV_BOARD_TIME_ */
    int32_t dropPercent; /* fields lost, 0-100, in a fixed pseudo-random sequence */
    /* Bit c: camera c of that board carries no signal (camera 3 never does). */
    uint8_t deadCameras[ZTV_BOARD_MAX_BOARDS];
    /* Bit n % 8 of byte n / 8: command code n is refused (answers 0), or its
     * transfer fails. */
    uint8_t refuse[32];
    uint8_t failTransfer[32];
} ZtvBoardSettings;

ZtvBoardSettings ztv_board_default_settings(void);

typedef struct ZtvBoardMachine ZtvBoardMachine;

/* Makes the machine; null when its memory cannot be had. Nothing is started
 * yet: the ticker starts with the first board allocated in real time. The
 * host must outlive the machine. */
ZtvBoardMachine *ztv_board_create(const ZtvBoardSettings *settings, const ZtvBoardHost *host);
/* Stops the ticker and frees the machine. */
void ztv_board_destroy(ZtvBoardMachine *machine);

/* Answers of ztv_board_transfer. */
#define ZTV_TRANSFER_DONE 0   /* answered in place */
#define ZTV_TRANSFER_FAULT 1  /* the block could not be read or written back: no effect */
#define ZTV_TRANSFER_LENGTH 2 /* lengths that are not this form's block and output */
#define ZTV_TRANSFER_FAILED 3 /* the command failed (unknown code, injected failure) */

/* Handles one command block at `block` in the application's memory:
 * reads inLength bytes (the form's block), checks that the output part
 * (outLength bytes) can be written back before acting on anything, serves
 * the command and writes the reply back. A block that cannot be answered
 * has no effect on the board. */
int ztv_board_transfer(ZtvBoardMachine *machine, uintptr_t block, size_t inLength,
                       size_t outLength);

/* In a child process made by fork, before anything else touches the
 * machine (the host's fork handler, after it has made its lock usable): the
 * parent's ticker thread does not exist here, so the next command starts a
 * new one. The boards the parent owned stay this child's too, as a device
 * handle is shared with a child. */
void ztv_board_forked(ZtvBoardMachine *machine);

#ifdef __cplusplus
}
#endif
#endif
