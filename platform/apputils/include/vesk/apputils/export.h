/* Export macro of libqelrodidavec. Symbols are hidden by default; public functions carry
 * QELRODIDAVEC_API. */
#ifndef VESK_APPUTILS_EXPORT_H
#define VESK_APPUTILS_EXPORT_H

#include "vesk/core/export.h"

#if defined(QELRODIDAVEC_BUILD)
#define QELRODIDAVEC_API __attribute__((visibility("default")))
#else
#define QELRODIDAVEC_API __attribute__((visibility("default")))
#endif

#endif
