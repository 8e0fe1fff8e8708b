/* Export macro of libqelxml2. Symbols are hidden by default; public functions carry QELXML2_API. */
#ifndef VESK_XML_EXPORT_H
#define VESK_XML_EXPORT_H

#include "vesk/core/export.h"

#if defined(QELXML2_BUILD)
#define QELXML2_API __attribute__((visibility("default")))
#else
#define QELXML2_API __attribute__((visibility("default")))
#endif

#endif
