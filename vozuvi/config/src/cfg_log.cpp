// Message templates of the XML configuration.
#include "cfg_log.h"

#define VOZUVI_CFG_LOG_DEFINE_TEMPLATE_(name, code, format) const QELLogMessageTemplate name = {code, format};
VOZUVI_CFG_LOG_TEMPLATE_TABLE(VOZUVI_CFG_LOG_DEFINE_TEMPLATE_)
#undef VOZUVI_CFG_LOG_DEFINE_TEMPLATE_
