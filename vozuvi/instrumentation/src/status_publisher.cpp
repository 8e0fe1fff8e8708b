// The status publisher, the instrumentation start and finalization of a service, and the
// exported monitoring-topic and monitorable functions.
#include "vozuvi/instrumentation/status_publisher.h"

#include <cstdio>
#include <cstring>

#include "vesk/core/heap.h"
#include "vesk/core/version.h"
#include "vesk/types/cdr.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_remote.h"
#include "vozuvi/config/xml_values.h"
#include "vozuvi/monitoring/monitoring_service.h"
#include "vozuvi/monitoring/provider.h"
#include "vozuvi/service/service.h"

namespace {

// Undoes createDdsEntities and leaves the object as if no topic had been registered, so a later
// registration builds everything anew. It serves both as the rollback of a half-finished creation
// and as the body of the delete function. A participant that was only looked up is forgotten here,
// not deleted, because someone else created it.
void releaseParticipant(VOZUVIStatusPublisher *self)
{
    if (self->participant == nullptr) {
        return;
    }
    // The publisher goes before the participant because DDS refuses to delete a participant that
    // still contains entities. On a shared participant this is also the only entity that this
    // object itself added.
    if (self->publisher != nullptr) {
        DDS_DomainParticipant_delete_publisher(self->participant, self->publisher);
        self->publisher = nullptr;
    }
    if (self->participantFromFactory &&
        !VOZUVIServiceParticipantFactory_deleteParticipant(self->participantFactory, self->monitoring->participantName)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "participant");
    }
    self->participant = nullptr;
    // Cleared together with the pointer, so that a second call cannot give the same hold back to
    // the factory twice.
    self->participantFromFactory = DDS_BOOLEAN_FALSE;
}

// Looks for an existing participant in two places: first the service's own factory list, then the
// process-wide DDS factory. On success self->participant is set, and participantFromFactory
// records which of the two it was, which later decides how it is released. False means that the
// caller has to create one.
bool findShared(VOZUVIStatusPublisher *self, const char *name)
{
    for (VOZUVIParticipantInfo *info = self->participantFactory->head; info != nullptr; info = info->next) {
        if (info->name != nullptr && strcmp(info->name, name) == 0) {
            // One more holder of the factory's participant.
            self->participant = VOZUVIServiceParticipantFactory_assertParticipant(self->participantFactory, name,
                                                                                  self->monitoring->domainId, nullptr);
            // If the assertion yields null, the flag stays false and the function reports nothing
            // found; createDdsEntities then asserts the same name again, this time with the
            // configured QoS.
            self->participantFromFactory = self->participant != nullptr;
            return self->participant != nullptr;
        }
    }
    DDS_DomainParticipant *known =
        DDS_DomainParticipantFactory_lookup_participant_by_name(DDS_DomainParticipantFactory_get_instance(), name);
    // This participant was created outside the service's factory. It is used without taking a hold
    // on it, so it has to outlive this object's use of it.
    if (known != nullptr) {
        self->participant = known;
        self->participantFromFactory = DDS_BOOLEAN_FALSE;
        return true;
    }
    return false;
}

// Obtains a participant, shared or newly created, then enables it and creates one publisher on it.
// The steps are chained through ok: after a failure the later ones are skipped, each QoS copy is
// still finalized, and the rollback at the end runs once for all cases.
bool createDdsEntities(VOZUVIStatusPublisher *self)
{
    VOZUVICfgFileMonitoring *m = self->monitoring;
    // This name is the key for finding and sharing the participant. It is separate from the
    // participant name inside the QoS, which is worked out further down.
    const char *name = m->participantName != nullptr ? m->participantName : VOZUVI_XML_MONITORING_PARTICIPANT_NAME;
    bool ok = true;
    // A shared participant keeps the QoS it was created with: the configured participant QoS, the
    // generated name, the version property and the service kind apply only to one created here.
    if (!findShared(self, name)) {
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        // Works on a copy, because the name, the version property and the service kind are changed
        // below and the settings object is only borrowed.
        DDS_ReturnCode_t rc = DDS_DomainParticipantQos_copy(&qos, &m->participantQos);
        if (rc != DDS_RETCODE_OK) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_sssd, "copy participant qos", " - ", "Return code = ",
                            static_cast<int>(rc));
            ok = false;
        }
        // A null or empty name and the marker text all count as not configured, and the name is
        // then built from the service name and "Monitoring". A configured "Ops" is kept, while ""
        // or "[ENTITY]" is replaced.
        if (ok && (qos.participant_name.name == nullptr || qos.participant_name.name[0] == '\0' ||
                   strcmp(qos.participant_name.name, VOZUVI_MONITORING_PARTICIPANT_NAME_MARKER) == 0)) {
            if (!VOZUVIUtils_setParticipantNameWithSeparator(&qos, self->serviceName, "Monitoring", "", "")) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "set participant name");
                ok = false;
            }
        }
        if (ok) {
            char version[64];
            DDS_ProductVersion_t v = VESK_Config_Version_get_product_version();
            DDS_ProductVersion_to_string(&v, version, sizeof version);
            if (DDS_PropertyQosPolicyHelper_assert_property(&qos.property, VOZUVI_MONITORING_VERSION_PROPERTY, version,
                                                            DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, "qel.service.version property");
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "set service version");
                ok = false;
            }
        }
        if (ok) {
            // Set after the copy, so the kind of the running service wins over whatever the
            // configured QoS holds.
            qos.service.kind = static_cast<DDS_ServiceQosPolicyKind>(self->serviceKind);
            self->participant =
                VOZUVIServiceParticipantFactory_assertParticipant(self->participantFactory, name, m->domainId, &qos);
            if (self->participant == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ASSERT_FAILURE_s,
                                "participant into Razadur Evuruza Participant Factory");
                ok = false;
            } else {
                // The assertion took a hold on the factory's participant; the flag makes
                // releaseParticipant give it back.
                self->participantFromFactory = DDS_BOOLEAN_TRUE;
            }
        }
        DDS_DomainParticipantQos_finalize(&qos);
    }
    if (ok) {
        DDS_PublisherQos pubQos = DDS_PublisherQos_INITIALIZER;
        DDS_ReturnCode_t rc = DDS_PublisherQos_copy(&pubQos, &m->publisherQos);
        if (rc != DDS_RETCODE_OK) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_sssd, "copy publisher qos", " - ", "Return code = ",
                            static_cast<int>(rc));
            // Enabled before the publisher is created, because in DDS an entity created under a
            // disabled parent starts out disabled itself. A shared participant may be enabled
            // already, and enabling it again has no effect.
            ok = false;
        } else if ((rc = DDS_Entity_enable(reinterpret_cast<DDS_Entity *>(self->participant))) != DDS_RETCODE_OK) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_sssd, "enable participant", " - ", "Return code = ",
                            static_cast<int>(rc));
            ok = false;
        } else {
            self->publisher = DDS_DomainParticipant_create_publisher(self->participant, &pubQos, nullptr, 0);
            if (self->publisher == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "publisher");
                ok = false;
            }
        }
        DDS_PublisherQos_finalize(&pubQos);
    }
    // Reached with or without a participant, since releaseParticipant returns at once when there
    // is none. Afterwards self->participant is null, which is what makes the next topic
    // registration try the whole creation again.
    if (!ok) {
        releaseParticipant(self);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "dds entities");
    }
    return ok;
}

// Returns the first direct child tagged datawriter_qos; deeper levels are not searched and further
// matches are ignored. Null, whether for a missing monitoring element or a missing child, means
// that the caller keeps its built-in writer QoS.
QELXMLUTILSObject *datawriterQosElement(VOZUVIStatusPublisher *self)
{
    for (QELXMLUTILSObject *child = self->monitoringElement != nullptr ? QELXMLUTILSObject_getFirstChild(self->monitoringElement)
                                                                      : nullptr;
         child != nullptr; child = QELXMLUTILSObject_getNextSibling(child)) {
        const char *tag = QELXMLUTILSObject_getTagName(child);
        if (tag != nullptr && strcmp(tag, "datawriter_qos") == 0) {
            return child;
        }
    }
    return nullptr;
}

// Common entry check of the exported functions: it turns the public handle into the service and
// logs a bad one here, so callers just return their own failure value without logging again.
VOZUVIService *serviceOf(QEL_RoutingService *handle)
{
    VOZUVIService *service = VOZUVIService_fromHandle(handle);
    if (service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
    }
    return service;
}

// The result is null when no configuration is loaded, so callers have to test either the field or
// the result before using it.
VOZUVICfgFileService *configurationOf(VOZUVIService *service)
{
    return static_cast<VOZUVICfgFileService *>(service->configuration);
}

}  // namespace

extern "C" {

// Only stores what it is given and creates no DDS entity; that waits for the first topic
// registration. The pointers are kept, not copied, so the settings, the XML element, the factory
// and the service name must all outlive the object. A null monitoring element is allowed.
VOZUVIStatusPublisher *VOZUVIStatusPublisher_new(VOZUVICfgFileMonitoring *monitoring, QELXMLUTILSObject *monitoringElement,
                                                 VOZUVIServiceParticipantFactory *participantFactory,
                                                 const char *serviceName, DDS_Long serviceKind)
{
    if (monitoring == nullptr || participantFactory == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s,
                        monitoring == nullptr ? "monitoring" : "participant factory");
        return nullptr;
    }
    VOZUVIStatusPublisher *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, VOZUVIStatusPublisher)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        static_cast<int>(sizeof(VOZUVIStatusPublisher)));
        return nullptr;
    }
    // The participant and publisher are not assigned here. The first registration tests
    // participant against null, so this relies on the allocation handing out zeroed memory.
    self->monitoring = monitoring;
    self->monitoringElement = monitoringElement;
    self->participantFactory = participantFactory;
    self->serviceName = serviceName;
    self->serviceKind = serviceKind;
    return self;
}

// Topic handles should be unregistered before this call, because deleting their writers and topics
// needs the publisher and participant that are released here. Null is accepted.
void VOZUVIStatusPublisher_delete(VOZUVIStatusPublisher *self)
{
    if (self == nullptr) {
        return;
    }
    releaseParticipant(self);
    QELOsapiHeap_freeStructure(self);
}

// Builds a topic in the order DDS needs: participant and publisher, type, topic, writer. Failures
// before the handle exists return directly; later ones go through unregisterMonitoringTopic, which
// deletes whatever was made so far. The participant and publisher stay for the next registration
// even when this topic fails.
QEL_RoutingServiceMonitoringTopicHandle *VOZUVIStatusPublisher_registerMonitoringTopic(
    VOZUVIStatusPublisher *self, const char *topicName, const char *typeName, QEL_RoutingServiceMonitoringTypePlugin plugin)
{
    if (self == nullptr || topicName == nullptr || typeName == nullptr || plugin == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "monitoring topic");
        return nullptr;
    }
    // A non-null participant implies a publisher too, since createDdsEntities releases both when
    // either fails. Only the first successful registration therefore pays for the creation.
    if (self->participant == nullptr && !createDdsEntities(self)) {
        return nullptr;
    }
    // The type has to be known to the participant under typeName before a topic can refer to that
    // name.
    if (plugin(self->participant, typeName) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "register type");
        return nullptr;
    }
    QEL_RoutingServiceMonitoringTopicHandle *handle = nullptr;
    if (!QELOsapiHeap_allocateStructure(&handle, QEL_RoutingServiceMonitoringTopicHandle)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "allocate monitoring handle");
        return nullptr;
    }
    bool ok = true;
    DDS_TopicQos topicQos = DDS_TopicQos_INITIALIZER;
    DDS_DomainParticipant_get_default_topic_qos(self->participant, &topicQos);
    handle->topic = DDS_DomainParticipant_create_topic(self->participant, topicName, typeName, &topicQos, nullptr, 0);
    DDS_TopicQos_finalize(&topicQos);
    if (handle->topic == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "monitoring Topic");
        ok = false;
    }
    // Initialized outside the condition, so that the finalize below is valid even when the topic
    // failed and the QoS was never filled.
    DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
    if (ok) {
        // The QoS is layered: participant defaults first, then the fixed monitoring settings, then
        // the XML element. Later layers win, so a datawriter_qos that asks for volatile durability
        // overrides the transient local set here.
        DDS_DomainParticipant_get_default_datawriter_qos(self->participant, &writerQos);
        writerQos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        // Late joiners get the last configuration of every entity: reliable delivery.
        writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
        DDS_DataRepresentationQosPolicy_set(&writerQos.representation, &xcdr2, 1);
        QELXMLUTILSObject *qosElement = datawriterQosElement(self);
        if (qosElement != nullptr && !VOZUVICfgFileParser_getDataWriterQos(&writerQos, qosElement, topicName)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "monitoring writer QoS");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_sssd, "get DataWriterQos", " (", "retcode=", 0);
            ok = false;
        }
        // The XML step may leave the representation list empty, and an empty list would drop the
        // XCDR2 choice made above. An explicit list from the XML has a length above zero and is
        // kept.
        if (ok && writerQos.representation.value._length == 0) {
            DDS_DataRepresentationQosPolicy_set(&writerQos.representation, &xcdr2, 1);
        }
        // Comes after the XML step, so configuration cannot change the service kind that the
        // writer announces.
        writerQos.service.kind = static_cast<DDS_ServiceQosPolicyKind>(self->serviceKind);
    }
    if (ok) {
        handle->writer = DDS_Publisher_create_datawriter(self->publisher, handle->topic, &writerQos, nullptr, 0);
        if (handle->writer == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "monitoring DataWriter");
            ok = false;
        }
    }
    DDS_DataWriterQos_finalize(&writerQos);
    if (!ok) {
        // The handle may hold a topic without a writer, or neither; the cleanup tests each pointer
        // for itself.
        VOZUVIStatusPublisher_unregisterMonitoringTopic(self, handle);
        return nullptr;
    }
    return handle;
}

// Deletes the writer before the topic, because DDS refuses to delete a topic that a writer still
// uses. A failed deletion is only logged and the handle is freed regardless, so it must not be
// used after this call. With a null publisher object only the handle's memory is released.
void VOZUVIStatusPublisher_unregisterMonitoringTopic(VOZUVIStatusPublisher *self, QEL_RoutingServiceMonitoringTopicHandle *handle)
{
    if (handle == nullptr) {
        return;
    }
    if (self != nullptr && handle->writer != nullptr &&
        DDS_Publisher_delete_datawriter(self->publisher, handle->writer) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "Monitoring DataWriter");
    }
    if (self != nullptr && handle->topic != nullptr &&
        DDS_DomainParticipant_delete_topic(self->participant, handle->topic) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "Monitoring Topic");
    }
    QELOsapiHeap_freeStructure(handle);
}

// ---- Instrumentation ---------------------------------------------------------------------------

DDS_Boolean VOZUVIService_startInstrumentation(VOZUVIService *service)
{
    if (service == nullptr || service->configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "service");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIServiceContext &context = service->context;
    VOZUVICfgFileService *configuration = configurationOf(service);
    bool ok = true;
    // May exist already, because registering a monitoring topic through the exported function
    // creates it on demand.
    if (context.statusPublisher == nullptr) {
        context.statusPublisher =
            VOZUVIStatusPublisher_new(&configuration->monitoring, configuration->monitoringElement, &service->participantFactory,
                                      service->property.service_name, service->serviceKind);
        if (context.statusPublisher == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "status publisher");
            ok = false;
        }
    }
    // The monitoring service is not created here; it has to be in the context beforehand, and its
    // absence counts as a failed start.
    if (ok && (context.monitoringService == nullptr || !VOZUVIMonitoringService_start(context.monitoringService))) {
        ok = false;
    }
    if (ok && service->serviceKind == DDS_ROUTING_SERVICE_QOS && context.monitoringProvider == nullptr) {
        VOZUVIMonitoringProviderImpl *provider = VOZUVIMonitoringProviderImpl_new(service);
        if (provider == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "monitoring provider");
            ok = false;
        } else {
            // The context holds only the function table. Finalization gets the implementation
            // object back through the table's providerData.
            context.monitoringProvider = &provider->table;
        }
    }
    if (!ok) {
        if (!VOZUVIService_finalizeInstrumentation(service)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "finalize instrumentation");
        }
        // The configuration decides whether a failed start is fatal. With
        // ignoreInitializationFailure set the caller sees success although nothing is running, so
        // true does not prove that monitoring is on; instrumentationStarted is set only on the
        // full path below.
        return configuration->monitoring.ignoreInitializationFailure;
    }
    service->instrumentationStarted = DDS_BOOLEAN_TRUE;
    char text[64];
    // The longest text fits: 29 characters before the number, at most 11 for a 32-bit value such
    // as -2147483648, the newline and the terminator make 42 of 64 bytes.
    snprintf(text, sizeof text, "monitoring enabled on domain=%d\n", static_cast<int>(configuration->monitoring.domainId));
    VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, text);
    return DDS_BOOLEAN_TRUE;
}

// Takes the parts down in reverse order of dependence and accepts a partly started service, since
// each part is tested first. That lets startInstrumentation use it as its rollback and makes a
// repeated call harmless.
DDS_Boolean VOZUVIService_finalizeInstrumentation(VOZUVIService *service)
{
    if (service == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIServiceContext &context = service->context;
    if (service->monitoringEnabled || service->monitoringHandle != nullptr) {
        // The service's own resource is deleted while the provider still exists, because the call
        // goes through the provider's table and data.
        if (context.monitoringProvider != nullptr && service->monitoringHandle != nullptr &&
            context.monitoringProvider->deleteResource != nullptr) {
            context.monitoringProvider->deleteResource(context.monitoringProvider->providerData, service->monitoringHandle);
        }
        service->monitoringHandle = nullptr;
        service->monitoringEnabled = DDS_BOOLEAN_FALSE;
    }
    if (context.monitoringProvider != nullptr) {
        // The provider goes before the status publisher, on whose participant its topics live.
        VOZUVIMonitoringProviderImpl_delete(static_cast<VOZUVIMonitoringProviderImpl *>(context.monitoringProvider->providerData));
        context.monitoringProvider = nullptr;
    }
    if (context.monitoringService != nullptr && context.monitoringService->started) {
        if (!VOZUVIMonitoringService_stop(context.monitoringService)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop status monitoring service");
            // The status publisher is left in place when the monitoring service could not be
            // stopped, since that service may still be using it. A later call finds the provider
            // already gone and resumes with the stop.
            return DDS_BOOLEAN_FALSE;
        }
    }
    if (context.statusPublisher != nullptr) {
        VOZUVIStatusPublisher_delete(context.statusPublisher);
        context.statusPublisher = nullptr;
    }
    service->instrumentationStarted = DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

// ---- Exported monitoring functions ----------------------------------------------------------------

QEL_RoutingServiceMonitoringTopicHandle *QEL_RoutingService_register_monitoring_topic(QEL_RoutingService *handle,
                                                                                      const char *topicName,
                                                                                      const char *typeName,
                                                                                      QEL_RoutingServiceMonitoringTypePlugin plugin)
{
    VOZUVIService *service = serviceOf(handle);
    if (service == nullptr) {
        return nullptr;
    }
    // Picks the first null argument in parameter order for the log; with both the topic name and
    // the plugin missing, "topic_name" is reported.
    const char *bad = topicName == nullptr ? "topic_name" : typeName == nullptr ? "type_name" : plugin == nullptr ? "plugin" : nullptr;
    if (bad != nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, bad);
        return nullptr;
    }
    VOZUVICfgFileService *configuration = configurationOf(service);
    if (configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "service configuration not loaded");
        return nullptr;
    }
    // The domain given in the service property overrides the one from the configuration file. It
    // has to be stored before registration, because the participant is created there with this
    // value; once a participant exists, the change no longer affects it.
    if (service->property.enable_monitoring) {
        configuration->monitoring.domainId = service->property.monitoring_domain_id;
    }
    VOZUVIServiceContext &context = service->context;
    if (context.statusPublisher == nullptr) {
        context.statusPublisher =
            VOZUVIStatusPublisher_new(&configuration->monitoring, configuration->monitoringElement, &service->participantFactory,
                                      service->property.service_name, service->serviceKind);
        if (context.statusPublisher == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "status publisher");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ASSERT_FAILURE_s, "status publisher");
            return nullptr;
        }
    }
    return VOZUVIStatusPublisher_registerMonitoringTopic(context.statusPublisher, topicName, typeName, plugin);
}

void QEL_RoutingService_unregister_monitoring_topic(QEL_RoutingService *handle, QEL_RoutingServiceMonitoringTopicHandle *topic)
{
    VOZUVIService *service = serviceOf(handle);
    if (service == nullptr) {
        return;
    }
    if (topic == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "handle");
        return;
    }
    // The status publisher is null once instrumentation has been finalized; the call then just
    // frees the handle.
    VOZUVIStatusPublisher_unregisterMonitoringTopic(service->context.statusPublisher, topic);
}

// Shared body of publish and dispose, returning 0 on success and -1 on any failure. The write is
// untyped, so nothing here checks that data has the type the topic was registered with; the caller
// must guarantee it.
static int writeOrDispose(QEL_RoutingService *handle, QEL_RoutingServiceMonitoringTopicHandle *topic, const void *data,
                          bool dispose)
{
    if (serviceOf(handle) == nullptr) {
        return -1;
    }
    if (topic == nullptr || data == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, topic == nullptr ? "handle" : "data");
        return -1;
    }
    const DDS_ReturnCode_t rc = dispose ? DDS_DataWriter_dispose_untypedI(topic->writer, data, nullptr)
                                        : DDS_DataWriter_write_untypedI(topic->writer, data, nullptr);
    if (rc != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_sssd, dispose ? "dispose monitoring data" : "write monitoring data",
                        " (", "retcode=", static_cast<int>(rc));
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "publishing monitoring data");
        return -1;
    }
    return 0;
}

int QEL_RoutingService_publish_monitoring_data(QEL_RoutingService *handle, QEL_RoutingServiceMonitoringTopicHandle *topic,
                                               const void *data)
{
    return writeOrDispose(handle, topic, data, false);
}

// Tells readers that the instance identified by the key fields of data no longer exists, where
// publishing would update it.
int QEL_RoutingService_dispose_monitoring_data(QEL_RoutingService *handle, QEL_RoutingServiceMonitoringTopicHandle *topic,
                                               const void *data)
{
    return writeOrDispose(handle, topic, data, true);
}

// Both periods are required and go unchanged to the monitoring service, which does the sampling
// and publishing. Returns 0, or -1 after logging the first null argument or a refused
// registration.
int QEL_RoutingService_register_monitorable(QEL_RoutingService *handle, const QEL_RoutingServiceMonitorable *monitorable,
                                            const DDS_Duration_t *samplingPeriod, const DDS_Duration_t *publicationPeriod)
{
    VOZUVIService *service = serviceOf(handle);
    if (service == nullptr) {
        return -1;
    }
    const char *bad = monitorable == nullptr        ? "monitorable"
                      : samplingPeriod == nullptr    ? "sampling_period"
                      : publicationPeriod == nullptr ? "publication_period"
                                                     : nullptr;
    if (bad != nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, bad);
        return -1;
    }
    if (!VOZUVIMonitoringService_addMonitoredEntity(service->context.monitoringService, monitorable, samplingPeriod,
                                                    publicationPeriod)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "adding monitored entity");
        return -1;
    }
    return 0;
}

// Has no return value, so a monitorable that could not be removed shows up only in the log.
void QEL_RoutingService_unregister_monitorable(QEL_RoutingService *handle, const QEL_RoutingServiceMonitorable *monitorable)
{
    VOZUVIService *service = serviceOf(handle);
    if (service == nullptr) {
        return;
    }
    if (monitorable == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "monitorable");
        return;
    }
    if (!VOZUVIMonitoringService_removeMonitoredEntity(service->context.monitoringService, monitorable)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "removing monitored entity");
    }
}

// Locks the monitorables of the service; each call needs a matching end_monitorable_access on the
// same handle. Without a monitorableEa there is nothing to lock and the call silently does
// nothing.
void QEL_RoutingService_begin_monitorable_access(QEL_RoutingService *handle)
{
    VOZUVIService *service = serviceOf(handle);
    if (service != nullptr && service->context.monitorableEa != nullptr) {
        VOZUVIServiceContext_lockMonitorables(&service->context);
    }
}

void QEL_RoutingService_end_monitorable_access(QEL_RoutingService *handle)
{
    VOZUVIService *service = serviceOf(handle);
    // The same test as in the begin function, so a begin that took no lock is matched by an end
    // that releases none.
    if (service != nullptr && service->context.monitorableEa != nullptr) {
        VOZUVIServiceContext_unlockMonitorables(&service->context);
    }
}

}  // extern "C"
