/*
 * Turns the text of the ZTV_VIRTUAL_* variables into a ZtvBoardSettings. Number checks one
 * unsigned decimal field and Items walks a comma list without copying it; the Parse functions
 * build on these and change the settings only when the whole text is valid. FromEnvironment starts
 * from ztv_board_default_settings(), runs the parser of each variable that is set and not empty,
 * and prints any failure on standard error. One shared error buffer is filled by a parser only
 * when it returns false.
 */
#include "settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "machine.h"
#include "trace.h"

namespace ztv::settings {

namespace {

// A whole decimal number in [low, high].
bool Number(const char *text, size_t length, long low, long high, long *value) {
    // The nine-digit cap keeps v below 10^9, inside even a 32-bit long. No sign, space or other
    // character is accepted, but leading zeros are: "007" gives 7.
    if (length == 0 || length > 9) return false;
    long v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

// Calls `item` for every comma-separated item; stops at the first false.
template <typename F> bool Items(const char *text, F item) {
    const char *p = text;
    for (;;) {
        const char *end = strchr(p, ',');
        const size_t length = end ? size_t(end - p) : strlen(p);
        if (!item(p, length)) return false;
        if (!end) return true;
        p = end + 1;
    }
}

} // namespace

bool ParseBoards(const char *text, ZtvBoardSettings &settings, char *error, size_t size) {
    long n;
    // The limit is board::kMaxBoards, and settings.boards is left unchanged on failure.
    if (!Number(text, strlen(text), 1, board::kMaxBoards, &n)) {
        snprintf(error, size, "%s must be 1 to %d, not \"%s\"", kBoards, board::kMaxBoards, text);
        return false;
    }
    settings.boards = int(n);
    return true;
}

bool ParseTime(const char *text, ZtvBoardSettings &settings, char *error, size_t size) {
    // The match is case-sensitive: "Real" is refused.
    if (strcmp(text, "real") == 0) {
        settings.time = ZTV_BOARD_TIME_REAL;
    } else if (strcmp(text, "stepped") == 0) {
        settings.time = ZTV_BOARD_TIME_STEPPED;
    } else {
        snprintf(error, size, "%s must be real or stepped, not \"%s\"", kTime, text);
        return false;
    }
    return true;
}

bool ParseDropFields(const char *text, ZtvBoardSettings &settings, char *error, size_t size) {
    long n;
    if (!Number(text, strlen(text), 0, kMaxDropPercent, &n)) {
        snprintf(error, size, "%s must be a percentage 0 to %d, not \"%s\"", kDropFields,
                 kMaxDropPercent, text);
        return false;
    }
    settings.dropPercent = int(n);
    return true;
}

bool ParseNoSignal(const char *text, ZtvBoardSettings &settings, char *error, size_t size) {
    uint8_t dead[board::kMaxBoards];
    memcpy(dead, settings.deadCameras, sizeof dead);
    const bool ok = Items(text, [&](const char *item, size_t length) {
        const char *colon = static_cast<const char *>(memchr(item, ':', length));
        long boardIndex = -1, camera;
        if (colon) {
            if (!Number(item, size_t(colon - item), 0, board::kMaxBoards - 1, &boardIndex))
                return false;
            // The length after the colon. "1:" leaves 0 here, which Number refuses.
            const size_t rest = length - size_t(colon - item) - 1;
            if (!Number(colon + 1, rest, 0, board::kCameras - 1, &camera)) return false;
        } else if (!Number(item, length, 0, board::kCameras - 1, &camera)) {
            return false;
        }
        for (int b = 0; b < board::kMaxBoards; ++b)
            if (boardIndex < 0 || boardIndex == b) dead[b] = uint8_t(dead[b] | (1u << camera));
        return true;
    });
    if (!ok) {
        snprintf(error, size, "%s must list cameras 0-3 or board:camera pairs, not \"%s\"",
                 kNoSignal, text);
        return false;
    }
    memcpy(settings.deadCameras, dead, sizeof dead);
    return true;
}

bool ParseCommands(const char *text, uint8_t *set, char *error, size_t size) {
    // A 256-bit set filled by board::SetCode and merged into `set` only if every item names a
    // command. Codes are added to what is already there.
    uint8_t codes[32] = {};
    const char *bad = nullptr;
    size_t badLength = 0;
    const bool ok = Items(text, [&](const char *item, size_t length) {
        const int32_t code = trace::CommandCode(item, length);
        if (code < 0) {
            bad = item;
            badLength = length;
            return false;
        }
        board::SetCode(codes, uint32_t(code));
        return true;
    });
    if (!ok) {
        // bad is not terminated at the comma, so the precision prints only the failing item.
        snprintf(error, size, "\"%.*s\" is not a command name or code", int(badLength), bad);
        return false;
    }
    for (int i = 0; i < 32; ++i)
        set[i] = uint8_t(set[i] | codes[i]);
    return true;
}

// An unset or empty variable is skipped and keeps its default. A bad value is reported, and the
// parsers leave the setting untouched.
ZtvBoardSettings FromEnvironment(const char **tracePath) {
    ZtvBoardSettings s = ztv_board_default_settings();
    char error[256];
    const auto report = [&](bool ok) {
        if (!ok) fprintf(stderr, "ztv-virtual: %s; using the default\n", error);
    };
    const char *v;
    if ((v = getenv(kBoards)) && *v) report(ParseBoards(v, s, error, sizeof error));
    if ((v = getenv(kTime)) && *v) report(ParseTime(v, s, error, sizeof error));
    if ((v = getenv(kDropFields)) && *v) report(ParseDropFields(v, s, error, sizeof error));
    if ((v = getenv(kNoSignal)) && *v) report(ParseNoSignal(v, s, error, sizeof error));
    if ((v = getenv(kRefuse)) && *v) report(ParseCommands(v, s.refuse, error, sizeof error));
    if ((v = getenv(kFailTransfer)) && *v)
        report(ParseCommands(v, s.failTransfer, error, sizeof error));
    v = getenv(kTrace);
    *tracePath = v && *v ? v : nullptr;
    return s;
}

} // namespace ztv::settings
