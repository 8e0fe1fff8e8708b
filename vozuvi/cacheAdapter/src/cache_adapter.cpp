// The cache adapter plug-in: the adapter with its participant (no transport, so nothing it
// holds ever reaches the wire) and its type registry.
#include <cstdio>
#include <cstring>
#include <new>

#include "cache_adapter_internal.h"
#include "vesk/core/heap.h"

namespace {

// The table is a member of the adapter, so deleting the adapter frees the table as well, and
// plugin must not be touched afterwards. The adapter is found through user_object, which
// VOZUVICacheAdapter_initialize points back at it.
void deleteAdapterSlot(QEL_RoutingServiceAdapterPluginExt *plugin, QEL_RoutingServiceEnvironment *env)
{
    (void)env;
    if (plugin == nullptr) {
        return;
    }
    auto *self = static_cast<VOZUVICacheAdapter *>(plugin->user_object);
    VOZUVICacheAdapter_finalize(self);
    delete self;
}

// Enables the participant, which was created disabled, and then makes it ignore itself. The caller
// does the cleanup on failure.
DDS_Boolean enableParticipant(VOZUVICacheAdapter *self)
{
    if (DDS_Entity_enable(DDS_DomainParticipant_as_entity(self->participant)) != DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "enable dds participant");
        return DDS_BOOLEAN_FALSE;
    }
    // Read after enabling, and checked for validity because the ignore call below needs a usable
    // handle.
    const DDS_InstanceHandle_t own = DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(self->participant));
    if (!own.isValid) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "get participant handle");
        return DDS_BOOLEAN_FALSE;
    }
    // Ignoring its own handle keeps writers and readers inside this one participant from being
    // matched with each other by DDS.
    if (DDS_DomainParticipant_ignore_participant(self->participant, &own) != DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "ignore participant");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Starts from the factory's default QoS and overrides what an isolated participant needs. The
// caller owns qos and finalizes it whether this succeeds or fails.
DDS_Boolean configureParticipantQos(DDS_DomainParticipantQos *qos)
{
    if (DDS_DomainParticipantFactory_get_default_participant_qos(DDS_DomainParticipantFactory_get_instance(), qos) !=
        DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_INIT_FAILURE_s, "Participant QoS");
        return DDS_BOOLEAN_FALSE;
    }
    // The last argument is the propagate flag: this setting stays local, whereas the service
    // version below is marked for propagation.
    DDS_ReturnCode_t rc =
        DDS_PropertyQosPolicyHelper_assert_property(&qos->property, "dds.builtin_type.auto_register", "0", DDS_BOOLEAN_FALSE);
    if (rc != DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "assert property");
        return DDS_BOOLEAN_FALSE;
    }
    char version[16];
    const DDS_ProductVersion_t product = DDS_ProductVersion_get_product_version();
    DDS_ProductVersion_to_string(&product, version, sizeof version);
    // Unlike the failures above, this one is only logged: the adapter still starts without the
    // version property.
    if (DDS_PropertyQosPolicyHelper_assert_property(&qos->property, "qel.service.version", version, DDS_BOOLEAN_TRUE) !=
        DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "Service version");
    }
    // No transport and no peers: the participant and everything it holds stay in the process.
    DDS_StringSeq_set_length(&qos->discovery.initial_peers, 0);
    DDS_StringSeq_set_length(&qos->discovery.multicast_receive_addresses, 0);
    qos->transport_builtin.mask = DDS_TRANSPORTBUILTIN_MASK_NONE;
    qos->discovery_config.initial_participant_announcements = 0;
    qos->discovery.accept_unknown_peers = DDS_BOOLEAN_FALSE;
    // Applies to entities created from the participant, which start enabled once it is enabled
    // itself. The participant's own enabling is done by enableParticipant.
    qos->entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

} // namespace

// Fills the plug-in table, then creates and enables the participant. Each failure path calls
// VOZUVICacheAdapter_finalize but leaves self allocated, so the caller still deletes it. The
// participant must be null on entry, because a failure in the QoS step reaches finalize before it
// has been assigned.
DDS_Boolean VOZUVICacheAdapter_initialize(VOZUVICacheAdapter *self)
{
    QEL_RoutingServiceAdapterPluginExt &t = self->table;
    t.init_number = VOZUVI_DDS_ADAPTER_INIT_NUMBER;
    // This version is fixed in the source, while plugin_version below is read from the product
    // library at run time.
    t.built_with_version = {7, 7, 0, 0};
    const DDS_ProductVersion_t product = DDS_ProductVersion_get_product_version();
    t.plugin_version = {product.major, product.minor, product.release, product.revision};
    t.delete_plugin = deleteAdapterSlot;
    t.create_connection = VOZUVICacheAdapter_createConnection;
    t.delete_connection = VOZUVICacheAdapter_deleteConnection;
    t.user_object = self;
    self->connectionCount = 0;

    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    if (!configureParticipantQos(&qos)) {
        DDS_DomainParticipantQos_finalize(&qos);
        VOZUVICacheAdapter_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    self->participant = DDS_DomainParticipantFactory_create_participant_disabled(DDS_DomainParticipantFactory_get_instance(),
                                                                                 0, &qos, nullptr, DDS_STATUS_MASK_NONE);
    // Creation has taken what it needs from the QoS, so it is released before the result is
    // checked, which covers both outcomes.
    DDS_DomainParticipantQos_finalize(&qos);
    if (self->participant == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "DDS participant");
        VOZUVICacheAdapter_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    if (!enableParticipant(self)) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "enable DDS participant");
        VOZUVICacheAdapter_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    // VOZUVICacheAdapter_registerType copies the minimum into each new type support, so it has to
    // be set before the first type is registered.
    self->typeSupportMinSize = 65536;
    self->typeSupportMaxSize = 65536;
    return DDS_BOOLEAN_TRUE;
}

// Takes the adapter apart without freeing it. The participant goes before the types because their
// type supports are registered with it. If a deletion step fails, the function returns early with
// the participant pointer and the types kept. After success the pointer is null and the map empty,
// so a second call does nothing and returns true.
DDS_Boolean VOZUVICacheAdapter_finalize(VOZUVICacheAdapter *self)
{
    DDS_Boolean ok = DDS_BOOLEAN_TRUE;
    if (self->participant != nullptr) {
        if (DDS_DomainParticipant_delete_contained_entities(self->participant) != DDS_RETCODE_OK) {
            VOZUVICacheLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "dds participant contained entities");
            return DDS_BOOLEAN_FALSE;
        }
        if (DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), self->participant) !=
            DDS_RETCODE_OK) {
            VOZUVICacheLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "dds participant");
            return DDS_BOOLEAN_FALSE;
        }
        self->participant = nullptr;
    }
    // The map holds plain pointers, so each entry's name, type support and record are released by
    // hand before clear drops the nodes.
    for (auto &entry : self->types) {
        DDS_String_free(entry.second->typeName);
        if (entry.second->typeSupport != nullptr) {
            DDS_DynamicDataTypeSupport_delete(entry.second->typeSupport);
        }
        delete entry.second;
    }
    self->types.clear();
    return ok;
}

// Finds or creates the record for a type name, then registers it with the participant. For
// example, a new name with a type code creates a record; the same name with null returns that
// record; the same name with a different type code logs a warning and still returns the first
// record; an unknown name with null fails. The adapter owns the result, which lives until
// VOZUVICacheAdapter_finalize.
VOZUVICacheTypeInfo *VOZUVICacheAdapter_registerType(VOZUVICacheAdapter *self, const char *typeName,
                                                     const DDS_TypeCode *typeRepresentation)
{
    if (typeName == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_BAD_PARAMETER_s, "type name");
        return nullptr;
    }
    VOZUVICacheTypeInfo *info = nullptr;
    {
        // One lock spans both lookup and insertion, so two threads bringing the same new name
        // cannot both create a record. It is released before the registration with the
        // participant.
        std::lock_guard<std::mutex> guard(self->typeMutex);
        auto it = self->types.find(typeName);
        if (it != self->types.end()) {
            info = it->second;
            // A null type code asks for the type by name alone, so there is nothing to compare.
            if (typeRepresentation != nullptr) {
                DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
                const DDS_Boolean equal =
                    DDS_TypeCode_equal(DDS_DynamicDataTypeSupport_get_data_type(info->typeSupport), typeRepresentation, &ex);
                if (ex != DDS_NO_EXCEPTION_CODE) {
                    VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "type code equal");
                } else if (!equal) {
                    // The first definition stays in use.
                    VOZUVICacheLog_warn(&QEL_LOG_ANY_ss, "found two different type definitions with the same name=", typeName);
                }
            }
        } else {
            if (typeRepresentation == nullptr) {
                VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "type plug-in");
                VOZUVICacheLog_error(&QEL_LOG_ASSERT_FAILURE_s, "type");
                return nullptr;
            }
            info = new (std::nothrow) VOZUVICacheTypeInfo;
            // If the allocation fails, the name is not copied and delete receives null, which does
            // nothing.
            if (info == nullptr || (info->typeName = DDS_String_dup(typeName)) == nullptr) {
                delete info;
                VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "type info");
                VOZUVICacheLog_error(&QEL_LOG_ASSERT_FAILURE_s, "type");
                return nullptr;
            }
            DDS_DynamicDataTypeProperty_t props = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
            props.serialization.min_size_serialized = self->typeSupportMinSize;
            info->typeSupport = DDS_DynamicDataTypeSupport_new(typeRepresentation, &props);
            if (info->typeSupport == nullptr) {
                DDS_String_free(info->typeName);
                delete info;
                VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "type plug-in");
                VOZUVICacheLog_error(&QEL_LOG_ASSERT_FAILURE_s, "type");
                return nullptr;
            }
            try {
                // Adding the node may throw. The record is not in the map then, so finalize would
                // not find it and it is undone here, keeping the exception from leaving the
                // function.
                self->types.emplace(typeName, info);
            } catch (...) {
                DDS_DynamicDataTypeSupport_delete(info->typeSupport);
                DDS_String_free(info->typeName);
                delete info;
                VOZUVICacheLog_error(&QEL_LOG_ADD_FAILURE_s, "type skip list node");
                return nullptr;
            }
        }
    }
    // Runs for known names as well as new ones. If it fails, the record stays in the map, so a
    // later call with the same name finds it and tries the registration again.
    if (DDS_DynamicDataTypeSupport_register_type(info->typeSupport, self->participant, typeName) != DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "register type in participant");
        return nullptr;
    }
    return info;
}

void *VOZUVICacheAdapter_create(const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    (void)properties;
    auto *self = new (std::nothrow) VOZUVICacheAdapter;
    if (self == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "error creating Cache adapter");
        QEL_RoutingServiceEnvironment_set_error(env, "error creating Cache adapter");
        return nullptr;
    }
    // A failed initialize has already run finalize, so only the object itself is left to delete.
    if (!VOZUVICacheAdapter_initialize(self)) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "error initializing cache adapter");
        QEL_RoutingServiceEnvironment_set_error(env, "error initializing cache adapter");
        delete self;
        return nullptr;
    }
    // The caller receives the address of the embedded table, not of the adapter, and gives it back
    // through the delete_plugin slot, which frees both.
    return &self->table;
}
