// DDS sessions: one publisher and one subscriber in the connection's participant, shared by all
// stream writers and readers the session creates on that connection.
#include <cstring>
#include <new>

#include "dds_adapter_internal.h"
#include "vozuvi/config/cfg_file_routes.h"

namespace {

const VOZUVICfgFileSession *sessionConfigOf(const QEL_RoutingServiceProperties *properties)
{
    if (properties == nullptr || properties->count != 1 || properties->properties == nullptr ||
        properties->properties[0].name == nullptr ||
        std::strcmp(properties->properties[0].name, VOZUVI_DDS_SESSION_PROPERTY_NAME) != 0 ||
        properties->properties[0].value == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const VOZUVICfgFileSession *>(properties->properties[0].value);
}

// With auto-configuration, a partition left at the participant's default (empty) becomes "every
// partition and the default one".
bool autoConfigurePartition(DDS_PartitionQosPolicy *configured, const DDS_PartitionQosPolicy *participantDefault)
{
    if (DDS_StringSeq_get_length(&configured->name) != 0 || !DDS_PartitionQosPolicy_equals(configured, participantDefault)) {
        return true;
    }
    const char *names[] = {"*", ""};
    return DDS_PartitionQosPolicy_set_names(configured, names, 2) == DDS_RETCODE_OK;
}

void sessionFinalize(VOZUVIDdsSession *self)
{
    if (self->publisher != nullptr) {
        if (DDS_Publisher_delete_contained_entities(self->publisher) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "dds publisher contained entities");
            return;
        }
        if (DDS_DomainParticipant_delete_publisher(self->participant, self->publisher) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "dds publisher");
            return;
        }
        self->publisher = nullptr;
    }
    if (self->subscriber != nullptr) {
        if (DDS_Subscriber_delete_contained_entities(self->subscriber) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "dds subscriber contained entities");
            return;
        }
        if (DDS_DomainParticipant_delete_subscriber(self->participant, self->subscriber) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "dds subscriber");
            return;
        }
        self->subscriber = nullptr;
    }
}

void sessionUpdate(void *userObject, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsSession *self = static_cast<VOZUVIDdsSession *>(userObject);
    const VOZUVICfgFileSession *config = sessionConfigOf(properties);
    if (config == nullptr) {
        VOZUVIDdsLog_warn(&QEL_LOG_INVALID_s, "Not a dds session");
        QEL_RoutingServiceEnvironment_set_error(env, "Not a dds session");
        return;
    }
    if (!config->publisherQosNotConfigured) {
        DDS_ReturnCode_t rc = DDS_Publisher_set_qos(self->publisher, &config->publisherQos);
        if (rc != DDS_RETCODE_OK) {
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error updating publisher QoS");
            QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                             rc, "error updating publisher QoS");
            return;
        }
    }
    if (!config->subscriberQosNotConfigured) {
        DDS_ReturnCode_t rc = DDS_Subscriber_set_qos(self->subscriber, &config->subscriberQos);
        if (rc != DDS_RETCODE_OK) {
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error updating subscriber QoS");
            QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                             rc, "error updating subscriber QoS");
        }
    }
}

bool sessionInitialize(VOZUVIDdsSession *self, VOZUVIDdsConnection *connection, const VOZUVICfgFileSession *config)
{
    self->connection = connection;
    self->participant = connection->participant;
    DDS_PublisherQos publisherQos;
    DDS_SubscriberQos subscriberQos;
    DDS_PublisherQos participantPublisherQos;
    DDS_SubscriberQos participantSubscriberQos;
    DDS_PublisherQos_initialize(&publisherQos);
    DDS_SubscriberQos_initialize(&subscriberQos);
    DDS_PublisherQos_initialize(&participantPublisherQos);
    DDS_SubscriberQos_initialize(&participantSubscriberQos);
    bool ok = false;
    if (DDS_PublisherQos_copy(&publisherQos, &config->publisherQos) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "publisher QoS from XML");
    } else if (DDS_SubscriberQos_copy(&subscriberQos, &config->subscriberQos) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "subscriber QoS from XML");
    } else if (DDS_DomainParticipant_get_default_publisher_qos(self->participant, &participantPublisherQos) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "Default Publisher QoS");
    } else if (DDS_DomainParticipant_get_default_subscriber_qos(self->participant, &participantSubscriberQos) !=
               DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "Default Subscriber QoS");
    } else if (config->autoConfigurePublisherQos &&
               !autoConfigurePartition(&publisherQos.partition, &participantPublisherQos.partition)) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "publisher partition QoS from array");
    } else if (config->autoConfigureSubscriberQos &&
               !autoConfigurePartition(&subscriberQos.partition, &participantSubscriberQos.partition)) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "subscriber partition QoS from array");
    } else if ((self->publisher = DDS_DomainParticipant_create_publisher(self->participant, &publisherQos, nullptr,
                                                                          DDS_STATUS_MASK_NONE)) == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "dds publisher");
    } else if ((self->subscriber = DDS_DomainParticipant_create_subscriber(self->participant, &subscriberQos, nullptr,
                                                                            DDS_STATUS_MASK_NONE)) == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "dds subscriber");
    } else {
        self->table.update = sessionUpdate;
        self->table.user_object = self;
        ok = true;
    }
    DDS_PublisherQos_finalize(&publisherQos);
    DDS_SubscriberQos_finalize(&subscriberQos);
    DDS_PublisherQos_finalize(&participantPublisherQos);
    DDS_SubscriberQos_finalize(&participantSubscriberQos);
    if (!ok) {
        sessionFinalize(self);
        VOZUVIDdsLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVIDdsSession object");
    }
    return ok;
}

}  // namespace

QEL_RoutingServiceSessionExt *VOZUVIDdsConnection_createSession(void *connection, const QEL_RoutingServiceProperties *properties,
                                                               QEL_RoutingServiceEnvironment *env)
{
    const VOZUVICfgFileSession *config = sessionConfigOf(properties);
    VOZUVIDdsSession *self = nullptr;
    if (config == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_INVALID_s, "Not a dds session");
    } else if ((self = new (std::nothrow) VOZUVIDdsSession()) == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct VOZUVIDdsSession");
    } else if (sessionInitialize(self, static_cast<VOZUVIDdsConnection *>(connection), config)) {
        return &self->table;
    }
    delete self;
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 0,
                                                     "Session creation error");
    return nullptr;
}

void VOZUVIDdsConnection_deleteSession(void *, QEL_RoutingServiceSessionExt *session, QEL_RoutingServiceEnvironment *)
{
    if (session == nullptr) {
        return;
    }
    auto *self = static_cast<VOZUVIDdsSession *>(session->user_object);
    sessionFinalize(self);
    delete self;
}

DDS_Publisher *VOZUVIDdsSession_getPublisher(QEL_RoutingServiceSessionExt *session)
{
    return session != nullptr ? static_cast<VOZUVIDdsSession *>(session->user_object)->publisher : nullptr;
}

DDS_Subscriber *VOZUVIDdsSession_getSubscriber(QEL_RoutingServiceSessionExt *session)
{
    return session != nullptr ? static_cast<VOZUVIDdsSession *>(session->user_object)->subscriber : nullptr;
}
