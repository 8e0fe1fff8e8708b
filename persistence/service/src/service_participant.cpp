// The service participants as far as the discovery loop needs them: a DomainParticipant per
// `participant` element with its builtin discovery readers on the discovery WaitSet.
#include <cstring>
#include <string>

#include "persistence/cfgManager/utils.h"
#include "persistence/common/log.h"
#include "persistence/service/service.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/builtin.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;

DDS_Condition *readerCondition(DDS_DataReader *reader)
{
    DDS_StatusCondition *c = reader != nullptr ? DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(reader))
                                               : nullptr;
    return c != nullptr ? DDS_StatusCondition_as_condition(c) : nullptr;
}

bool attach(DDS_WaitSet *waitSet, DDS_DataReader *reader)
{
    DDS_StatusCondition *c = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(reader));
    return c != nullptr && DDS_StatusCondition_set_enabled_statuses(c, DDS_DATA_AVAILABLE_STATUS) == DDS_RETCODE_OK &&
           DDS_WaitSet_attach_condition(waitSet, DDS_StatusCondition_as_condition(c)) == DDS_RETCODE_OK;
}

}  // namespace

extern "C" {

PERSISTENCEServiceParticipant *PERSISTENCEServiceParticipant_new(PERSISTENCEService *service,
                                                                 PERSISTENCECfgFileParticipant *cfg)
{
    PERSISTENCEServiceParticipant *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCEServiceParticipant)) {
        return nullptr;
    }
    self->cfg = cfg;
    DDS_DomainParticipantQos qos;
    std::memset(&qos, 0, sizeof(qos));
    DDS_DomainParticipantQos_initialize(&qos);
    bool good = PERSISTENCECfgFileParticipant_getQos(cfg, &qos) &&
                PERSISTENCEUtils_setParticipantName(&qos, service->serviceName, DDS_XMLObject_get_name(&cfg->base)) &&
                PERSISTENCEUtils_setServiceVersion(&qos);
    if (good) {
        qos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        DDS_DomainId_t domain = service->domainId >= 0 ? service->domainId : cfg->domain_id >= 0 ? cfg->domain_id : 0;
        self->participant = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                           domain, &qos, nullptr, 0);
        good = self->participant != nullptr;
        if (!good) PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "DomainParticipant");
    }
    DDS_DomainParticipantQos_finalize(&qos);
    if (good) {
        DDS_Subscriber *builtin = DDS_DomainParticipant_get_builtin_subscriber(self->participant);
        self->publicationReader = builtin != nullptr ? DDS_Subscriber_lookup_datareader(builtin, DDS_PUBLICATION_TOPIC_NAME)
                                                     : nullptr;
        self->subscriptionReader = builtin != nullptr
                                       ? DDS_Subscriber_lookup_datareader(builtin, DDS_SUBSCRIPTION_TOPIC_NAME)
                                       : nullptr;
        good = self->publicationReader != nullptr && self->subscriptionReader != nullptr &&
               attach(service->discoveryWaitSet, self->subscriptionReader) &&
               attach(service->discoveryWaitSet, self->publicationReader);
        if (!good) PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "attach builtin readers to discovery waitset");
    }
    if (!good) {
        PERSISTENCEServiceParticipant_delete(service, self);
        return nullptr;
    }
    return self;
}

void PERSISTENCEServiceParticipant_delete(PERSISTENCEService *service, PERSISTENCEServiceParticipant *self)
{
    if (self == nullptr) return;
    for (DDS_DataReader *reader : {self->subscriptionReader, self->publicationReader}) {
        DDS_Condition *c = readerCondition(reader);
        if (c != nullptr && service->discoveryWaitSet != nullptr) {
            DDS_WaitSet_detach_condition(service->discoveryWaitSet, c);
        }
    }
    if (self->participant != nullptr) {
        DDS_DomainParticipant_delete_contained_entities(self->participant);
        if (DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(),
                                                            self->participant) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "DomainParticipant");
        }
    }
    QELOsapiHeap_freeStructure(self);
}

}  // extern "C"
