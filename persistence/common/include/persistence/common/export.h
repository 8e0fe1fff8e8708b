/* Export macro of the persistence service library (libdurnel). Symbols are hidden by default;
 * the functions and data an embedding executable uses carry DURNEL_API. */
#ifndef PERSISTENCE_COMMON_EXPORT_H
#define PERSISTENCE_COMMON_EXPORT_H

#include "vesk/core/export.h"

#define DURNEL_API __attribute__((visibility("default")))

#endif
