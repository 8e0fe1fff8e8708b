// The persistence service's log module.
#include "persistence/common/log.h"

extern "C" {

QEL_LOG_MODULE_DEFINE(PERSISTENCELog_g_module, PERSISTENCE_LOG_MODULE_NAME, PERSISTENCE_LOG_MODULE_ID,
                      QEL_LOG_SERVICE_KIND_PERSISTENCE)

}  // extern "C"
