// Internal helpers of libqelrodidavec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/apputils/log.h"
