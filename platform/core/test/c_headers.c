/* Compiled as C: the public headers must stay plain C, and their macros must work from C code. */
#include <string.h>

#include "vesk/core/core.h"
#include "vesk/core/version.h"

QEL_LOG_MODULE_DEFINE(CTEST_g_logModule, "CTEST", 0x7C0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

struct CProbe {
    int a;
    char name[8];
};

/* Returns 0 when every step works as from C++. */
int vesk_core_c_header_check(void)
{
    struct CProbe *probe = NULL;
    DDS_ProductVersion_t v = VESK_Config_Version_get_product_version();
    char text[16];
    QELNtpTime t = QEL_NTP_TIME_ZERO;
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDADynamicArray array = REDA_DYNAMIC_ARRAY_INITIALIZER(sizeof(int));
    (void)p;
    (void)array;
    if (!QELOsapiHeap_allocateStructure(&probe, struct CProbe)) return 1;
    if (probe->a != 0) return 2;
    QELOsapiHeap_freeStructure(probe);
    QELLog_error(&CTEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "from C");
    QELLog_warn(&CTEST_g_logModule, 1, &QEL_LOG_EMPTY_TEMPLATE, "");
    QELLog_error(&CTEST_g_logModule, 1, &QEL_LOG_SEMAPHORE_TAKE_FAILURE); /* a template without arguments */
    if (DDS_ProductVersion_to_string(&v, text, sizeof text) == NULL || strcmp(text, "7.7.0.0") != 0) return 3;
    if (QELNtpTime_isInfinite(&t)) return 4;
    return 0;
}
