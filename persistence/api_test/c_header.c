/* The exported headers compile as C. */
#include "persistence/cfgManager/parameter_manager.h"
#include "persistence/service/globals.h"
#include "persistence/service/log_templates.h"

int durnel_c_header_template_code(void)
{
    return (int)PERSISTENCE_LOG_SERVICE_START_FAILURE.code;
}

#include "persistence/service/embedding.h"

/* An embedding C program starts from the exported initializer. */
int durnel_c_embedding_default_verbosity(void)
{
    QEL_PersistenceServiceProperty property = QEL_PersistenceServiceProperty_INITIALIZER;
    property.cfg_name = "ps";
    return (int)property.service_verbosity + (int)QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_SILENT;
}

#include "persistence/remoteConfig/remote_config.h"

/* The administration client's records are plain C. */
int durnel_c_remote_config_message_room(void)
{
    PERSISTENCERemoteConfigResult result;
    PERSISTENCERemoteConfigClient client;
    client.noWait = 0;
    result.code = client.noWait;
    return (int)sizeof(result.message) + (int)result.code;
}
