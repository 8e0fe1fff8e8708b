/*
 * Sets up the two topics over which administration commands and their answers travel. For the
 * request, and then for the response, it registers the type with the participant and creates the
 * topic under that type's name; the order matters because DDS creates a topic only for a type name
 * the participant already knows. The first step that fails is logged and ends the call, so the
 * later steps are not tried.
 */
#include "remote_config_topics.hpp"

#include "persistence/common/log.h"
#include "vesk/core/log_templates.h"

namespace persistence::remoteConfig {

namespace {
void fail(const char *what) { PERSISTENCELog_error(PERSISTENCE_SUBMODULE_MASK_SERVICE, &QEL_LOG_ANY_FAILURE_s, what); }
}  // namespace

bool createAdministrationTopics(DDS_DomainParticipant *participant, DDS_Topic **request, DDS_Topic **response)
{
    if (QEL_PersistenceService_Administration_CommandRequestTypeSupport_register_type(participant, nullptr) !=
        DDS_RETCODE_OK) {
        fail("register type");
        return false;
    }
    *request = DDS_DomainParticipant_create_topic(
        participant, QEL_PersistenceService_Administration_COMMAND_REQUEST_TOPIC_NAME,
        QEL_PersistenceService_Administration_CommandRequestTypeSupport_get_type_name(), nullptr, nullptr,
        DDS_STATUS_MASK_NONE);
    if (*request == nullptr) {
        fail("topic command");
        return false;
    }
    // From here on *request is set, so a caller that gets false may hold a request topic without a
    // response topic.
    if (QEL_PersistenceService_Administration_CommandResponseTypeSupport_register_type(participant, nullptr) !=
        DDS_RETCODE_OK) {
        fail("register type");
        return false;
    }
    *response = DDS_DomainParticipant_create_topic(
        participant, QEL_PersistenceService_Administration_COMMAND_RESPONSE_TOPIC_NAME,
        QEL_PersistenceService_Administration_CommandResponseTypeSupport_get_type_name(), nullptr, nullptr,
        DDS_STATUS_MASK_NONE);
    if (*response == nullptr) {
        fail("topic response");
        return false;
    }
    return true;
}

}  // namespace persistence::remoteConfig
