// Configuration objects of sessions, processors and transformations.
#include <cstdio>
#include <cstring>
#include <string>

#include "cfg_file_common.h"
#include "vesk/core/heap.h"
#include "vesk/core/ntp_time.h"
#include "vozuvi/config/cfg_file_routes.h"

using namespace vozuvicfg;

// Turns the XML elements of sessions, processors and transformations into configuration objects
// and carries them through set-up, update and release. The objects take two steps: a _new function
// checks the parent element, copies the settings of an update target if there is one, and lays the
// XML values over them; a _setUp function then resolves what depends on other objects, such as
// plugin references, connections, routes or types. Set-up therefore needs the objects of the
// surrounding elements to be attached to the element tree as user data already. Property lists may
// hold borrowed pointers instead of owned text, which decides the order of release.
const char *const VOZUVI_XML_SESSION_TAGS[VOZUVI_XML_SESSION_TAG_COUNT] = {
    "entity_monitoring", "thread_pool", "auto_configure_publisher_qos", "auto_configure_subscriber_qos",
    "periodic_action",   "property",    "publisher_qos",                "subscriber_qos"};

namespace {

// The wait-set property record: defaults, deep copy (name prefix, CPU list) and release.
void threadPoolInitialize(DDS_AsyncWaitSetProperty_t *p)
{
    *p = DDS_AsyncWaitSetProperty_t DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    // The CPU list is a sequence with its own storage, so it is initialized as such after the
    // plain struct assignment and before other sequence calls touch it.
    DDS_LongSeq_initialize(&p->thread_settings.cpu_list);
}

void threadPoolFinalize(DDS_AsyncWaitSetProperty_t *p)
{
    // Both the prefix and the CPU list belong to this record, which is why threadPoolCopy
    // duplicates them instead of sharing them. The prefix is set to null so that the record keeps
    // no pointer to freed text.
    DDS_String_free(p->thread_name_prefix);
    p->thread_name_prefix = nullptr;
    DDS_LongSeq_finalize(&p->thread_settings.cpu_list);
}

// Makes the two steps that can fail first, duplicating the prefix and copying the CPU list, and
// only then overwrites the rest. On failure the prefix and the scalar settings of dst are still
// the old ones.
bool threadPoolCopy(DDS_AsyncWaitSetProperty_t *dst, const DDS_AsyncWaitSetProperty_t *src)
{
    char *prefix = src->thread_name_prefix != nullptr ? DDS_String_dup(src->thread_name_prefix) : nullptr;
    if ((src->thread_name_prefix != nullptr && prefix == nullptr) ||
        DDS_LongSeq_copy(&dst->thread_settings.cpu_list, &src->thread_settings.cpu_list) == nullptr) {
        DDS_String_free(prefix);
        return false;
    }
    // The struct assignment below would replace the sequence of dst with the one of src, and both
    // records would then release the same storage. The sequence header of dst, already filled with
    // the copied CPUs, is set aside here and put back afterwards, and the same is done with the
    // duplicated prefix.
    DDS_LongSeq cpus = dst->thread_settings.cpu_list;
    DDS_String_free(dst->thread_name_prefix);
    *dst = *src;
    dst->thread_name_prefix = prefix;
    dst->thread_settings.cpu_list = cpus;
    return true;
}

// Lists the four route tags, plain and automatic, that may hold a processor or a transformation
// and that take over the periodic action of their session.
bool isRouteTag(const QELXMLUTILSObject *e)
{
    return isTag(e, "topic_route") || isTag(e, "route") || isTag(e, "auto_topic_route") || isTag(e, "auto_route");
}

// Lists the port tags of a route. A transformation may sit in a port as well as directly in a
// route, and only in a port are its types resolved during set-up.
bool isPortTag(const QELXMLUTILSObject *e)
{
    return isTag(e, "input") || isTag(e, "dds_input") || isTag(e, "output") || isTag(e, "dds_output");
}

// A periodic action period: neither infinite nor zero.
bool checkPeriod(const QELXMLUTILSObject *element, const DDS_Duration_t &period)
{
    // One infinite field is enough to reject the period, while zero needs both fields to be zero:
    // 0 s with 500000000 ns passes, 0 s with 0 ns does not.
    if (period.sec == DDS_DURATION_INFINITE_SEC || period.nanosec == DDS_DURATION_INFINITE_NSEC) {
        return parseFailure(element, "period cannot be set to infinite");
    }
    if (period.sec == 0 && period.nanosec == 0) {
        return parseFailure(element, "period cannot be set to zero");
    }
    return true;
}

// ---- Session --------------------------------------------------------------------------------------

bool parseThreadPool(VOZUVICfgFileSession *self, const QELXMLUTILSObject *pool)
{
    // Works directly on the record of the session, which by now holds the defaults or the settings
    // of the update target. An element that is absent from the XML, such as size or mask, leaves
    // the value already there.
    DDS_AsyncWaitSetProperty_t &p = self->threadPool;
    QELXMLUTILSObject *size = child(pool, "size");
    if (size != nullptr) {
        DDS_Long value = 0;
        if (!VOZUVIXmlInt_getValue(size, &value)) {
            return parseFailure(size);
        }
        // DDS_LENGTH_UNLIMITED is itself a negative number, so this test has to come before the
        // one for negative values or its own message would never be given. A size of 0 is
        // accepted.
        if (value == DDS_LENGTH_UNLIMITED) {
            return parseFailure(size, "thread pool size cannot be set to unlimited");
        }
        if (value < 0) {
            return parseFailure(size, "thread pool size cannot be negative");
        }
        p.thread_pool_size = value;
    }
    QELXMLUTILSObject *mask = child(pool, "mask");
    if (mask != nullptr) {
        const char *text = QELXMLUTILSObject_getText(mask);
        // The length is checked before the text is handed to the mask parser, so an overlong mask
        // is rejected with its own message.
        if (std::strlen(text) > VOZUVI_XML_THREAD_MASK_MAX_LENGTH) {
            return parseFailure(mask, "thread settings kind too long");
        }
        DDS_UnsignedLong value = 0;
        if (!VOZUVIXmlUtils_getThreadSettingsKindMaskElement(&value, text)) {
            return parseFailure(mask);
        }
        p.thread_settings.mask = (DDS_ThreadSettingsKindMask)value;
    }
    if (!readInt(pool, "priority", &p.thread_settings.priority) || !readInt(pool, "stack_size", &p.thread_settings.stack_size)) {
        return false;
    }
    // A cpu_list in the XML replaces the inherited list as a whole; it does not add to it. Without
    // the element the inherited list stays.
    QELXMLUTILSObject *cpus = child(pool, "cpu_list");
    if (cpus != nullptr) {
        // The child count is an upper bound for the number of element entries, so storage is
        // reserved once. Setting the length to 0 drops inherited entries, and the loop then raises
        // it by one per entry: for the values 2 and 5 the length goes from 0 to 1 to 2.
        DDS_Long count = QELXMLUTILSObject_getChildCount(cpus);
        if (!DDS_LongSeq_set_maximum(&p.thread_settings.cpu_list, count) ||
            !DDS_LongSeq_set_length(&p.thread_settings.cpu_list, 0)) {
            return parseFailure(cpus);
        }
        DDS_Long n = 0;
        for (QELXMLUTILSObject *e = QELXMLUTILSObject_getFirstChildWithTag(cpus, "element"); e != nullptr;
             e = QELXMLUTILSObject_getNextSiblingWithTag(e, "element")) {
            DDS_Long cpu = 0;
            if (!VOZUVIXmlInt_getValue(e, &cpu) || !DDS_LongSeq_set_length(&p.thread_settings.cpu_list, n + 1)) {
                return parseFailure(e);
            }
            *DDS_LongSeq_get_reference(&p.thread_settings.cpu_list, n++) = cpu;
        }
    }
    // The rotation kind is an enumeration while readInt fills a DDS_Long, so the value goes
    // through a local variable that starts with the current setting and is cast back afterwards.
    DDS_Long rotation = p.thread_settings.cpu_rotation;
    if (!readInt(pool, "cpu_rotation", &rotation)) {
        return false;
    }
    p.thread_settings.cpu_rotation = (DDS_ThreadSettingsCpuRotationKind)rotation;
    return true;
}

// Lays the XML of one session over what VOZUVICfgFileSession_new has prepared. It stops at the
// first failure and may leave the object half filled; the caller then deletes it.
bool parseSession(VOZUVICfgFileSession *self, QELXMLUTILSObject *element)
{
    if (!VOZUVIXmlObject_getEnabledAttribute(element, &self->enabled)) {
        return false;
    }
    QELXMLUTILSObject *monitoring = child(element, "entity_monitoring");
    // The mere presence of the element switches monitoring on, and this happens before its content
    // is parsed.
    if (monitoring != nullptr) {
        self->entityMonitoring.enabled = DDS_BOOLEAN_TRUE;
        if (!VOZUVICfgFileEntityMonitoring_parse(&self->entityMonitoring, monitoring)) {
            return parseFailure(monitoring);
        }
    }
    // Properties are merged by name into the list that may already hold those of the update
    // target, so the XML of an update can override single entries.
    for (QELXMLUTILSObject *p = child(element, "property"); p != nullptr;
         p = QELXMLUTILSObject_getNextSiblingWithTag(p, "property")) {
        if (!VOZUVIXmlProperty_parseWithOverride(p, &self->userProperties)) {
            return parseFailure(p);
        }
    }
    QELXMLUTILSObject *subscriber = child(element, "subscriber_qos");
    // The two NotConfigured flags record whether the XML had a QoS element at all.
    // VOZUVICfgFileSession_update reads them and leaves the QoS of the running configuration alone
    // when the update did not mention it.
    self->subscriberQosNotConfigured = subscriber == nullptr;
    if (subscriber != nullptr && !VOZUVICfgFileParser_getSubscriberQos(&self->subscriberQos, subscriber)) {
        return parseFailure(subscriber, "subscriber QoS");
    }
    QELXMLUTILSObject *publisher = child(element, "publisher_qos");
    self->publisherQosNotConfigured = publisher == nullptr;
    if (publisher != nullptr && !VOZUVICfgFileParser_getPublisherQos(&self->publisherQos, publisher)) {
        return parseFailure(publisher, "publisher QoS");
    }
    QELXMLUTILSObject *pool = child(element, "thread_pool");
    // The thread element is used only when there is no thread_pool; if both are present, thread is
    // ignored. Both are read by the same function and so take the same children.
    if (pool == nullptr) {
        pool = child(element, "thread");
    }
    if (pool != nullptr && !parseThreadPool(self, pool)) {
        return parseFailure(pool);
    }
    QELXMLUTILSObject *periodic = child(element, "periodic_action");
    if (periodic != nullptr) {
        // The duration may be in a period child or directly in periodic_action. The session fields
        // are set only after the value has been read and has passed checkPeriod.
        QELXMLUTILSObject *period = child(periodic, "period");
        QELXMLUTILSObject *source = period != nullptr ? period : periodic;
        DDS_Duration_t value = {0, 0};
        if (!VOZUVIXmlDuration_getValue(source, &value) || !checkPeriod(source, value)) {
            return parseFailure(periodic);
        }
        self->hasPeriodicAction = DDS_BOOLEAN_TRUE;
        self->periodicActionPeriod = value;
    }
    // These two limits are kept as the event count and event delay of the wait-set property, so
    // threadPoolCopy carries them along with the thread settings when a session is copied or
    // updated.
    QELXMLUTILSObject *active = child(element, "active_route_action");
    if (active != nullptr && (!readInt(active, "min_active_routes", &self->threadPool.max_event_count) ||
                              !readDuration(active, "max_active_routes_delay", &self->threadPool.max_event_delay))) {
        return parseFailure(active);
    }
    return readBool(element, "auto_configure_publisher_qos", &self->autoConfigurePublisherQos) &&
           readBool(element, "auto_configure_subscriber_qos", &self->autoConfigureSubscriberQos);
}

// Unlinks and frees the nodes from the head and leaves the list empty, so set-up can build it
// anew. The nodes only borrow the connection name and the property list, hence neither is released
// here.
void freeAdapterInfo(VOZUVICfgFileSession *self)
{
    while (self->adapterInfo != nullptr) {
        VOZUVICfgFileSessionAdapterInfo *next = self->adapterInfo->next;
        QELOsapiHeap_freeStructure(self->adapterInfo);
        self->adapterInfo = next;
    }
}

}  // namespace

// Releases what the session owns but not the session structure itself, which is left to
// VOZUVICfgFileSession_delete. The element and the name are not released, since they come from the
// element tree.
void VOZUVICfgFileSession_finalize(VOZUVICfgFileSession *self)
{
    if (self == nullptr) {
        return;
    }
    QEL_RoutingServiceProperties_finalize(&self->ddsProperties);
    QEL_RoutingServiceProperties_finalize(&self->userProperties);
    DDS_SubscriberQos_finalize(&self->subscriberQos);
    DDS_PublisherQos_finalize(&self->publisherQos);
    threadPoolFinalize(&self->threadPool);
    freeAdapterInfo(self);
}

void VOZUVICfgFileSession_delete(void *object)
{
    VOZUVICfgFileSession *self = static_cast<VOZUVICfgFileSession *>(object);
    if (self != nullptr) {
        VOZUVICfgFileSession_finalize(self);
        QELOsapiHeap_freeStructure(self);
    }
}

// Builds a session in layers: defaults first, then the settings of the update target if there is
// one, then the XML. Returns null on failure, after releasing whatever had been built.
void *VOZUVICfgFileSession_new(VOZUVICfgFileParser *, QELXMLUTILSObject *element)
{
    VOZUVICfgFileSession *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileSession)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileSession");
        return nullptr;
    }
    self->element = element;
    self->name = QELXMLUTILSObject_getName(element);
    self->enabled = DDS_BOOLEAN_TRUE;
    // All owned members are initialized before the first check that can fail, because the failure
    // path below deletes the object and finalizes every one of these lists and QoS records. Keep
    // that order when adding a member.
    QEL_RoutingServiceProperties_initialize(&self->ddsProperties);
    // The list will hold the address of the session itself in place of a text value. With
    // owns_values false, finalizing the list does not treat that address as a string to be freed.
    self->ddsProperties.owns_values = DDS_BOOLEAN_FALSE;
    QEL_RoutingServiceProperties_initialize(&self->userProperties);
    DDS_SubscriberQos_initialize(&self->subscriberQos);
    DDS_PublisherQos_initialize(&self->publisherQos);
    threadPoolInitialize(&self->threadPool);
    VOZUVICfgFileEntityMonitoring_initialize(&self->entityMonitoring);
    bool ok = true;
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(element);
    // The domain_route element must already carry its object as user data, because set-up walks
    // the connections of that object.
    if (!isTag(parent, "domain_route") || QELXMLUTILSObject_getUserData(parent) == nullptr) {
        ok = parseFailure(element, "invalid parent");
    }
    if (ok) {
        // Threads are named after the session, or get an empty prefix when it has no name. When
        // there is an update target, threadPoolCopy below replaces this prefix with the one of the
        // target.
        self->threadPool.thread_name_prefix = DDS_String_dup(self->name != nullptr ? self->name : "");
        self->threadPool.level = VOZUVI_XML_SESSION_WSR_EA_LEVEL;
        // The session passes itself on as a property value: the pointer is cast to a string type
        // only to fit the list, and a reader must cast it back and not read it as text. It is
        // valid only as long as the session exists.
        if (self->threadPool.thread_name_prefix == nullptr ||
            !QEL_RoutingServiceProperties_add(&self->ddsProperties, VOZUVI_XML_SESSION_PROPERTY_NAME,
                                              reinterpret_cast<const char *>(self))) {
            ok = parseFailure(element, "assert properties for DDS session adapter");
        }
    }
    const VOZUVICfgFileSession *target =
        ok ? static_cast<const VOZUVICfgFileSession *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element)) : nullptr;
    // Starting from the target's settings means an update only has to name what changes. If the
    // target has a periodic action of 5 s and the update only sets the thread pool size, the new
    // object still holds 5 s.
    if (target != nullptr) {
        self->enabled = target->enabled;
        self->hasPeriodicAction = target->hasPeriodicAction;
        self->periodicActionPeriod = target->periodicActionPeriod;
        self->autoConfigurePublisherQos = target->autoConfigurePublisherQos;
        self->autoConfigureSubscriberQos = target->autoConfigureSubscriberQos;
        if (QEL_RoutingServiceProperties_copy(&self->userProperties, &target->userProperties) == nullptr ||
            !threadPoolCopy(&self->threadPool, &target->threadPool) ||
            DDS_SubscriberQos_copy(&self->subscriberQos, &target->subscriberQos) != DDS_RETCODE_OK ||
            DDS_PublisherQos_copy(&self->publisherQos, &target->publisherQos) != DDS_RETCODE_OK) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "update target");
            ok = false;
        }
        // The parser is given the target's QoS as the base for the QoS elements of the update.
        // This must happen before parseSession, which reads those elements.
        VOZUVICfgFileParser_setQosUpdateBase(child(element, "subscriber_qos"), &target->subscriberQos);
        VOZUVICfgFileParser_setQosUpdateBase(child(element, "publisher_qos"), &target->publisherQos);
    }
    if (ok && !parseSession(self, element)) {
        ok = false;
    }
    if (!ok) {
        parseFailure(element);
        VOZUVICfgFileSession_delete(self);
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileSession object");
        return nullptr;
    }
    return self;
}

DDS_Boolean VOZUVICfgFileSession_setUp(VOZUVICfgFileParser *parser, void *object)
{
    VOZUVICfgFileSession *self = static_cast<VOZUVICfgFileSession *>(object);
    // The element of an update is not used to find the surroundings. When there is a target, the
    // domain route, its connections and the routes are looked up from the target's element
    // instead.
    QELXMLUTILSObject *target = VOZUVICfgFileParser_getUpdateTarget(parser, self->element);
    QELXMLUTILSObject *element = target != nullptr ? target : self->element;
    QELXMLUTILSObject *domainRoute = QELXMLUTILSObject_getParent(element);
    VOZUVICfgFileService *service = enclosingService(domainRoute);
    if (service != nullptr) {
        inheritEntityMonitoring(&self->entityMonitoring, &service->monitoring, false);
    }
    // Dropping the old nodes first lets set-up run again without collecting entries twice.
    // Pointers obtained earlier from VOZUVICfgFileSession_findAdapterInfo become invalid here.
    freeAdapterInfo(self);
    // The tail pointer refers to the place where the next node is to be linked, first the head and
    // then the next field of the last node, so the nodes keep the order of the connections. If an
    // allocation fails, the nodes linked so far stay in the session and are freed with it.
    VOZUVICfgFileSessionAdapterInfo **tail = &self->adapterInfo;
    auto *route = static_cast<VOZUVICfgFileDomainRoute *>(QELXMLUTILSObject_getUserData(domainRoute));
    for (VOZUVICfgFileAbstractConnection *c = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(route); c != nullptr;
         c = VOZUVICfgFileDomainRoute_getNextAbstractConnection(c)) {
        // A repeated connection name is logged but does not end set-up. The new node is still
        // appended, and lookups by name keep returning the earlier one.
        if (VOZUVICfgFileSession_findAdapterInfo(self, c->name) != nullptr) {
            char *fqn = QELXMLUTILSObject_getFullyQualifiedName(c->element);
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "session adapter information already exists for connection: ",
                               fqn != nullptr ? fqn : "");
            DDS_String_free(fqn);
        }
        VOZUVICfgFileSessionAdapterInfo *info = nullptr;
        if (!QELOsapiHeap_allocateStructure(&info, struct VOZUVICfgFileSessionAdapterInfo)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "CfgFileSessionAdapterInfo");
            VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, "CfgFileAdapterSessionInfo to list");
            return DDS_BOOLEAN_FALSE;
        }
        info->connectionName = c->name;
        // Connections made from a participant element get the list that carries the session
        // pointer, the others get the properties written by the user. The node points into the
        // session, so a later change to the contents of either list is seen without rebuilding the
        // nodes.
        info->properties = isTag(c->element, "participant") ? &self->ddsProperties : &self->userProperties;
        *tail = info;
        tail = &info->next;
    }
    // The period of the session is a default for its routes. With 2 s on the session, a route with
    // its own 5 s keeps it, and a route without a periodic action gets 2 s. Child elements that
    // are not routes, or that have no object attached, are skipped.
    if (self->hasPeriodicAction) {
        for (QELXMLUTILSObject *r = QELXMLUTILSObject_getFirstChild(element); r != nullptr;
             r = QELXMLUTILSObject_getNextSibling(r)) {
            auto *routeObject = isRouteTag(r) ? static_cast<VOZUVICfgFileAbstractRoute *>(QELXMLUTILSObject_getUserData(r))
                                              : nullptr;
            if (routeObject != nullptr && !routeObject->hasPeriodicAction) {
                routeObject->hasPeriodicAction = DDS_BOOLEAN_TRUE;
                routeObject->periodicActionPeriod = self->periodicActionPeriod;
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Searches in list order and returns the first match, or null. A null session gives null, and a
// null name on either side never matches. The node stays owned by the session and lasts until the
// next set-up or release.
const VOZUVICfgFileSessionAdapterInfo *VOZUVICfgFileSession_findAdapterInfo(const VOZUVICfgFileSession *self,
                                                                            const char *connectionName)
{
    for (const VOZUVICfgFileSessionAdapterInfo *i = self != nullptr ? self->adapterInfo : nullptr; i != nullptr; i = i->next) {
        if (i->connectionName != nullptr && connectionName != nullptr && std::strcmp(i->connectionName, connectionName) == 0) {
            return i;
        }
    }
    return nullptr;
}

// Applies the settings of a parsed update to an existing session, part by part, and then brings
// its XML element into line. It does not undo earlier parts: if a later step fails, the result is
// false while *changed is already true, because the thread settings have been replaced by then.
DDS_Boolean VOZUVICfgFileSession_update(DDS_Boolean *changed, VOZUVICfgFileSession *self, const VOZUVICfgFileSession *update)
{
    if (changed == nullptr || self == nullptr || update == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "session update");
        return DDS_BOOLEAN_FALSE;
    }
    *changed = DDS_BOOLEAN_FALSE;
    if (!threadPoolCopy(&self->threadPool, &update->threadPool)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "thread pool settings");
        return DDS_BOOLEAN_FALSE;
    }
    self->hasPeriodicAction = update->hasPeriodicAction;
    self->periodicActionPeriod = update->periodicActionPeriod;
    *changed = DDS_BOOLEAN_TRUE;
    // The flag belongs to the update, not to the session: an update without a subscriber_qos
    // element leaves the current QoS as it is. The publisher QoS below follows the same rule.
    if (!update->subscriberQosNotConfigured && DDS_SubscriberQos_copy(&self->subscriberQos, &update->subscriberQos) != DDS_RETCODE_OK) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy subscriber qos");
        return DDS_BOOLEAN_FALSE;
    }
    if (!update->publisherQosNotConfigured && DDS_PublisherQos_copy(&self->publisherQos, &update->publisherQos) != DDS_RETCODE_OK) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy publisher qos");
        return DDS_BOOLEAN_FALSE;
    }
    // The list is copied only when it differs, so equal properties are left untouched.
    if (!QEL_RoutingServiceProperties_equals(&self->userProperties, &update->userProperties) &&
        QEL_RoutingServiceProperties_copy(&self->userProperties, &update->userProperties) == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "replace properties");
        return DDS_BOOLEAN_FALSE;
    }
    // The element is updated last, after the object has taken the new values. Its children are
    // then sorted by the tag table at the top, so the order of that table matters:
    // entity_monitoring comes first and subscriber_qos last.
    if (!QELXMLUTILSUtils_updateObject(self->element, update->element) ||
        !QELXMLUTILSUtils_sortChildren(self->element, VOZUVI_XML_SESSION_TAGS, VOZUVI_XML_SESSION_TAG_COUNT)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "update xml object");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Processor ----------------------------------------------------------------------------------------

namespace {

// Finalizes properties before userValues, because after set-up the former may borrow its values
// from the latter. The document exists only for processors made by
// VOZUVICfgFileProcessor_newFromParameters; for the others the element belongs to the
// configuration tree and is left alone.
void processorRelease(VOZUVICfgFileProcessor *self)
{
    QEL_RoutingServiceProperties_finalize(&self->properties);
    QEL_RoutingServiceProperties_finalize(&self->userValues);
    DDS_String_free(self->pluginName);
    if (self->ownedDocument != nullptr) {
        QELXMLUTILSParser_freeDom(self->ownedDocument);
    }
    QELOsapiHeap_freeStructure(self);
}

// Checks the plugin reference unless the processor is an update, which may leave the name out, and
// then prepares the property list of the built-in processor. Running it again is harmless to the
// list: the values are moved only while properties still owns them, and the pointer is added only
// if it is not found.
bool processorSetUp(VOZUVICfgFileProcessor *self, bool update)
{
    if (!update) {
        if (self->pluginName == nullptr) {
            return parseFailure(self->element, "attribute=plugin_name is required");
        }
        if (!VOZUVIXmlObject_checkReferencedObject(self->element, self->pluginName, "processor_plugin")) {
            return parseFailure(self->element, "invalid plugin name");
        }
    }
    if (self->pluginName != nullptr && std::strcmp(self->pluginName, VOZUVI_XML_ROUTING_PROCESSOR_NAME) == 0) {
        // The built-in processor finds its own configuration in its property list, which then
        // borrows its values: the user's values move to a list the object keeps and frees.
        if (self->properties.owns_values) {
            // Ownership moves by struct assignment. The old content of userValues is released
            // first, and properties is initialized again right after, so that the two lists never
            // both own the same values.
            QEL_RoutingServiceProperties_finalize(&self->userValues);
            self->userValues = self->properties;
            QEL_RoutingServiceProperties_initialize(&self->properties);
            self->properties.owns_values = DDS_BOOLEAN_FALSE;
            for (DDS_Long i = 0; i < self->userValues.count; ++i) {
                if (!QEL_RoutingServiceProperties_add(&self->properties, self->userValues.properties[i].name,
                                                      self->userValues.properties[i].value)) {
                    VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, "processor property");
                    return false;
                }
            }
        }
        // The value is the address of the processor, not text, which is why the list must not own
        // its values at this point. The lookup keeps a second set-up from adding the entry twice.
        if (QEL_RoutingServiceProperties_lookup_property(&self->properties, VOZUVI_XML_ROUTING_PROCESSOR_NAME) == nullptr &&
            !QEL_RoutingServiceProperties_add(&self->properties, VOZUVI_XML_ROUTING_PROCESSOR_NAME,
                                              reinterpret_cast<const char *>(self))) {
            VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, VOZUVI_XML_ROUTING_PROCESSOR_NAME);
            return false;
        }
    }
    return true;
}

}  // namespace

void *VOZUVICfgFileProcessor_new(VOZUVICfgFileParser *, QELXMLUTILSObject *element)
{
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(element);
    // The parent is checked before anything is allocated, so this path has nothing to release.
    if (!isRouteTag(parent)) {
        parseFailure(element, "invalid parent");
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileProcessor object");
        return nullptr;
    }
    VOZUVICfgFileProcessor *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileProcessor)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileProcessor");
        return nullptr;
    }
    self->element = element;
    QEL_RoutingServiceProperties_initialize(&self->properties);
    QEL_RoutingServiceProperties_initialize(&self->userValues);
    bool ok = true;
    const auto *target = static_cast<const VOZUVICfgFileProcessor *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element));
    // If the target's properties no longer owns its values, it also contains the pointer to the
    // target itself. In that case the copy is taken from userValues, which holds only the user's
    // entries, and the new processor adds its own pointer during set-up.
    if (target != nullptr &&
        (!replaceString(&self->pluginName, target->pluginName) ||
         QEL_RoutingServiceProperties_copy(&self->properties, target->properties.owns_values ? &target->properties
                                                                                             : &target->userValues) == nullptr)) {
        ok = false;
    }
    const char *plugin = QELXMLUTILSObject_getAttribute(element, "plugin_name");
    if (ok && plugin != nullptr && !replaceString(&self->pluginName, plugin)) {
        ok = false;
    }
    // After an earlier failure the loop starts with null and is skipped. Otherwise the properties
    // are laid over those taken from the target.
    for (QELXMLUTILSObject *p = ok ? child(element, "property") : nullptr; p != nullptr;
         p = QELXMLUTILSObject_getNextSiblingWithTag(p, "property")) {
        if (!VOZUVIXmlProperty_parseWithOverride(p, &self->properties)) {
            ok = parseFailure(p);
            break;
        }
    }
    if (!ok) {
        parseFailure(element);
        processorRelease(self);
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileProcessor object");
        return nullptr;
    }
    return self;
}

DDS_Boolean VOZUVICfgFileProcessor_setUp(VOZUVICfgFileParser *parser, void *object)
{
    auto *self = static_cast<VOZUVICfgFileProcessor *>(object);
    return processorSetUp(self, VOZUVICfgFileParser_getUpdateTarget(parser, self->element) != nullptr);
}

void VOZUVICfgFileProcessor_delete(void *object)
{
    if (object != nullptr) {
        processorRelease(static_cast<VOZUVICfgFileProcessor *>(object));
    }
}

// Creates a processor for a route without one in the XML, from a plugin name alone. On success the
// processor owns the small document and frees it in VOZUVICfgFileProcessor_delete; on failure
// nothing is left behind and null is returned.
VOZUVICfgFileProcessor *VOZUVICfgFileProcessor_newFromParameters(VOZUVICfgFileParser *parser,
                                                                 VOZUVICfgFileAbstractRoute *route, const char *pluginName)
{
    // The small document holds a route element with the processor, so that the processor sees a
    // route parent; it is built through the DOM, whatever the name holds.
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseString("<route/>", "processor configuration");
    QELXMLUTILSObject *element =
        document != nullptr ? QELXMLUTILSObject_addChild(QELXMLUTILSObject_getRootElement(document), "processor", nullptr)
                            : nullptr;
    if (element == nullptr || pluginName == nullptr || !QELXMLUTILSObject_setAttribute(element, "plugin_name", pluginName)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "processor configuration from string");
        if (document != nullptr) {
            QELXMLUTILSParser_freeDom(document);
        }
        return nullptr;
    }
    auto *self = static_cast<VOZUVICfgFileProcessor *>(VOZUVICfgFileProcessor_new(parser, element));
    if (self == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "VOZUVICfgFileProcessor");
        // VOZUVICfgFileProcessor_new does not know about the document, so it has to be freed here.
        // From the assignment to ownedDocument onwards processorRelease does this, and a second
        // free would be wrong.
        QELXMLUTILSParser_freeDom(document);
        return nullptr;
    }
    self->ownedDocument = document;
    // The small document has no link to the real route, so the route is remembered in a field. It
    // is borrowed and not released with the processor.
    self->owningRoute = route;
    // The reference check looks in the configuration tree, not in the small document.
    if (!VOZUVIXmlObject_checkReferencedObject(route != nullptr ? route->element : element, pluginName, "processor_plugin") ||
        !processorSetUp(self, true)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "set up object");
        processorRelease(self);
        return nullptr;
    }
    QELXMLUTILSObject_setUserData(element, self);
    return self;
}

// ---- Transformation --------------------------------------------------------------------------------------

namespace {

// Frees the properties and the five strings, which are copies of its own. The two type codes are
// not freed, because they are pointers found through a connection or taken from an update target.
void transformationRelease(VOZUVICfgFileTransformation *self)
{
    QEL_RoutingServiceProperties_finalize(&self->properties);
    char **strings[] = {&self->pluginName, &self->inputRegisteredTypeName, &self->inputConnectionName,
                        &self->outputRegisteredTypeName, &self->outputConnectionName};
    for (char **s : strings) {
        DDS_String_free(*s);
    }
    QELOsapiHeap_freeStructure(self);
}

// The connection of `name` in the domain route, or, without a name, the first one that registers
// `typeName`. Sets *type (may stay null). False when a named connection does not exist.
bool resolveSide(VOZUVICfgFileTransformation *self, bool inputSide)
{
    // These are references to the fields of the chosen side, so the assignments further down
    // change the transformation itself.
    char *&typeName = inputSide ? self->inputRegisteredTypeName : self->outputRegisteredTypeName;
    char *&connectionName = inputSide ? self->inputConnectionName : self->outputConnectionName;
    DDS_TypeCode *&type = inputSide ? self->inputType : self->outputType;
    // Without a registered type name there is nothing to look up, and a connection name on its own
    // is not checked.
    if (typeName == nullptr) {
        return true;
    }
    VOZUVICfgFileDomainRoute *route = VOZUVICfgFileTransformation_getParentXmlDomainRoute(self);
    if (route == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_GET_FAILURE_s, connectionName != nullptr ? "parent XMLDomainRoute"
                                                                            : "parent VOZUVICfgFileDomainRoute");
        VOZUVICfgLog_error(&QEL_LOG_GET_FAILURE_s, "referenced connection");
        return false;
    }
    for (VOZUVICfgFileAbstractConnection *c = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(route); c != nullptr;
         c = VOZUVICfgFileDomainRoute_getNextAbstractConnection(c)) {
        if (connectionName != nullptr && (c->name == nullptr || std::strcmp(c->name, connectionName) != 0)) {
            continue;
        }
        DDS_TypeCode *found = VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(c, typeName);
        if (found != nullptr) {
            // Records which connection supplied the type. Take connections A and B where only B
            // registers the type: without a name, A is passed over and the field becomes B. If
            // storing the name fails, this is only logged and the type is still set.
            if (!replaceString(&connectionName, c->name)) {
                VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, inputSide ? "input type connection" : "output type connection");
            }
            type = found;
            return true;
        }
        // The named connection exists but does not register the type. The search ends with success
        // and the type left as it was; other connections are not tried in its place.
        if (connectionName != nullptr) {
            return true;
        }
    }
    // Reaching this point with a name means that no connection has that name, which is an error.
    // Without a name it means that none registers the type, which is accepted.
    if (connectionName != nullptr) {
        if (inputSide) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "referenced input connection not found: ", connectionName);
        }
        VOZUVICfgLog_error(&QEL_LOG_GET_FAILURE_s, "referenced connection");
        return false;
    }
    return true;
}

}  // namespace

// Accepts a route or a port as parent and builds the object in layers, target first and XML
// second. The types are not looked up here but in set-up.
void *VOZUVICfgFileTransformation_new(VOZUVICfgFileParser *, QELXMLUTILSObject *element)
{
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(element);
    if (!isRouteTag(parent) && !isPortTag(parent)) {
        parseFailure(element, "invalid parent");
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileTransformation object");
        return nullptr;
    }
    VOZUVICfgFileTransformation *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileTransformation)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileTransformation");
        return nullptr;
    }
    self->element = element;
    self->name = QELXMLUTILSObject_getName(element);
    self->enabled = DDS_BOOLEAN_TRUE;
    QEL_RoutingServiceProperties_initialize(&self->properties);
    bool ok = true;
    const auto *target = static_cast<const VOZUVICfgFileTransformation *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element));
    if (target != nullptr) {
        self->enabled = target->enabled;
        // The type codes are shared with the target as plain pointers, while the strings below are
        // duplicated, matching what transformationRelease frees.
        self->inputType = target->inputType;
        self->outputType = target->outputType;
        ok = QEL_RoutingServiceProperties_copy(&self->properties, &target->properties) != nullptr &&
             replaceString(&self->pluginName, target->pluginName) &&
             replaceString(&self->inputRegisteredTypeName, target->inputRegisteredTypeName) &&
             replaceString(&self->inputConnectionName, target->inputConnectionName) &&
             replaceString(&self->outputRegisteredTypeName, target->outputRegisteredTypeName) &&
             replaceString(&self->outputConnectionName, target->outputConnectionName);
    }
    const char *plugin = QELXMLUTILSObject_getAttribute(element, "plugin_name");
    // The chain stops at the first step that fails and also skips everything if copying the target
    // has failed. The values read here replace those of the target.
    ok = ok && VOZUVIXmlObject_getEnabledAttribute(element, &self->enabled) &&
         (plugin == nullptr || replaceString(&self->pluginName, plugin)) &&
         readText(element, "input_type_name", &self->inputRegisteredTypeName) &&
         readText(element, "input_connection_name", &self->inputConnectionName) &&
         readText(element, "output_type_name", &self->outputRegisteredTypeName) &&
         readText(element, "output_connection_name", &self->outputConnectionName);
    for (QELXMLUTILSObject *p = ok ? child(element, "property") : nullptr; p != nullptr;
         p = QELXMLUTILSObject_getNextSiblingWithTag(p, "property")) {
        if (!VOZUVIXmlProperty_parseWithOverride(p, &self->properties)) {
            ok = parseFailure(p);
            break;
        }
    }
    if (!ok) {
        parseFailure(element);
        transformationRelease(self);
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileTransformation object");
        return nullptr;
    }
    return self;
}

DDS_Boolean VOZUVICfgFileTransformation_setUp(VOZUVICfgFileParser *parser, void *object)
{
    auto *self = static_cast<VOZUVICfgFileTransformation *>(object);
    // Only a transformation that is not an update must name its plugin; an update may rely on the
    // name copied from its target.
    if (VOZUVICfgFileParser_getUpdateTarget(parser, self->element) == nullptr) {
        if (self->pluginName == nullptr) {
            parseFailure(self->element, "attribute=plugin_name is required");
            VOZUVICfgLog_error(&QEL_LOG_INVALID_s, "transformation configuration");
            return DDS_BOOLEAN_FALSE;
        }
        if (!VOZUVIXmlObject_checkReferencedObject(self->element, self->pluginName, "transformation_plugin")) {
            parseFailure(self->element, "invalid plugin name");
            return DDS_BOOLEAN_FALSE;
        }
    }
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(self->element);
    // Types are resolved only for a transformation inside a port whose object is attached.
    // Directly under a route, set-up ends here with success.
    if (!isPortTag(parent) || QELXMLUTILSObject_getUserData(parent) == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // The side that faces the route is the one resolved: the input side for a transformation in an
    // output port, the output side for one in an input port.
    bool outputPort = isTag(parent, "output") || isTag(parent, "dds_output");
    return resolveSide(self, outputPort) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

void VOZUVICfgFileTransformation_delete(void *object)
{
    if (object != nullptr) {
        transformationRelease(static_cast<VOZUVICfgFileTransformation *>(object));
    }
}

// Climbs from the parent element to the nearest domain_route, for example from input through route
// and session, and returns the object attached there, which may be null. Below auto_topic_route or
// auto_route it returns null without climbing, unless the direct parent is a port. resolveSide
// treats null as a failure.
VOZUVICfgFileDomainRoute *VOZUVICfgFileTransformation_getParentXmlDomainRoute(const VOZUVICfgFileTransformation *self)
{
    QELXMLUTILSObject *parent = self != nullptr ? QELXMLUTILSObject_getParent(self->element) : nullptr;
    if (parent == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_GET_FAILURE_s, "VOZUVICfgFileTransformation's parent configuration");
        return nullptr;
    }
    if (isPortTag(parent) || isTag(parent, "topic_route") || isTag(parent, "route")) {
        for (QELXMLUTILSObject *e = parent; e != nullptr; e = QELXMLUTILSObject_getParent(e)) {
            if (isTag(e, "domain_route")) {
                return static_cast<VOZUVICfgFileDomainRoute *>(QELXMLUTILSObject_getUserData(e));
            }
        }
    }
    return nullptr;
}
