#pragma once

#include <cstdint>

namespace vandrel {

// Symbolic names of request codes and statuses for traces, statistics and log lines. Both return constant
// texts that live for the whole process; they neither allocate, lock nor translate, so any thread may call
// them at any time.

// "OP_UNKNOWN" for every code without a name, codes below 1 and above 255 included.
const char *GetOpName(std::int16_t code);

// "UNKNOW_STATUS" for every value without a name, positive ones included.
const char *GetErrorName(std::int32_t status);

} // namespace vandrel
