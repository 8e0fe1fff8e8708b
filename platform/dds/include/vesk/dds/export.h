/* Export macro of libveskc, the DDS entity layer. Symbols are hidden by default; public
 * functions carry VESKC_API. */
#ifndef VESK_DDS_EXPORT_H
#define VESK_DDS_EXPORT_H

#include "vesk/core/export.h"

#define VESKC_API __attribute__((visibility("default")))

#endif
