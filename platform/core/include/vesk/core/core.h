/* Everything of the core runtime in one include. */
#ifndef VESK_CORE_CORE_H
#define VESK_CORE_CORE_H

#include "vesk/core/basic_types.h"
#include "vesk/core/clock.h"
#include "vesk/core/collections.h"
#include "vesk/core/database.h"
#include "vesk/core/encoding.h"
#include "vesk/core/event.h"
#include "vesk/core/heap.h"
#include "vesk/core/log.h"
#include "vesk/core/ntp_time.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/core/thread.h"
#include "vesk/core/worker.h"

#endif
