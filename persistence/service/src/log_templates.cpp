// The persistence service's own message templates.
#include "persistence/service/log_templates.h"

extern "C" {

#define PERSISTENCE_LOG_DEFINE_TEMPLATE_(name, code, format) const QELLogMessageTemplate name = {code, format};
PERSISTENCE_LOG_TEMPLATE_TABLE(PERSISTENCE_LOG_DEFINE_TEMPLATE_)
#undef PERSISTENCE_LOG_DEFINE_TEMPLATE_

}  // extern "C"
