// Internal helpers of libqelrodidavec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/core/log.h"

extern "C" QELLogModule RODIDAVE_g_logModule;

#define RODIDAVE_SUBMODULE_UTILS 0x3000

namespace rodidave {

// MD5 (RFC 1321) of a byte string.
void md5(const void *data, size_t length, uint8_t digest[16]);

}  // namespace rodidave
