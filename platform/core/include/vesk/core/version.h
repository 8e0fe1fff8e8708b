/* Product version of the middleware: 7.7.0.0. */
#ifndef VESK_CORE_VERSION_H
#define VESK_CORE_VERSION_H

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

/* The DDS API declares the same record; whichever header comes first defines it. DDS headers that
 * include this one (or test VESK_DDS_PRODUCT_VERSION_DEFINED) avoid a second definition. */
#if !defined(VESK_DDS_PRODUCT_VERSION_DEFINED) && !defined(VESK_DDS_DOMAIN_H)
#define VESK_DDS_PRODUCT_VERSION_DEFINED
typedef struct DDS_ProductVersion_t {
    DDS_Char major;
    DDS_Char minor;
    DDS_Char release;
    DDS_Char revision;
} DDS_ProductVersion_t;
#endif
VESK_STATIC_ASSERT(sizeof(DDS_ProductVersion_t) == 4, "DDS_ProductVersion_t layout");

#define VESK_PRODUCT_VERSION_MAJOR 7
#define VESK_PRODUCT_VERSION_MINOR 7
#define VESK_PRODUCT_VERSION_RELEASE 0
#define VESK_PRODUCT_VERSION_REVISION 0

VESKCORE_API DDS_ProductVersion_t VESK_Config_Version_get_product_version(void);
/* "7.7.0.0" (major.minor.release.revision) into buf; returns buf, or null when it does not fit or
 * an argument is null. */
VESKCORE_API const char *DDS_ProductVersion_to_string(const DDS_ProductVersion_t *version, char *buf, size_t size);

VESK_EXTERN_C_END

#endif
