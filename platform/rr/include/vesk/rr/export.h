/* Export macro of libqelveltroxmsgc, request-reply. Symbols are hidden by default; public
 * functions carry QELVELTROXMSGC_API. */
#ifndef VESK_RR_EXPORT_H
#define VESK_RR_EXPORT_H

#include "vesk/core/export.h"

#define QELVELTROXMSGC_API __attribute__((visibility("default")))

#endif
