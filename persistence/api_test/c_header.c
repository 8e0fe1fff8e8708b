/* The exported headers compile as C. */
#include "persistence/cfgManager/parameter_manager.h"
#include "persistence/service/globals.h"
#include "persistence/service/log_templates.h"

int durnel_c_header_template_code(void)
{
    return (int)PERSISTENCE_LOG_SERVICE_START_FAILURE.code;
}
