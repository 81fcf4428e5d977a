// The command codes of the driver protocol, from the protocol's command
// list. No other code is ever sent.
#pragma once

#include <stdint.h>

#include "ztv2_protocol.h"

enum CommandCode : uint32_t {
#define ZTV_COMMAND_CODE_(Name, code, arguments, reply, queued) k##Name = code,
    ZTV_COMMANDS(ZTV_COMMAND_CODE_)
#undef ZTV_COMMAND_CODE_
};
