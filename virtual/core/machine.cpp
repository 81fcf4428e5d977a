// The machine: every board of the system, the commands that name no board
// (the driver's version and status, allocation and release), the ticker of
// real time, and the one entry through which a host hands in a command block.
#include "machine.h"

#include <string.h>

#include <new>

namespace ztv::board {

namespace {

constexpr int64_t kTickNanoseconds = 4000000; // the ticker's period

void Lock(Machine &m) { m.host.lock(m.host.context); }
void Unlock(Machine &m) { m.host.unlock(m.host.context); }

// Real time: every allocated board is kept up to the clock, so continuous
// grabbing lands in its frame even while the program sends nothing.
void Tick(void *argument) {
    Machine &m = *static_cast<Machine *>(argument);
    for (;;) {
        m.host.sleepUntil(m.host.context, m.host.now(m.host.context) + kTickNanoseconds);
        Lock(m);
        const bool stop = m.tickerStop;
        if (!stop)
            for (int i = 0; i < m.settings.boards; ++i)
                if (m.boards[i].allocated) CatchUp(m, m.boards[i]);
        Unlock(m);
        if (stop) return;
    }
}

// Starts the ticker in real time if it is not running. A board that needs
// it and cannot have it reports the board's own failure; it still answers,
// catching up at every command.
void EnsureTicker(Machine &m, Board &b) {
    if (m.settings.time != ZTV_BOARD_TIME_REAL || m.tickerRunning) return;
    m.tickerStop = false;
    if (m.host.startThread(m.host.context, Tick, &m)) {
        m.tickerRunning = true;
        return;
    }
    b.errors |= ZTV_ERROR_BOARD;
    TraceEvent(m, b, "the board's timing thread could not be started; at field", 0,
               (long long)b.field);
}

// The board named by the grabber record at `address`, or null. A token
// that looks like one of ours but is no longer live marks the board it names.
Board *BoardOf(Machine &m, uintptr_t address) {
    GrabberRecord record;
    if (!ReadBytes(m, address, &record, sizeof record)) return nullptr;
    const uint32_t token = uint32_t(record.boardToken);
    const int index = int((token >> 8) & 0xF);
    if (index >= m.settings.boards) return nullptr;
    Board &b = m.boards[index];
    if (!b.allocated || b.token != record.boardToken) {
        if (b.allocated && (token & 0xF00000FFu) == 0x20000001u) b.errors |= ZTV_ERROR_BAD_RECORD;
        return nullptr;
    }
    return &b;
}

Reply Allocate(Machine &m, const CommandBlock &block, bool refuse, Board **named,
               trace::Line &detail) {
    const int16_t n = Arg16(block.slot[1]);
    trace::Append(detail, "board=%d", n);
    if (n < 0 || n >= m.settings.boards || m.boards[n].allocated || refuse) return {0, true};
    Board &b = m.boards[n];
    // Another process may hold the board: ownership is the system's.
    const int claim = m.host.claimBoard(m.host.context, n);
    if (claim != ZTV_CLAIM_OWNED) {
        trace::Append(detail, claim == ZTV_CLAIM_TAKEN ? " [held by another process]"
                                                       : " [board ownership unavailable]");
        return {0, true};
    }
    b.claimed = true;
    CatchUp(m, b);
    ++m.generation;
    b.token = int32_t(0x20000001u | ((m.generation & 0xFFFu) << 16) | (uint32_t(n) << 8));
    b.allocated = true;
    Defaults(m, b);
    EnsureTicker(m, b);
    *named = &b;
    return {b.token, true};
}

void Release(Machine &m, Board &b) {
    if (b.claimed) m.host.releaseBoard(m.host.context, b.index);
    b.claimed = false;
    b.allocated = false;
    b.token = 0;
}

Reply Free(Machine &m, const CommandBlock &block, bool refuse, Board **named, trace::Line &detail) {
    const Slot value = block.slot[1];
    Board *board = nullptr;
    // The failure path of allocation hands back the bare token, which is
    // odd; a record address never is.
    if (value <= 0xFFFFFFFFu && (value & 1)) {
        const int32_t token = int32_t(uint32_t(value));
        trace::Append(detail, "token=0x%08X", uint32_t(token));
        for (int i = 0; i < m.settings.boards; ++i)
            if (m.boards[i].allocated && m.boards[i].token == token) board = &m.boards[i];
    } else {
        trace::Append(detail, "grabber=0x%llx", (unsigned long long)value);
        board = BoardOf(m, ArgAddress(value));
    }
    *named = board;
    if (board == nullptr || refuse) return {0, true};
    CatchUp(m, *board);
    Defaults(m, *board);
    Release(m, *board);
    return {1, true};
}

// Serves one command block that was read from the application.
bool Serve(Machine &m, CommandBlock &block) {
    const uint32_t code = uint32_t(block.slot[0]);
    const trace::Command *command = trace::FindCommand(code);
    trace::Line detail;
    trace::Clear(detail);
    if (CodeSet(m.settings.failTransfer, code)) {
        TraceCommand(m, nullptr, block, "fault injected", 0, false);
        return false;
    }
    const bool refuse = CodeSet(m.settings.refuse, code);
    const bool success = command && command->reply == ZTV_REPLY_SUCCESS;
    Board *board = nullptr;
    Reply reply = {0, true};
    if (command == nullptr) {
        reply = {0, false};
    } else if (code == kDriverVersion) {
        reply = {ZTV_INTERFACE_VERSION, true};
    } else if (code == kDriverStatus) {
        reply = {int16_t(m.settings.boards), true};
    } else if (code == kBoardAllocate) {
        reply = Allocate(m, block, refuse, &board, detail);
    } else if (code == kBoardFree) {
        reply = Free(m, block, refuse, &board, detail);
    } else {
        board = BoardOf(m, ArgAddress(block.slot[1]));
        if (board == nullptr) {
            // An unknown grabber: nothing is done, and a wait on it ends.
            reply = {code == kIsFinished ? int32_t(ZTV_FINISHED_UNKNOWN) : 0, !success};
            trace::Append(detail, "grabber=0x%llx unknown", (unsigned long long)block.slot[1]);
        } else if (refuse) {
            reply = {0, !success};
            trace::Append(detail, "refused by fault injection");
        } else {
            EnsureTicker(m, *board);
            CatchUp(m, *board);
            reply = Serve(m, *board, block, detail);
        }
    }
    if (refuse && !success) reply.value = 0;
    TraceCommand(m, board, block, detail.text, reply.value, reply.ok);
    if (!reply.ok) return false;
    block.slot[ZTV_REPLY_SLOT] = Slot(uint32_t(reply.value));
    return true;
}

} // namespace

} // namespace ztv::board

using namespace ztv::board;

extern "C" {

ZtvBoardSettings ztv_board_default_settings(void) {
    ZtvBoardSettings s;
    memset(&s, 0, sizeof s);
    s.boards = 2;
    s.time = ZTV_BOARD_TIME_REAL;
    return s;
}

ZtvBoardMachine *ztv_board_create(const ZtvBoardSettings *settings, const ZtvBoardHost *host) {
    void *block = host->allocate(host->context, sizeof(Machine));
    if (block == nullptr) return nullptr;
    Machine *m = new (block) Machine;
    m->settings = *settings;
    m->host = *host;
    if (m->settings.boards < 1) m->settings.boards = 1;
    if (m->settings.boards > kMaxBoards) m->settings.boards = kMaxBoards;
    if (m->settings.dropPercent < 0) m->settings.dropPercent = 0;
    if (m->settings.dropPercent > 100) m->settings.dropPercent = 100;
    m->generation = 0;
    m->tickerRunning = m->tickerStop = false;
    m->pixels = nullptr;
    m->scratch = nullptr;
    ztv::trace::Clear(m->line);
    const int64_t now = host->now(host->context);
    for (int i = 0; i < kMaxBoards; ++i) {
        Board &b = m->boards[i];
        b = Board{};
        b.index = i;
        b.epoch = now;
        b.nextHandle = kFirstHandle;
        b.standard = CameraStandard(b);
        Defaults(*m, b);
    }
    return m;
}

void ztv_board_destroy(ZtvBoardMachine *m) {
    if (m == nullptr) return;
    Lock(*m);
    const bool ticking = m->tickerRunning;
    m->tickerStop = true;
    Unlock(*m);
    if (ticking) m->host.joinThread(m->host.context);
    for (Board &b : m->boards)
        if (b.allocated) Release(*m, b);
    const ZtvBoardHost host = m->host;
    host.release(host.context, m->pixels);
    host.release(host.context, m->scratch);
    m->~Machine();
    host.release(host.context, m);
}

int ztv_board_transfer(ZtvBoardMachine *m, uintptr_t address, size_t inLength, size_t outLength) {
    if (inLength != ZTV_BLOCK_SIZE || outLength != ZTV_OUTPUT_SIZE) return ZTV_TRANSFER_LENGTH;
    const ZtvBoardHost &h = m->host;
    // The block is application memory like any record. Its output part is
    // written back unchanged before anything is done, so that a command
    // whose answer cannot be delivered has no effect.
    CommandBlock block;
    if (!h.read(h.context, address, &block, sizeof block) ||
        !h.write(h.context, address, &block, ZTV_OUTPUT_SIZE))
        return ZTV_TRANSFER_FAULT;
    Lock(*m);
    const bool ok = Serve(*m, block);
    Unlock(*m);
    if (!ok) return ZTV_TRANSFER_FAILED;
    if (!h.write(h.context, address, &block, ZTV_OUTPUT_SIZE)) return ZTV_TRANSFER_FAULT;
    return ZTV_TRANSFER_DONE;
}

void ztv_board_forked(ZtvBoardMachine *m) {
    // The parent's ticker does not exist in this process.
    m->tickerRunning = false;
    m->tickerStop = false;
}

} // extern "C"
