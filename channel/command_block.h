// The command block: eight address-wide slots, sent to the driver and
// answered in place. Slot 0 carries the code, slots 1-6 the arguments; the
// reply comes back in slot 1.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ztv2_protocol.h"

typedef ZtvSlot Slot;

struct CommandBlock {
    Slot slot[ZTV_BLOCK_SLOTS];
};

static_assert(sizeof(Slot) == sizeof(void *), "a slot holds an address");
static_assert(sizeof(CommandBlock) == ZTV_BLOCK_SIZE, "32 or 64 bytes");
static_assert(offsetof(CommandBlock, slot[ZTV_REPLY_SLOT]) == sizeof(void *), "reply slot");

// The one device-control code of the driver.
constexpr uint32_t kControlCode = ZTV_CONTROL_CODE;
// The driver answers into slots 0 and 1.
constexpr uint32_t kOutputSize = ZTV_OUTPUT_SIZE;

// Issues one transfer on the device connection. Returns nonzero when the
// driver completed it successfully.
int32_t SendCommand(CommandBlock *block);
