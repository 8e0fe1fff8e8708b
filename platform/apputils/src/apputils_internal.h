// Internal helpers of libqelrodidavec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/apputils/log.h"

namespace rodidave {

// MD5 (RFC 1321) of a byte string.
void md5(const void *data, size_t length, uint8_t digest[16]);

}  // namespace rodidave
