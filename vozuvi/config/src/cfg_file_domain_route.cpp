// Configuration objects of domain routes, of their connections and participants, and of the
// plug-in libraries and plug-ins.
#include <cstdio>
#include <cstring>
#include <string>

#include "cfg_file_common.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/xml/xml_types.h"
#include "vozuvi/config/cfg_file_qos.h"
#include "vozuvi/serviceLib/routing_service.h"

using namespace vozuvicfg;

// Turns the XML elements of domain routes, connections, participants, plug-in libraries and
// plug-ins into configuration objects, and frees them again. A create function reads one element
// and returns a complete object, or logs the failure, releases what it had built and returns null.
// Domain routes, connections and participants then need their setUp step, which checks and
// completes what depends on other elements or on the parser's service property. An element that is
// an update snippet starts from the values of its target object before its own content is read, so
// its object describes the whole new state. The update functions rely on this when they copy a
// snippet's properties or QoS over those of the running object.
const char *const VOZUVI_XML_DOMAIN_ROUTE_TAGS[VOZUVI_XML_DOMAIN_ROUTE_TAG_COUNT] = {"entity_monitoring"};
// The array size comes from the header's count constant, so the two change together: an
// initializer with more names than the count does not compile, and one with fewer leaves null
// pointers at the end.
const char *const VOZUVI_XML_CONNECTION_TAGS[VOZUVI_XML_CONNECTION_TAG_COUNT] = {
    "domain_id", "domain_participant_qos", "participant_qos", "property", "memory_management", "register_type"};

namespace {

// ---- Domain routes --------------------------------------------------------------------------------

void domainRouteFree(VOZUVICfgFileDomainRoute *self)
{
    // Only relativeName is owned by the route. Its element and name are borrowed from the XML tree
    // and must not be freed here.
    DDS_String_free(self->relativeName);
    QELOsapiHeap_freeStructure(self);
}

// Returns null as void * so that the create function can release, log and leave in one return
// statement. The object is gone afterwards.
void *domainRouteFail(VOZUVICfgFileDomainRoute *self)
{
    domainRouteFree(self);
    VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileDomainRoute object");
    return nullptr;
}

// The fully qualified name after the service's name ("Service::DR" -> "DR").
char *relativeNameOf(const QELXMLUTILSObject *element)
{
    // Drops a leading "::" and then everything up to the first unescaped "::". "::Service::DR"
    // becomes "Service::DR" and then "DR", while a name with no separator left, such as "DR", is
    // kept whole. The result is a new string that the caller frees; null means that there was no
    // qualified name or that the copy failed.
    char *fqn = QELXMLUTILSObject_getFullyQualifiedName(element);
    if (fqn == nullptr) {
        return nullptr;
    }
    const char *start = fqn;
    if (std::strncmp(start, "::", 2) == 0) {
        start += 2;
    }
    const char *rest = REDAString_findUnescaped(start, "::");
    // Both rest and start point into fqn, so the copy has to be made before fqn is freed.
    char *relative = DDS_String_dup(rest != nullptr ? rest + 2 : start);
    DDS_String_free(fqn);
    return relative;
}

// ---- Connections ----------------------------------------------------------------------------------

bool abstractConnectionInitialize(VOZUVICfgFileAbstractConnection *self, QELXMLUTILSObject *element,
                                  VOZUVICfgFileAbstractConnection_UpdateFunction update)
{
    // The shared first step of connections and participants. The caller must have initialized the
    // properties list beforehand, because its failure path finalizes that list even when this
    // function returns false and has set no field.
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(element);
    if (!isTag(parent, "domain_route")) {
        parseFailure(element, "invalid parent");
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileAbstractConnection");
        return false;
    }
    // The element and the name stay owned by the XML tree. The update pointer lets code that holds
    // only the abstract connection reach the update function of the actual kind.
    self->element = element;
    self->name = QELXMLUTILSObject_getName(element);
    self->update = update;
    return true;
}

// Releases the shared part but not the structure around it, which the caller frees afterwards. The
// name is left alone because it is borrowed from the element.
void abstractConnectionFinalize(VOZUVICfgFileAbstractConnection *self)
{
    QEL_RoutingServiceProperties_finalize(&self->properties);
    DDS_String_free(self->pluginName);
    self->pluginName = nullptr;
}

// ---- Participants ----------------------------------------------------------------------------------

void participantRelease(VOZUVICfgFileParticipant *self)
{
    // The QoS and the shared part own memory of their own, so both are finalized while the
    // structure that holds them still exists.
    DDS_DomainParticipantQos_finalize(&self->participantQos);
    abstractConnectionFinalize(&self->parent);
    QELOsapiHeap_freeStructure(self);
}

// Logs the element first, then releases the object, then logs the failed initialization. It
// returns null so that the create function can end with it at each step that fails.
void *participantFail(VOZUVICfgFileParticipant *self, const QELXMLUTILSObject *element)
{
    parseFailure(element);
    participantRelease(self);
    VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileParticipant object");
    return nullptr;
}

// Passes the sample buffer settings on as properties of the participant QoS. It runs in setUp,
// when sampleBufferMinSize has its final value from the default, the update target or the XML.
bool configureMemoryManagement(VOZUVICfgFileParticipant *self)
{
    // An unlimited size is expressed by adding no property at all, and the trim setting is then
    // not passed on either. A size of 4096, in contrast, is asserted as the text "4096".
    if (self->sampleBufferMinSize == VOZUVI_XML_SAMPLE_BUFFER_UNLIMITED || self->sampleBufferMinSize == DDS_LENGTH_UNLIMITED) {
        return true;
    }
    // A 32-bit integer needs at most 11 characters and the terminator, so the text fits.
    char size[32];
    std::snprintf(size, sizeof(size), "%d", (int)self->sampleBufferMinSize);
    if (DDS_PropertyQosPolicyHelper_assert_property(&self->participantQos.property, VOZUVI_XML_SAMPLE_BUFFER_MIN_SIZE_PROPERTY,
                                                    size, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK ||
        (self->sampleBufferTrimToSize &&
         DDS_PropertyQosPolicyHelper_assert_property(&self->participantQos.property, VOZUVI_XML_SAMPLE_BUFFER_TRIM_PROPERTY,
                                                     "1", DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK)) {
        VOZUVICfgLog_error(&QEL_LOG_ASSERT_FAILURE_s, "property");
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "configure participant memory management for participant with name=",
                           self->parent.name != nullptr ? self->parent.name : "");
        return false;
    }
    return true;
}

// Whether the comma-separated `list` holds `name` (blanks around entries ignored).
bool listHolds(const char *list, const std::string &name)
{
    // A null list counts as empty. In "a, b,," the entries are "a", "b" and two blank ones; blank
    // entries match nothing, so an empty name is not found either. The comparison is exact and
    // respects case.
    std::string text = list != nullptr ? list : "";
    size_t start = 0;
    // With a trailing comma, start equals the size of the text. The condition still lets that last
    // empty entry through, and substr accepts this position.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t b = entry.find_first_not_of(" \t");
        size_t e = entry.find_last_not_of(" \t");
        if (b != std::string::npos && entry.substr(b, e - b + 1) == name) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return false;
}

// Hands the create functions of the caller's transports to the transports the QoS loads.
bool configureTransports(VOZUVICfgFileParticipant *self)
{
    // For each prefix in the load-plugins property, looks for registered transports whose name is
    // the prefix itself or one of the entries in "<prefix>.aliases", and stores the address of
    // their create function as "<prefix>.create_function_ptr". With prefix "p" and aliases "x,y",
    // a transport registered as "y" sets "p.create_function_ptr".
    const VOZUVICfgFileParserProperty &property = self->parser->property;
    DDS_PropertyQosPolicy *policy = &self->participantQos.property;
    const DDS_Property_t *load = DDS_PropertyQosPolicyHelper_lookup_property(policy, VOZUVI_XML_LOAD_PLUGINS_PROPERTY);
    // Nothing to hand over is a success: the QoS loads no plug-ins, or the caller registered no
    // transports.
    if (load == nullptr || load->value == nullptr || property.registered_transports == nullptr) {
        return true;
    }
    // A copy is needed because load points into the policy, and the assert_property calls in the
    // loop add entries to that policy and can move its storage.
    std::string plugins = load->value;
    size_t start = 0;
    while (start <= plugins.size()) {
        size_t comma = plugins.find(',', start);
        std::string prefix = plugins.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t b = prefix.find_first_not_of(" \t");
        size_t e = prefix.find_last_not_of(" \t");
        prefix = b == std::string::npos ? std::string() : prefix.substr(b, e - b + 1);
        if (!prefix.empty()) {
            const DDS_Property_t *aliases =
                DDS_PropertyQosPolicyHelper_lookup_property(policy, (prefix + ".aliases").c_str());
            // Copied for the same reason: the inner loop goes on using the list after an
            // assert_property call has changed the policy.
            std::string aliasList = aliases != nullptr && aliases->value != nullptr ? aliases->value : "";
            for (DDS_Long i = 0; i < property.registered_transport_count; ++i) {
                const VOZUVICfgFileRegisteredTransport &t = property.registered_transports[i];
                // A transport without a name cannot be matched and is passed over. The search does
                // not stop at the first match, so when several transports fit one prefix, the last
                // one in the array sets the value.
                if (t.name == nullptr || (prefix != t.name && !listHolds(aliasList.c_str(), t.name))) {
                    continue;
                }
                char address[32];
                // The property holds text only, so the function pointer travels as its printed
                // address.
                std::snprintf(address, sizeof(address), "%p", t.createFunction);
                if (DDS_PropertyQosPolicyHelper_assert_property(policy, (prefix + ".create_function_ptr").c_str(), address,
                                                                DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
                    VOZUVICfgLog_error(&QEL_LOG_ASSERT_FAILURE_s, "property");
                    VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CONFIGURE_TEMPLATE, "registered transports");
                    return false;
                }
                // `policy` may have moved: look the aliases up again on the next prefix.
            }
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

// ---- Plug-ins ------------------------------------------------------------------------------------

void pluginRelease(VOZUVICfgFilePlugin *self)
{
    DDS_String_free(self->library);
    DDS_String_free(self->createFunction);
    DDS_String_free(self->deleteFunction);
    DDS_String_free(self->className);
    QEL_RoutingServiceProperties_finalize(&self->properties);
    QELOsapiHeap_freeStructure(self);
}

}  // namespace

// ---- Domain route ---------------------------------------------------------------------------------

void *VOZUVICfgFileDomainRoute_new(VOZUVICfgFileParser *, QELXMLUTILSObject *element)
{
    VOZUVICfgFileDomainRoute *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileDomainRoute)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileDomainRoute");
        return nullptr;
    }
    // The element and the name are borrowed; relativeName is a copy of the route's own. The route
    // is enabled unless the update target or the attribute says otherwise.
    self->element = element;
    self->name = QELXMLUTILSObject_getName(element);
    self->relativeName = relativeNameOf(element);
    self->enabled = DDS_BOOLEAN_TRUE;
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(element);
    // The parent must be a routing_service whose own object is already attached as user data, so a
    // service has to be created before the routes inside it.
    if (self->relativeName == nullptr || !isTag(parent, VOZUVI_XML_ROUTING_SERVICE_TAG) ||
        QELXMLUTILSObject_getUserData(parent) == nullptr) {
        parseFailure(element, "invalid parent");
        return domainRouteFail(self);
    }
    VOZUVICfgFileEntityMonitoring_initialize(&self->entityMonitoring);
    const VOZUVICfgFileDomainRoute *target =
        static_cast<const VOZUVICfgFileDomainRoute *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element));
    // Taken over before the attribute is read, so that an attribute in the snippet has the last
    // word over the target's value.
    if (target != nullptr) {
        self->enabled = target->enabled;
    }
    if (!VOZUVIXmlObject_getEnabledAttribute(element, &self->enabled)) {
        parseFailure(element);
        return domainRouteFail(self);
    }
    QELXMLUTILSObject *monitoring = child(element, "entity_monitoring");
    if (monitoring != nullptr) {
        // The mere presence of the element turns monitoring on. The flag is set before the content
        // is parsed.
        self->entityMonitoring.enabled = DDS_BOOLEAN_TRUE;
        if (!VOZUVICfgFileEntityMonitoring_parse(&self->entityMonitoring, monitoring)) {
            parseFailure(monitoring);
            parseFailure(element);
            return domainRouteFail(self);
        }
    }
    return self;
}

DDS_Boolean VOZUVICfgFileDomainRoute_setUp(VOZUVICfgFileParser *, void *object)
{
    VOZUVICfgFileDomainRoute *self = static_cast<VOZUVICfgFileDomainRoute *>(object);
    // A route with sessions needs something for them to run over. A route without sessions passes
    // even when it is empty, and an update snippet is exempt because it may name just the parts
    // that change.
    if (!isUpdateSnippet(self->element) && child(self->element, "session") != nullptr &&
        child(self->element, "connection") == nullptr && child(self->element, "participant") == nullptr) {
        parseFailure(self->element, "A DomainRoute configuration requires at least one connection/participant");
        return DDS_BOOLEAN_FALSE;
    }
    // Inheritance waits for setUp because it needs the service's monitoring settings. Without an
    // enclosing service, the route keeps just what it was given itself.
    VOZUVICfgFileService *service = enclosingService(QELXMLUTILSObject_getParent(self->element));
    if (service != nullptr) {
        inheritEntityMonitoring(&self->entityMonitoring, &service->monitoring, true);
    }
    return DDS_BOOLEAN_TRUE;
}

void VOZUVICfgFileDomainRoute_delete(void *object)
{
    if (object != nullptr) {
        domainRouteFree(static_cast<VOZUVICfgFileDomainRoute *>(object));
    }
}

VOZUVICfgFileAbstractConnection *VOZUVICfgFileDomainRoute_getFirstAbstractConnection(const VOZUVICfgFileDomainRoute *self)
{
    // Connections and participants are walked as one list in document order. The cast from void *
    // holds only while the abstract connection is the first member of both structures, so nothing
    // may be placed before it.
    return self != nullptr ? static_cast<VOZUVICfgFileAbstractConnection *>(
                                 firstObjectWithTag(self->element, "connection", "participant"))
                           : nullptr;
}

VOZUVICfgFileAbstractConnection *VOZUVICfgFileDomainRoute_getNextAbstractConnection(
    const VOZUVICfgFileAbstractConnection *connection)
{
    // Continues from the element stored in the current connection, so no iterator state is kept.
    // Null in gives null out, which lets a loop end naturally.
    return connection != nullptr ? static_cast<VOZUVICfgFileAbstractConnection *>(
                                       nextObjectWithTag(connection->element, "connection", "participant"))
                                 : nullptr;
}

void *VOZUVICfgFileDomainRoute_getFirstSession(const VOZUVICfgFileDomainRoute *self)
{
    return self != nullptr ? firstObjectWithTag(self->element, "session") : nullptr;
}

void *VOZUVICfgFileDomainRoute_getNextSession(const void *session)
{
    // Every configuration object starts with its element.
    return session != nullptr ? nextObjectWithTag(*static_cast<QELXMLUTILSObject *const *>(session), "session") : nullptr;
}

// ---- Connection --------------------------------------------------------------------------------------

void *VOZUVICfgFileConnection_new(VOZUVICfgFileParser *, QELXMLUTILSObject *element)
{
    VOZUVICfgFileConnection *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileConnection)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileConnection");
        return nullptr;
    }
    // Has to come before any step that can fail, since the failure path below finalizes the list.
    QEL_RoutingServiceProperties_initialize(&self->parent.properties);
    bool ok = abstractConnectionInitialize(&self->parent, element, VOZUVICfgFileConnection_update);
    // The sources are applied from weakest to strongest: the target's plug-in name and properties,
    // then the plugin_name attribute, then the property children. With a=1 and b=2 in the target
    // and b=3 in the snippet, the new object holds a=1 and b=3.
    const VOZUVICfgFileConnection *target =
        ok ? static_cast<const VOZUVICfgFileConnection *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element)) : nullptr;
    if (target != nullptr) {
        if (!replaceString(&self->parent.pluginName, target->parent.pluginName)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy plug-in name");
            ok = false;
        } else if (QEL_RoutingServiceProperties_copy(&self->parent.properties, &target->parent.properties) == nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy update target");
            ok = false;
        }
    }
    const char *plugin = QELXMLUTILSObject_getAttribute(element, "plugin_name");
    if (ok && plugin != nullptr && !replaceString(&self->parent.pluginName, plugin)) {
        ok = parseFailure(element, "plugin_name");
    }
    // After an earlier failure the loop starts at null and is skipped, and control goes straight
    // to the cleanup.
    for (QELXMLUTILSObject *p = ok ? child(element, "property") : nullptr; p != nullptr;
         p = QELXMLUTILSObject_getNextSiblingWithTag(p, "property")) {
        if (!VOZUVIXmlProperty_parseWithOverride(p, &self->parent.properties)) {
            ok = parseFailure(p);
            break;
        }
    }
    if (!ok) {
        parseFailure(element);
        abstractConnectionFinalize(&self->parent);
        QELOsapiHeap_freeStructure(self);
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileConnection object");
        return nullptr;
    }
    return self;
}

DDS_Boolean VOZUVICfgFileConnection_setUp(VOZUVICfgFileParser *parser, void *object)
{
    VOZUVICfgFileConnection *self = static_cast<VOZUVICfgFileConnection *>(object);
    QELXMLUTILSObject *target = VOZUVICfgFileParser_getUpdateTarget(parser, self->parent.element);
    // A snippet with an existing target object needs no check of its own, because its plug-in name
    // was copied from the target or given in the snippet.
    if (target != nullptr && QELXMLUTILSObject_getUserData(target) != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    if (self->parent.pluginName == nullptr) {
        parseFailure(self->parent.element, "attribute=plugin_name is required");
        return DDS_BOOLEAN_FALSE;
    }
    // The check waits for setUp because it concerns another element of the configuration, the
    // adapter_plugin that the name refers to.
    if (!VOZUVIXmlObject_checkReferencedObject(self->parent.element, self->parent.pluginName, "adapter_plugin")) {
        parseFailure(self->parent.element, "invalid plugin name");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

void VOZUVICfgFileConnection_delete(void *object)
{
    VOZUVICfgFileConnection *self = static_cast<VOZUVICfgFileConnection *>(object);
    if (self != nullptr) {
        abstractConnectionFinalize(&self->parent);
        QELOsapiHeap_freeStructure(self);
    }
}

// Applies the object of a snippet to the running connection. The outputs and both objects must be
// given, and the update must come from a connection element, because the void pointer is cast
// without any other check of its kind.
DDS_Boolean VOZUVICfgFileConnection_update(DDS_Boolean *changed, void *object, void *updateObject)
{
    VOZUVICfgFileConnection *self = static_cast<VOZUVICfgFileConnection *>(object);
    const VOZUVICfgFileConnection *update = static_cast<const VOZUVICfgFileConnection *>(updateObject);
    if (changed == nullptr || self == nullptr || update == nullptr || !isTag(update->parent.element, "connection")) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "connection update");
        return DDS_BOOLEAN_FALSE;
    }
    *changed = DDS_BOOLEAN_FALSE;
    // The snippet's list already contains the properties copied from the target, so replacing the
    // whole list loses none of them. Equal lists leave *changed false.
    if (!QEL_RoutingServiceProperties_equals(&self->parent.properties, &update->parent.properties)) {
        if (QEL_RoutingServiceProperties_copy(&self->parent.properties, &update->parent.properties) == nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "replace properties");
            return DDS_BOOLEAN_FALSE;
        }
        *changed = DDS_BOOLEAN_TRUE;
    }
    // Merges the snippet's element into this connection's element, so that the XML tree follows
    // the object. It runs even when the properties are equal, and it does not touch *changed.
    return VOZUVICfgFileParser_mergeUpdate(self->parent.element, update->parent.element);
}

// ---- Participant ---------------------------------------------------------------------------------------

void *VOZUVICfgFileParticipant_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element)
{
    VOZUVICfgFileParticipant *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileParticipant)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileParticipant");
        return nullptr;
    }
    self->parser = parser;
    // The list hands the adapter this object itself: it owns no values.
    QEL_RoutingServiceProperties_initialize(&self->parent.properties);
    self->parent.properties.owns_values = DDS_BOOLEAN_FALSE;
    if (!abstractConnectionInitialize(&self->parent, element, VOZUVICfgFileParticipant_update)) {
        abstractConnectionFinalize(&self->parent);
        QELOsapiHeap_freeStructure(self);
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileParticipant object");
        return nullptr;
    }
    // The adapter name is a default that the update target and the plugin_name attribute can
    // replace further down.
    if (!replaceString(&self->parent.pluginName, VOZUVI_XML_DDS_ADAPTER_PLUGIN_NAME) ||
        DDS_DomainParticipantQos_initialize(&self->participantQos) != DDS_RETCODE_OK) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Default Participant QoS");
        return participantFail(self, element);
    }
    // The value is the address of this object and not text, so a reader has to cast it back. This
    // is why the list must not own its values: copying or freeing it as a string would treat the
    // structure's bytes as characters.
    if (!QEL_RoutingServiceProperties_add(&self->parent.properties, VOZUVI_XML_PARTICIPANT_PROPERTY_NAME,
                                          reinterpret_cast<const char *>(self))) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "assert properties for participant");
        return participantFail(self, element);
    }
    self->enableStreamPartitions = DDS_BOOLEAN_TRUE;
    self->sampleBufferMinSize = 65536;
    self->processDiscoveryEvents = DDS_BOOLEAN_TRUE;
    self->qosNotGiven = DDS_BOOLEAN_TRUE;

    // When both tags are present, domain_participant_qos is used and participant_qos is ignored.
    QELXMLUTILSObject *qosElement = VOZUVIXmlUtils_getFirstChildWithTags(element, "domain_participant_qos", nullptr);
    if (qosElement == nullptr) {
        qosElement = child(element, "participant_qos");
    }
    const VOZUVICfgFileParticipant *target =
        static_cast<const VOZUVICfgFileParticipant *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element));
    // Copies the target's settings but not its property list: that list holds the target's own
    // address, while this object has already entered its own.
    if (target != nullptr) {
        self->domainId = target->domainId;
        self->effectiveDomainId = target->effectiveDomainId;
        self->sampleBufferMinSize = target->sampleBufferMinSize;
        self->sampleBufferTrimToSize = target->sampleBufferTrimToSize;
        self->processDiscoveryEvents = target->processDiscoveryEvents;
        self->enableBuiltinStreamReaders = target->enableBuiltinStreamReaders;
        self->enableStreamPartitions = target->enableStreamPartitions;
        if (!replaceString(&self->parent.pluginName, target->parent.pluginName) ||
            DDS_DomainParticipantQos_copy(&self->participantQos, &target->participantQos) != DDS_RETCODE_OK) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "update target");
            return participantFail(self, element);
        }
        // Must come before the QoS element is read below, so that the target's QoS is known by
        // then. qosElement is null here when the snippet gives no QoS.
        VOZUVICfgFileParser_setQosUpdateBase(qosElement, &target->participantQos);
    }
    const char *plugin = QELXMLUTILSObject_getAttribute(element, "plugin_name");
    if (plugin != nullptr && !replaceString(&self->parent.pluginName, plugin)) {
        return participantFail(self, element);
    }
    if (!readInt(element, "domain_id", &self->domainId)) {
        return participantFail(self, element);
    }
    QELXMLUTILSObject *memory = child(element, "memory_management");
    if (memory != nullptr) {
        QELXMLUTILSObject *size = child(memory, "sample_buffer_min_size");
        if (size != nullptr) {
            DDS_Long value = 0;
            // Zero and positive sizes are accepted, as is DDS_LENGTH_UNLIMITED, which is -1.
            // Another negative number such as -2 is an error.
            if (!VOZUVIXmlInt_getValue(size, &value) || (value < 0 && value != DDS_LENGTH_UNLIMITED)) {
                parseFailure(size);
                return participantFail(self, element);
            }
            self->sampleBufferMinSize = value == DDS_LENGTH_UNLIMITED ? VOZUVI_XML_SAMPLE_BUFFER_UNLIMITED : value;
        }
        if (!readBool(memory, "sample_buffer_trim_to_size", &self->sampleBufferTrimToSize)) {
            return participantFail(self, element);
        }
    }
    if (qosElement != nullptr) {
        // Records that this element brought its own QoS. VOZUVICfgFileParticipant_update replaces
        // the running QoS only in that case.
        self->qosNotGiven = DDS_BOOLEAN_FALSE;
        if (!VOZUVICfgFileParser_getDomainParticipantQosOf(&self->participantQos, qosElement)) {
            parseFailure(qosElement, "participant QoS");
            return participantFail(self, element);
        }
    }
    if (!readBool(element, "process_discovery_events", &self->processDiscoveryEvents) ||
        !readBool(element, "enable_stream_partitions", &self->enableStreamPartitions) ||
        !readBool(element, "enable_builtin_stream_readers", &self->enableBuiltinStreamReaders)) {
        return participantFail(self, element);
    }
    return self;
}

DDS_Boolean VOZUVICfgFileParticipant_setUp(VOZUVICfgFileParser *parser, void *object)
{
    VOZUVICfgFileParticipant *self = static_cast<VOZUVICfgFileParticipant *>(object);
    // A reference, so the raised value lands directly in the QoS. The limit is only ever raised: a
    // larger value from the configuration stays as it is.
    DDS_Long &limit = self->participantQos.resource_limits.participant_property_string_max_length;
    if (limit < VOZUVI_XML_PARTICIPANT_RESOURCE_LIMIT_MIN) {
        limit = VOZUVI_XML_PARTICIPANT_RESOURCE_LIMIT_MIN;
    }
    if (!configureMemoryManagement(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    const char *given = self->participantQos.participant_name.name;
    // A name chosen in the QoS is kept. One is generated only when the name is null or still the
    // placeholder.
    if (given == nullptr || std::strcmp(given, VOZUVI_XML_ENTITY_NAME_PLACEHOLDER) == 0) {
        const QEL_RoutingServiceProperty *property = VOZUVICfgFileParser_getServiceProperty(parser);
        const char *application = nullptr;
        if (property != nullptr) {
            // The service part of the name comes from application_name, else from service_name,
            // else from the name of the enclosing routing_service element, and is empty when none
            // of them exists.
            application = property->application_name != nullptr ? property->application_name : property->service_name;
        }
        if (application == nullptr) {
            VOZUVICfgFileService *service = enclosingService(self->parent.element);
            application = service != nullptr ? QELXMLUTILSObject_getName(service->element) : "";
        }
        QELXMLUTILSObject *route = QELXMLUTILSObject_getParent(self->parent.element);
        const char *routeName = route != nullptr ? QELXMLUTILSObject_getName(route) : nullptr;
        // The route name and the participant name fill the last part. With service "S", route "R"
        // and participant "P" the name reads "<product>: S.R", the separator, then "P". Without a
        // participant name it ends after "S".
        if (!VOZUVIUtils_setParticipantNameWithSeparator(&self->participantQos, application != nullptr ? application : "",
                                                         routeName != nullptr ? routeName : "",
                                                         self->parent.name != nullptr ? self->parent.name : "",
                                                         VOZUVI_XML_PARTICIPANT_NAME_SEPARATOR)) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "set participant name: ",
                               self->parent.name != nullptr ? self->parent.name : "");
            return DDS_BOOLEAN_FALSE;
        }
    }
    if (!configureTransports(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    const QEL_RoutingServiceProperty *property = VOZUVICfgFileParser_getServiceProperty(parser);
    // The base is added here and not on reading, because it belongs to the service property. With
    // domain_id 5 and a base of 100 the effective domain is 105, while domainId stays 5. Without a
    // service property the base is 0.
    self->effectiveDomainId = self->domainId + (property != nullptr ? property->domain_id_base : 0);
    return DDS_BOOLEAN_TRUE;
}

void VOZUVICfgFileParticipant_delete(void *object)
{
    if (object != nullptr) {
        participantRelease(static_cast<VOZUVICfgFileParticipant *>(object));
    }
}

DDS_Boolean VOZUVICfgFileParticipant_update(DDS_Boolean *changed, void *object, void *updateObject)
{
    VOZUVICfgFileParticipant *self = static_cast<VOZUVICfgFileParticipant *>(object);
    const VOZUVICfgFileParticipant *update = static_cast<const VOZUVICfgFileParticipant *>(updateObject);
    if (changed == nullptr || self == nullptr || update == nullptr || !isTag(update->parent.element, "participant")) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "participant update");
        return DDS_BOOLEAN_FALSE;
    }
    *changed = DDS_BOOLEAN_FALSE;
    // Of the participant's own fields, only the QoS is replaced here. *changed becomes true
    // whenever the snippet gave a QoS, with no comparison of old and new, unlike the properties of
    // a connection.
    if (!update->qosNotGiven) {
        if (DDS_DomainParticipantQos_copy(&self->participantQos, &update->participantQos) != DDS_RETCODE_OK) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "participant qos");
            return DDS_BOOLEAN_FALSE;
        }
        *changed = DDS_BOOLEAN_TRUE;
    }
    return VOZUVICfgFileParser_mergeUpdate(self->parent.element, update->parent.element);
}

DDS_TypeCode *VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(
    const VOZUVICfgFileAbstractConnection *connection, const char *registeredName)
{
    if (connection == nullptr || registeredName == nullptr) {
        return nullptr;
    }
    // Goes through the register_type children first and then the registered_type ones, in two runs
    // that share one loop. `deprecated` tells which run it is in, and so which tag to look for
    // next and whether to warn.
    QELXMLUTILSObject *entry = child(connection->element, "register_type");
    bool deprecated = false;
    if (entry == nullptr) {
        entry = child(connection->element, "registered_type");
        deprecated = entry != nullptr;
    }
    while (entry != nullptr) {
        if (deprecated) {
            VOZUVICfgLog_warn(&VOZUVI_LOG_XML_DEPRECATED_TAG_ssd, "registered_type", "register_type", VOZUVI_XML_LINE(entry));
        }
        const char *name = QELXMLUTILSObject_getName(entry);
        QELXMLUTILSObject *registered = child(entry, "registered_name");
        std::string registeredText;
        if (registered != nullptr) {
            // copyText hands over a new string. It is moved into registeredText and freed at once,
            // so the returns below have nothing to release.
            char *text = nullptr;
            if (VOZUVIXmlUtils_copyText(&text, registered) && text != nullptr) {
                registeredText = text;
            }
            DDS_String_free(text);
        }
        // An entry matches by its own name or by the text of its registered_name child. The first
        // match ends the search, even when its type cannot be found: the result is then null with
        // a warning, and later entries are not tried.
        if ((name != nullptr && std::strcmp(name, registeredName) == 0) || registeredText == registeredName) {
            const char *ref = QELXMLUTILSObject_getAttribute(entry, "type_ref");
            // type_ref is preferred, and type_name is read only when it is missing.
            if (ref == nullptr) {
                ref = QELXMLUTILSObject_getAttribute(entry, "type_name");
            }
            VOZUVICfgFileParser *parser = VOZUVICfgFileParser_fromElement(connection->element);
            DDS_XMLObject *qos = VOZUVICfgFileParser_getQosDocument(parser);
            DDS_TypeCode *type = ref != nullptr && qos != nullptr ? DDS_XMLParser_lookup_type_code(qos, ref) : nullptr;
            if (type == nullptr) {
                VOZUVICfgLog_warn(&VOZUVI_LOG_XML_TYPE_NOT_FOUND_sd, ref != nullptr ? ref : "", VOZUVI_XML_LINE(entry));
            }
            return type;
        }
        QELXMLUTILSObject *next = QELXMLUTILSObject_getNextSiblingWithTag(entry, deprecated ? "registered_type" : "register_type");
        // At the end of the register_type run, moves over to the first registered_type child. If
        // there is none, next stays null and the loop ends.
        if (next == nullptr && !deprecated) {
            next = child(connection->element, "registered_type");
            deprecated = next != nullptr;
        }
        entry = next;
    }
    return nullptr;
}

// ---- Plug-in libraries and plug-ins ------------------------------------------------------------------------

void *VOZUVICfgFilePluginLibrary_new(VOZUVICfgFileParser *, QELXMLUTILSObject *element)
{
    VOZUVICfgFilePluginLibrary *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFilePluginLibrary)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFilePluginLibrary");
        return nullptr;
    }
    // Both pointers are borrowed from the XML tree, so deleting a library frees nothing but the
    // structure.
    self->element = element;
    self->name = QELXMLUTILSObject_getName(element);
    return self;
}

void VOZUVICfgFilePluginLibrary_delete(void *object)
{
    QELOsapiHeap_freeStructure(object);
}

void *VOZUVICfgFilePlugin_new(VOZUVICfgFileParser *, QELXMLUTILSObject *element)
{
    VOZUVICfgFilePlugin *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFilePlugin)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFilePlugin");
        return nullptr;
    }
    self->element = element;
    self->name = QELXMLUTILSObject_getName(element);
    QEL_RoutingServiceProperties_initialize(&self->properties);
    bool java = isTag(element, "java_adapter_plugin");
    // An absent child leaves its string null, which the checks below use to tell what is missing.
    // The chain stops at the first child that cannot be read.
    bool ok = readText(element, "dll", &self->library) && readText(element, "create_function", &self->createFunction) &&
              readText(element, "delete_function", &self->deleteFunction) &&
              readText(element, "class_name", &self->className);
    // What is required depends on the tag: a java_adapter_plugin needs class_name, and the others
    // need both dll and create_function. delete_function stays optional for both kinds.
    if (ok && !java && self->library == nullptr) {
        ok = parseFailure(element, "\"missing dll\"");
    }
    if (ok && !java && self->createFunction == nullptr) {
        ok = parseFailure(element, "\"missing create_function\"");
    }
    if (ok && java && self->className == nullptr) {
        ok = parseFailure(element, "\"missing class_name\"");
    }
    // Rewrites the class name in place into its slash-separated form, so "pkg.sub.Adapter" becomes
    // "pkg/sub/Adapter". The length does not change, so the copied string can be edited directly.
    for (char *c = self->className; ok && c != nullptr && *c != '\0'; ++c) {
        if (*c == '.') {
            *c = '/';
        }
    }
    // Repeated property elements add to one list, and a later entry replaces an earlier one of the
    // same name.
    for (QELXMLUTILSObject *p = ok ? child(element, "property") : nullptr; p != nullptr;
         p = QELXMLUTILSObject_getNextSiblingWithTag(p, "property")) {
        if (!VOZUVIXmlProperty_parseWithOverride(p, &self->properties)) {
            ok = parseFailure(p);
            break;
        }
    }
    if (!ok) {
        parseFailure(element);
        pluginRelease(self);
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFilePlugin object");
        return nullptr;
    }
    return self;
}

void VOZUVICfgFilePlugin_delete(void *object)
{
    if (object != nullptr) {
        pluginRelease(static_cast<VOZUVICfgFilePlugin *>(object));
    }
}
