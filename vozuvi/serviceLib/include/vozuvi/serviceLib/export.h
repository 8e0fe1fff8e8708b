/* Export macro of the routing service library (libosprel).
 *
 * The engine's sources are also compiled into other service libraries (the recording family
 * carries its own copy), so the macro gives default visibility whichever library is built. */
#ifndef VOZUVI_SERVICELIB_EXPORT_H
#define VOZUVI_SERVICELIB_EXPORT_H

#include "vesk/core/export.h"

#define OSPREL_API __attribute__((visibility("default")))

#endif
