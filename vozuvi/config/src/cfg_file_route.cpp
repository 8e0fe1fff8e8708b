// Configuration objects of routes, auto routes and stream ports, and the routes generated for
// streams that auto routes match.
#include <cstdio>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "cfg_file_common.h"
#include "cfg_file_internals.h"
#include "vesk/core/heap.h"
#include "vesk/core/ntp_time.h"
#include "vesk/dds/builtin.h"
#include "vozuvi/config/cfg_file_routes.h"

using namespace vozuvicfg;

// The order in which children of a route element are arranged after an update is merged: the
// update functions hand this table to sortChildren, so the position of a tag matters. The length
// comes from VOZUVI_XML_ROUTE_TAG_COUNT. One tag too many for that count does not compile, while a
// count that is too high leaves null entries at the end.
const char *const VOZUVI_XML_ROUTE_TAGS[VOZUVI_XML_ROUTE_TAG_COUNT] = {
    "entity_monitoring",   "route_types",        "publish_with_original_info", "publish_with_original_timestamp",
    "propagate_dispose",   "propagate_unregister", "topic_query_proxy",        "stream_query_proxy",
    "filter_propagation",  "periodic_action",    "enable_data_on_inputs"};
// Order of the children of a port element, used in the same way. Route ports and auto route ports
// share this table, so it holds the plain names of the first kind next to the allow and deny
// filters of the second, and a given port uses just the tags that fit its kind.
const char *const VOZUVI_XML_STREAM_PORT_TAGS[VOZUVI_XML_STREAM_PORT_TAG_COUNT] = {
    "entity_monitoring",       "topic_name",          "stream_name",         "registered_type_name",
    "allow_topic_name_filter", "allow_stream_name_filter", "allow_registered_type_name_filter",
    "deny_topic_name_filter",  "deny_stream_name_filter",  "deny_registered_type_name_filter",
    "creation_mode",           "property",            "datawriter_qos",      "datareader_qos",
    "content_filter",          "on_delete_wait_for_ack_timeout", "transformation", "auto_configure_qos"};

namespace {

// Each direction has two accepted tags. The choice between them can also decide the kind of port:
// portInitialize takes a port as a DDS port when "dds" is in its tag or "topic" is in the tag of
// its route.
bool isInputTag(const QELXMLUTILSObject *e) { return isTag(e, "input") || isTag(e, "dds_input"); }
bool isOutputTag(const QELXMLUTILSObject *e) { return isTag(e, "output") || isTag(e, "dds_output"); }
bool isPortTag(const QELXMLUTILSObject *e) { return isInputTag(e) || isOutputTag(e); }
// Ports below these elements name one stream, while those below the auto route elements carry
// filters. The factory uses the distinction to pick the port type, and routeInitialize numbers
// just the explicit routes.
bool isExplicitRouteTag(const QELXMLUTILSObject *e) { return isTag(e, "topic_route") || isTag(e, "route"); }
bool isAutoRouteTag(const QELXMLUTILSObject *e) { return isTag(e, "auto_topic_route") || isTag(e, "auto_route"); }

// A substring test, not an exact match: "topic" is found in topic_route and in auto_topic_route,
// "dds" in dds_input and in dds_output. A null element or one without a tag name gives false.
bool tagContains(const QELXMLUTILSObject *e, const char *text)
{
    const char *tag = e != nullptr ? QELXMLUTILSObject_getTagName(e) : nullptr;
    return tag != nullptr && std::strstr(tag, text) != nullptr;
}

const DDS_Duration_t kOneSecond = {1, 0};

// One infinite half is enough to count the whole duration as infinite, so infinite seconds with
// zero nanoseconds are caught too. The parsing functions use this to refuse periods and waits that
// would not end.
bool isInfinite(const DDS_Duration_t &d)
{
    return d.sec == DDS_DURATION_INFINITE_SEC || d.nanosec == DDS_DURATION_INFINITE_NSEC;
}

// The fully qualified name without the service: "rs::dr::s::r" -> "dr::s::r".
char *pathNameOf(const QELXMLUTILSObject *element)
{
    char *fqn = QELXMLUTILSObject_getFullyQualifiedName(element);
    if (fqn == nullptr) {
        return nullptr;
    }
    // A leading "::" is skipped first, because the search below would otherwise stop at it and cut
    // nothing off. "::rs::dr::s::r" becomes "rs::dr::s::r", the first separator then follows "rs",
    // and the result is "dr::s::r". A name of a single part is returned whole.
    const char *start = std::strncmp(fqn, "::", 2) == 0 ? fqn + 2 : fqn;
    const char *rest = REDAString_findUnescaped(start, "::");
    // The copy has to be made before fqn is freed, since start and rest point into it. The caller
    // owns the result; routeRelease frees it for a route.
    char *path = DDS_String_dup(rest != nullptr ? rest + 2 : start);
    DDS_String_free(fqn);
    return path;
}

// The object of an element is kept as its user data and is null until it has been built. The cast
// works for both port types because their common part, parent, stands at the start of the
// structure; moving that member would break this cast and the reinterpret_casts in the other
// direction.
VOZUVICfgFileStreamPort *portOf(const QELXMLUTILSObject *element)
{
    return static_cast<VOZUVICfgFileStreamPort *>(QELXMLUTILSObject_getUserData(element));
}

// The next port element after `element` (or the first child of `route` when element is null),
// or null; a walk ends at a port without object.
VOZUVICfgFileStreamPort *walkPorts(const QELXMLUTILSObject *route, const QELXMLUTILSObject *after, int direction)
{
    // With after given, the walk resumes behind it and route is not looked at, which is why the
    // "next" functions pass null for the route. With both null there is nothing to walk and the
    // result is null.
    QELXMLUTILSObject *e = after != nullptr ? QELXMLUTILSObject_getNextSibling(after)
                                            : (route != nullptr ? QELXMLUTILSObject_getFirstChild(route) : nullptr);
    for (; e != nullptr; e = QELXMLUTILSObject_getNextSibling(e)) {
        if (!isPortTag(e)) {
            continue;
        }
        VOZUVICfgFileStreamPort *port = portOf(e);
        if (port == nullptr) {
            return nullptr;
        }
        // Direction 0 accepts both sides, 1 inputs and 2 outputs. Loops elsewhere count direction
        // from 1 to 2 and rely on these numbers.
        if (direction == 0 || (direction == 1 && port->input) || (direction == 2 && port->output)) {
            return port;
        }
    }
    return nullptr;
}

// ---- Route settings ---------------------------------------------------------------------------------

// Links the children of an update snippet to the children of the route they update.
bool linkUpdateChildren(VOZUVICfgFileParser *parser, QELXMLUTILSObject *snippet, QELXMLUTILSObject *target)
{
    // Inputs and outputs go through the same steps, one side after the other. An update can touch
    // one port per direction, and it is paired with the first port of that direction in the route,
    // whatever name the snippet gave it.
    struct Side {
        bool (*is)(const QELXMLUTILSObject *);
        const char *refusal;
    } sides[] = {{isInputTag, "inputs cannot be added in an update operation"},
                 {isOutputTag, "outputs cannot be added in an update operation"}};
    for (const Side &side : sides) {
        std::vector<QELXMLUTILSObject *> given;
        for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(snippet); c != nullptr; c = QELXMLUTILSObject_getNextSibling(c)) {
            if (side.is(c)) {
                given.push_back(c);
            }
        }
        QELXMLUTILSObject *current = nullptr;
        for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(target); c != nullptr && current == nullptr;
             c = QELXMLUTILSObject_getNextSibling(c)) {
            if (side.is(c)) {
                current = c;
            }
        }
        // Two ports of one direction, or one where the route has none, would amount to adding a
        // port, so the update is refused and the last port given is reported.
        if (given.size() > 1 || (!given.empty() && current == nullptr)) {
            return parseFailure(given.back(), side.refusal);
        }
        if (current == nullptr) {
            continue;
        }
        QELXMLUTILSObject *update = given.empty() ? nullptr : given.front();
        if (update == nullptr) {
            // A placeholder, so that the port of the update starts from the current one.
            update = QELXMLUTILSObject_addChild(snippet, QELXMLUTILSObject_getTagName(current), nullptr);
            const char *name = QELXMLUTILSObject_getName(current);
            if (update == nullptr || (name != nullptr && !QELXMLUTILSObject_setAttribute(update, "name", name))) {
                return parseFailure(snippet, "add update stream port");
            }
        }
        // The update names what it updates, so that merging it adds no port.
        const char *currentName = QELXMLUTILSObject_getName(current);
        // A different name in the snippet is overwritten. If the route's input is called "a" and
        // the update calls its input "b", the update is renamed to "a" and so refers to the port
        // that is already there.
        if (currentName != nullptr && !QELXMLUTILSObject_setAttribute(update, "name", currentName)) {
            return parseFailure(update, "set update name");
        }
        // This link is what the port constructors follow later to start from the current port's
        // settings and QoS. A failure to set it is logged and the loop goes on.
        if (!VOZUVICfgFileParser_setUpdateTarget(parser, update, current)) {
            VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "update target attribute");
        }
    }
    // Transformation and processor are looked up by tag alone, the first child being the one
    // meant. Unlike a port, neither gets a placeholder when the update leaves it out; like a port,
    // neither can be added by an update.
    struct Single {
        const char *tag;
        const char *refusal;
    } singles[] = {{"transformation", "transformation cannot be added in an update operation"},
                   {"processor", "processor cannot be added in an update operation"}};
    for (const Single &s : singles) {
        QELXMLUTILSObject *update = child(snippet, s.tag);
        if (update == nullptr) {
            continue;
        }
        QELXMLUTILSObject *current = child(target, s.tag);
        if (current == nullptr) {
            return parseFailure(update, s.refusal);
        }
        const char *currentName = QELXMLUTILSObject_getName(current);
        if (currentName != nullptr && !QELXMLUTILSObject_setAttribute(update, "name", currentName)) {
            return parseFailure(update, "set update name");
        }
        if (!VOZUVICfgFileParser_setUpdateTarget(parser, update, current)) {
            VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "update target attribute");
        }
    }
    return true;
}

// Sets the state a route has before its own XML settings are read; routeParse then writes over it.
// It fails when the parent is not a session that already has its object. The path name is stored
// before the first return, so that the caller can release the route in the same way after success
// or failure.
bool routeInitialize(VOZUVICfgFileAbstractRoute *self, VOZUVICfgFileParser *parser, QELXMLUTILSObject *element)
{
    self->element = element;
    self->name = QELXMLUTILSObject_getName(element);
    self->pathName = pathNameOf(element);
    QELXMLUTILSObject *session = QELXMLUTILSObject_getParent(element);
    auto *sessionObject = isTag(session, "session") ? static_cast<VOZUVICfgFileSession *>(QELXMLUTILSObject_getUserData(session))
                                                    : nullptr;
    if (sessionObject == nullptr) {
        return parseFailure(element, "invalid parent");
    }
    self->enabled = DDS_BOOLEAN_TRUE;
    VOZUVICfgFileEntityMonitoring_initialize(&self->entityMonitoring);
    // The two Unset flags say that the route itself gives no value for dispose or unregister. As
    // long as they are set, sharedSetUp leaves the values of the ports alone.
    self->propagateDisposeUnset = DDS_BOOLEAN_TRUE;
    self->propagateUnregisterUnset = DDS_BOOLEAN_TRUE;
    // A count of 1 with an infinite delay is an accepted pair. parseFilterPropagation refuses the
    // case where both are unbounded, so an unlimited count needs a finite delay given along with
    // it.
    self->filterPropagationMaxEventCount = 1;
    self->filterPropagationMaxEventDelay = DDS_DURATION_INFINITE;
    self->queryProxyMode = VOZUVI_XML_QUERY_PROXY_MODE_PROPAGATION;
    self->enableDataOnInputs = DDS_BOOLEAN_TRUE;
    // The children of the snippet must be linked before their objects are made, because a port
    // looks up its update target while it is being initialized.
    QELXMLUTILSObject *target = VOZUVICfgFileParser_getUpdateTarget(parser, element);
    if (target != nullptr && !linkUpdateChildren(parser, element, target)) {
        return false;
    }
    DDS_Long index = 0;
    // Explicit routes are counted in document order up to the first one without an object, which
    // during parsing is the route being built. The third explicit route of a session so gets index
    // 2, and auto routes between them do not shift the number.
    for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(session); c != nullptr; c = QELXMLUTILSObject_getNextSibling(c)) {
        if (!isExplicitRouteTag(c)) {
            continue;
        }
        if (QELXMLUTILSObject_getUserData(c) == nullptr) {
            break;
        }
        ++index;
    }
    self->routeIndex = index;
    // The periodic action of the session is a default that the route inherits; a periodic_action
    // child of the route replaces it in routeParse.
    if (sessionObject->hasPeriodicAction) {
        self->hasPeriodicAction = DDS_BOOLEAN_TRUE;
        self->periodicActionPeriod = sessionObject->periodicActionPeriod;
    }
    return true;
}

// Copies the settings an instance or an update starts from (not element, names nor processor).
void routeCopySettings(VOZUVICfgFileAbstractRoute *dst, const VOZUVICfgFileAbstractRoute *src)
{
    // The assignment below overwrites the whole structure, so the members that belong to dst are
    // put aside and restored. Without this, two routes would hold the same path name and
    // processor, and routeRelease would free them twice. A new member that owns memory needs the
    // same treatment.
    QELXMLUTILSObject *element = dst->element;
    const char *name = dst->name;
    char *pathName = dst->pathName;
    VOZUVICfgFileProcessor *processor = dst->processor;
    *dst = *src;
    dst->element = element;
    dst->name = name;
    dst->pathName = pathName;
    dst->processor = processor;
}

bool parseQueryProxy(VOZUVICfgFileAbstractRoute *self, const QELXMLUTILSObject *proxy)
{
    if (!readBool(proxy, "enabled", &self->queryProxyEnabled, &self->queryProxyEnabledGiven)) {
        return false;
    }
    QELXMLUTILSObject *mode = child(proxy, "mode");
    if (mode != nullptr) {
        char *text = nullptr;
        VOZUVIXmlUtils_copyText(&text, mode);
        // The text moves into a std::string so that the C string can be freed once, ahead of the
        // branches, one of which returns. Missing or empty text counts as PROPAGATION.
        std::string value = text != nullptr ? text : "";
        DDS_String_free(text);
        if (value.empty() || value == "PROPAGATION") {
            self->queryProxyMode = VOZUVI_XML_QUERY_PROXY_MODE_PROPAGATION;
        } else if (value == "DISPATCH") {
            self->queryProxyMode = VOZUVI_XML_QUERY_PROXY_MODE_DISPATCH;
        } else {
            self->queryProxyMode = VOZUVI_XML_QUERY_PROXY_MODE_INVALID;
            return parseFailure(mode);
        }
        // Naming a mode is enough to turn the proxy on, but an explicit enabled value wins. A
        // proxy with mode DISPATCH alone ends up enabled; with enabled set to false beside it, it
        // stays off and just the mode is remembered.
        if (!self->queryProxyEnabledGiven) {
            self->queryProxyEnabled = DDS_BOOLEAN_TRUE;
        }
    }
    return true;
}

bool parseFilterPropagation(VOZUVICfgFileAbstractRoute *self, const QELXMLUTILSObject *fp)
{
    if (!readBool(fp, "enabled", &self->filterPropagationEnabled, &self->filterPropagationEnabledGiven)) {
        return false;
    }
    QELXMLUTILSObject *delay = child(fp, "max_event_delay");
    if (delay != nullptr) {
        if (!VOZUVIXmlDuration_getValue(delay, &self->filterPropagationMaxEventDelay)) {
            return parseFailure(delay);
        }
        // A delay of zero is refused here, while an infinite one passes for now and is judged
        // together with the count at the end.
        if (self->filterPropagationMaxEventDelay.sec == 0 && self->filterPropagationMaxEventDelay.nanosec == 0) {
            return parseFailure(delay, "value cannot be zero");
        }
    }
    QELXMLUTILSObject *count = child(fp, "max_event_count");
    if (count != nullptr) {
        if (!VOZUVIXmlInt_getValue(count, &self->filterPropagationMaxEventCount)) {
            return parseFailure(count);
        }
        // DDS_LENGTH_UNLIMITED is -1 and has to be let through by name, since the test for
        // positive numbers would reject it. So 0 and -5 are refused, 1 and unlimited pass.
        if (self->filterPropagationMaxEventCount <= 0 && self->filterPropagationMaxEventCount != DDS_LENGTH_UNLIMITED) {
            return parseFailure(count, "max_event_count must be greater than 0");
        }
        // Giving a count switches filter propagation on unless the enabled value has been stated,
        // in which case that value stands.
        if (!self->filterPropagationEnabledGiven) {
            self->filterPropagationEnabled = DDS_BOOLEAN_TRUE;
        }
    }
    // This check comes last because it needs the final pair, and either half may come from the
    // XML, from the defaults or from the route being updated. An unlimited count with the default
    // infinite delay fails; the same count with a delay of three seconds passes.
    if (isInfinite(self->filterPropagationMaxEventDelay) && self->filterPropagationMaxEventCount == DDS_LENGTH_UNLIMITED) {
        return parseFailure(fp, "max_event_count max_event_delay cannot be both infinite");
    }
    return true;
}

// Reads the XML on top of what the object already holds. For an update, fromTarget is true and the
// object has been filled from the current route, so the defaults that depend on the tag are
// skipped; setting them again would undo settings the snippet does not mention.
bool routeParse(VOZUVICfgFileAbstractRoute *self, QELXMLUTILSObject *element, bool fromTarget)
{
    if (tagContains(element, "topic") && !fromTarget) {
        self->ddsFlavour = DDS_BOOLEAN_TRUE;
        self->simpleRouteOptimization = DDS_BOOLEAN_TRUE;
        self->propagateDispose = DDS_BOOLEAN_TRUE;
        self->propagateUnregister = DDS_BOOLEAN_TRUE;
    }
    if (!VOZUVIXmlObject_getEnabledAttribute(element, &self->enabled)) {
        return false;
    }
    QELXMLUTILSObject *monitoring = child(element, "entity_monitoring");
    if (monitoring != nullptr) {
        self->entityMonitoring.enabled = DDS_BOOLEAN_TRUE;
        if (!VOZUVICfgFileEntityMonitoring_parse(&self->entityMonitoring, monitoring)) {
            return parseFailure(monitoring);
        }
    }
    // Types may be borrowed from other connections of the domain route unless route_types turns
    // this off; routePortSetUp reads the flag when a port's own connection does not know its type.
    if (!fromTarget) {
        self->routeTypes = DDS_BOOLEAN_TRUE;
    }
    if (!readBool(element, "route_types", &self->routeTypes) ||
        !readBool(element, "publish_with_original_info", &self->publishWithOriginalInfo) ||
        !readBool(element, "publish_with_original_timestamp", &self->publishWithOriginalTimestamp,
                  &self->publishWithOriginalTimestampGiven)) {
        return false;
    }
    // The mere presence of the element clears the Unset flag, and sharedSetUp then writes the
    // route's value into its ports, over whatever the ports said themselves. The unregister
    // setting below works in the same way.
    if (child(element, "propagate_dispose") != nullptr) {
        self->propagateDisposeUnset = DDS_BOOLEAN_FALSE;
        if (!readBool(element, "propagate_dispose", &self->propagateDispose)) {
            return false;
        }
    }
    if (child(element, "propagate_unregister") != nullptr) {
        self->propagateUnregisterUnset = DDS_BOOLEAN_FALSE;
        if (!readBool(element, "propagate_unregister", &self->propagateUnregister)) {
            return false;
        }
    }
    // Two tags stand for the same setting. If both are present, topic_query_proxy is used and the
    // other one is not read.
    QELXMLUTILSObject *proxy = child(element, "topic_query_proxy");
    if (proxy == nullptr) {
        proxy = child(element, "stream_query_proxy");
    }
    if (proxy != nullptr && !parseQueryProxy(self, proxy)) {
        return parseFailure(proxy);
    }
    QELXMLUTILSObject *fp = child(element, "filter_propagation");
    if (fp != nullptr && !parseFilterPropagation(self, fp)) {
        return parseFailure(fp);
    }
    QELXMLUTILSObject *periodic = child(element, "periodic_action");
    if (periodic != nullptr) {
        // The period is read into a local value and stored after the checks, so a bad element
        // leaves the period inherited from the session or from the update target untouched.
        // Infinite and zero are both refused.
        DDS_Duration_t period = {0, 0};
        if (!VOZUVIXmlDuration_getValue(periodic, &period)) {
            return parseFailure(periodic);
        }
        if (isInfinite(period)) {
            return parseFailure(periodic, "period cannot be set to infinite");
        }
        if (period.sec == 0 && period.nanosec == 0) {
            return parseFailure(periodic, "period cannot be set to zero");
        }
        self->hasPeriodicAction = DDS_BOOLEAN_TRUE;
        self->periodicActionPeriod = period;
    }
    if (!readBool(element, "enable_data_on_inputs", &self->enableDataOnInputs)) {
        return false;
    }
    QELXMLUTILSObject *sro = child(element, "simple_route_optimization");
    if (sro != nullptr) {
        self->simpleRouteOptimizationGiven = DDS_BOOLEAN_TRUE;
        // The setting has three states. "2" or "FORCE_ENABLED" also sets the forced flag, which
        // lets the route skip the transformation and processor tests in
        // canSupportSimpleRouteOptimization, though not the writer QoS tests. Other text is read
        // as a boolean.
        char *text = nullptr;
        VOZUVIXmlUtils_copyText(&text, sro);
        std::string value = text != nullptr ? text : "";
        DDS_String_free(text);
        if (value == "2" || value == "FORCE_ENABLED") {
            self->simpleRouteOptimization = DDS_BOOLEAN_TRUE;
            self->simpleRouteOptimizationForced = DDS_BOOLEAN_TRUE;
        } else if (!VOZUVIXmlBoolean_getValue(sro, &self->simpleRouteOptimization)) {
            return parseFailure(sro);
        }
    }
    return readInt(element, "slot", &self->slot);
}

// Frees what the route owns: the processor made from parameters and the path name. The name is not
// freed because it was taken from the element, and a processor that belongs to a child element is
// reached through that element instead. Both pointers are cleared, so a second call frees nothing.
void routeRelease(VOZUVICfgFileAbstractRoute *self)
{
    if (self->processor != nullptr) {
        VOZUVICfgFileProcessor_delete(self->processor);
        self->processor = nullptr;
    }
    DDS_String_free(self->pathName);
    self->pathName = nullptr;
}

}  // namespace

// ---- Stream ports ------------------------------------------------------------------------------------

namespace {

// One value for the whole parser, so it carries over from one port to the next: an input changes
// it in portParse and the port built afterwards starts from it in portInitialize.
std::string &defaultConnectionName(VOZUVICfgFileParser *parser)
{
    return parser->internals->defaultConnectionName;
}

bool portAssertDdsProperty(VOZUVICfgFileStreamPort *self)
{
    // The list is emptied and then marked as not owning its values, because the value added next
    // is the address of the port itself and not text. It must not be copied or freed as a string,
    // and it has to be set anew whenever a port is created from another one.
    QEL_RoutingServiceProperties_finalize(&self->properties);
    self->properties.owns_values = DDS_BOOLEAN_FALSE;
    return QEL_RoutingServiceProperties_add(&self->properties, VOZUVI_XML_PORT_PROPERTY_NAME,
                                            reinterpret_cast<const char *>(self)) != 0;
}

// Brings the port into a state that portFinalize can handle, then derives direction and kind from
// the tags. The QoS, the parameter sequence and the properties are initialized before the first
// return, because a failing constructor finalizes them without further checks.
bool portInitialize(VOZUVICfgFileStreamPort *self, VOZUVICfgFileParser *parser, QELXMLUTILSObject *element, DDS_Long kind)
{
    self->element = element;
    self->parser = parser;
    self->kind = kind;
    DDS_DataReaderQos_initialize(&self->readerQos);
    DDS_DataWriterQos_initialize(&self->writerQos);
    DDS_StringSeq_initialize(&self->contentFilterParameters);
    QEL_RoutingServiceProperties_initialize(&self->properties);
    self->input = isInputTag(element);
    self->output = isOutputTag(element);
    // Either the port's own tag or the route's tag can make it a DDS port: dds_input inside route
    // is one, and so is a plain input inside topic_route.
    self->ddsPort = tagContains(element, "dds") || tagContains(QELXMLUTILSObject_getParent(element), "topic");
    self->connectionName = DDS_String_dup(defaultConnectionName(parser).c_str());
    VOZUVICfgFileEntityMonitoring_initialize(&self->entityMonitoring);
    self->readerQosNotConfigured = DDS_BOOLEAN_TRUE;
    self->writerQosNotConfigured = DDS_BOOLEAN_TRUE;
    if (self->connectionName == nullptr) {
        return false;
    }
    if (self->ddsPort) {
        if (!portAssertDdsProperty(self)) {
            VOZUVICfgLog_error(&QEL_LOG_ASSERT_FAILURE_s, self->input ? "properties for dds input" : "properties for dds output");
            return false;
        }
        // DDS ports start with the optimization and with dispose and unregister passed on,
        // matching the defaults routeParse gives to routes whose tag contains "topic". They are
        // set before a target is copied, so an update replaces them with the current values.
        self->simpleRouteOptimization = DDS_BOOLEAN_TRUE;
        self->propagateDispose = DDS_BOOLEAN_TRUE;
        self->propagateUnregister = DDS_BOOLEAN_TRUE;
    }
    const auto *target = static_cast<const VOZUVICfgFileStreamPort *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element));
    if (target != nullptr) {
        // QoS elements in an update build on the QoS of the current port, so they need to state
        // just what changes. The base has to be in place before portGetAndConfigureQos reads those
        // elements.
        VOZUVICfgFileParser_setQosUpdateBase(child(element, "datareader_qos"), &target->readerQos);
        VOZUVICfgFileParser_setQosUpdateBase(child(element, "datawriter_qos"), &target->writerQos);
        QELXMLUTILSObject *transformation = child(element, "transformation");
        if (transformation != nullptr) {
            // The transformation inside a port follows the same rule as the one directly below a
            // route: it takes over the current name and is linked to the current one, and it is
            // refused when the port has none.
            QELXMLUTILSObject *current = child(target->element, "transformation");
            if (current == nullptr) {
                return parseFailure(transformation, "transformation cannot be added in an update operation");
            }
            const char *currentName = QELXMLUTILSObject_getName(current);
            if (currentName != nullptr) {
                QELXMLUTILSObject_setAttribute(transformation, "name", currentName);
            }
            VOZUVICfgFileParser_setUpdateTarget(parser, transformation, current);
        }
    }
    return true;
}

// The partition names are left alone here, because the port merely points at the buffer of the
// session's partition policy.
void portFinalize(VOZUVICfgFileStreamPort *self)
{
    DDS_String_free(self->connectionName);
    DDS_String_free(self->contentFilterExpression);
    self->connectionName = self->contentFilterExpression = nullptr;
    DDS_StringSeq_finalize(&self->contentFilterParameters);
    QEL_RoutingServiceProperties_finalize(&self->properties);
    DDS_DataReaderQos_finalize(&self->readerQos);
    DDS_DataWriterQos_finalize(&self->writerQos);
}

// Every field of the common part; the DDS property keeps pointing at `dst`.
bool portCopy(VOZUVICfgFileStreamPort *dst, const VOZUVICfgFileStreamPort *src)
{
    if (!replaceString(&dst->connectionName, src->connectionName)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy connection name");
        return false;
    }
    if (!replaceString(&dst->contentFilterExpression, src->contentFilterExpression)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy filter expression");
        return false;
    }
    if (DDS_StringSeq_copy(&dst->contentFilterParameters, &src->contentFilterParameters) == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy filter expression parameters");
        return false;
    }
    // Properties of a DDS port are not copied, since their value is the address of src. For other
    // ports the two lists must agree on whether they own their values; if they differ, the copy is
    // refused. This is why toRouteStreamPort sets owns_values before it calls this function.
    if (!src->ddsPort && (dst->properties.owns_values != src->properties.owns_values ||
                          QEL_RoutingServiceProperties_copy(&dst->properties, &src->properties) == nullptr)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy properties");
        return false;
    }
    if (DDS_DataReaderQos_copy(&dst->readerQos, &src->readerQos) != DDS_RETCODE_OK) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "DataReader QoS");
        return false;
    }
    if (DDS_DataWriterQos_copy(&dst->writerQos, &src->writerQos) != DDS_RETCODE_OK) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "DataWriter QoS");
        return false;
    }
    dst->entityMonitoring = src->entityMonitoring;
    dst->creationMode = src->creationMode;
    dst->propagateDispose = src->propagateDispose;
    dst->propagateUnregister = src->propagateUnregister;
    dst->readerQosNotConfigured = src->readerQosNotConfigured;
    dst->writerQosNotConfigured = src->writerQosNotConfigured;
    // Pointer, count and capacity are copied, not the strings. Both ports then refer to the
    // session's own buffer, which has to outlive them; portSetUp sets the three members again from
    // the session.
    dst->partitionNames = src->partitionNames;
    dst->partitionCount = src->partitionCount;
    dst->partitionCapacity = src->partitionCapacity;
    dst->simpleRouteOptimization = src->simpleRouteOptimization;
    dst->onDeleteWaitForAckTimeout = src->onDeleteWaitForAckTimeout;
    dst->onDeleteWaitForAckTimeoutGiven = src->onDeleteWaitForAckTimeoutGiven;
    dst->autoConfigureQos = src->autoConfigureQos;
    return true;
}

// Accepts three layouts: expression_parameters with element children, and two older ones,
// parameter_list with param children and parameter elements directly in the filter. The older ones
// bring a warning. With none of them present the parameters are left as they are, which for an
// update means those of the current port.
bool readParameters(VOZUVICfgFileStreamPort *self, const QELXMLUTILSObject *filter)
{
    QELXMLUTILSObject *list = child(filter, "expression_parameters");
    const char *tag = "element";
    if (list == nullptr && (list = child(filter, "parameter_list")) != nullptr) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_DEPRECATED_TAG_ssd, "parameter_list", "expression_parameters", VOZUVI_XML_LINE(list));
        tag = "param";
    }
    if (list == nullptr && child(filter, "parameter") != nullptr) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_DEPRECATED_TAG_ssd, "parameter", "expression_parameters",
                          VOZUVI_XML_LINE(child(filter, "parameter")));
        // In this layout the parameters have no list element around them, so the filter itself
        // serves as the list. The const_cast is there to fit the type of the variable; nothing is
        // written through it.
        list = const_cast<QELXMLUTILSObject *>(filter);
        tag = "parameter";
    }
    if (list == nullptr) {
        return true;
    }
    bool first = true;
    for (QELXMLUTILSObject *p = QELXMLUTILSObject_getFirstChildWithTag(list, tag); p != nullptr;
         p = QELXMLUTILSObject_getNextSiblingWithTag(p, tag)) {
        // The first parameter goes to index 0 whatever the sequence held, so a new list replaces
        // the one copied from the update target. With three old parameters and two new ones, the
        // length goes to 1, then to 2.
        DDS_Long n = first ? 0 : DDS_StringSeq_get_length(&self->contentFilterParameters);
        first = false;
        if (!DDS_StringSeq_ensure_length(&self->contentFilterParameters, n + 1, n + 1)) {
            return parseFailure(p, "reserve space for expression parameter");
        }
        char **slot = DDS_StringSeq_get_reference(&self->contentFilterParameters, n);
        if (!VOZUVIXmlUtils_copyText(slot, p)) {
            return parseFailure(p, "copy parameter");
        }
    }
    return true;
}

bool portParse(VOZUVICfgFileStreamPort *self, QELXMLUTILSObject *element)
{
    // The attribute participant is looked at first, and connection is used when it is absent,
    // whatever the kind of port.
    const char *connection = QELXMLUTILSObject_getAttribute(element, "participant");
    if (connection == nullptr) {
        connection = QELXMLUTILSObject_getAttribute(element, "connection");
    }
    bool update = isUpdateSnippet(element);
    if (connection != nullptr) {
        if (!replaceString(&self->connectionName, connection)) {
            return false;
        }
        if (self->input) {
            // An input that names its connection sets the default for the ports after it to the
            // opposite side. After an input on "1", an output without the attribute goes to "2";
            // after an input on any other name, it goes to "1". Inputs without the attribute and
            // outputs do not change the default.
            defaultConnectionName(self->parser).assign(1, std::strcmp(connection, "1") == 0 ? '2' : '1');
        }
    } else if (!update) {
        // A port without the attribute keeps the default taken in portInitialize, and the warning
        // says which one. An update is not warned about, because it keeps the connection copied
        // from the port it updates.
        std::string text = std::string("attribute ") + (self->ddsPort ? "participant" : "connection") +
                           " not given; using default value=" + self->connectionName;
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_PARSE_WARNING_ds, VOZUVI_XML_LINE(element), text.c_str());
    }
    QELXMLUTILSObject *monitoring = child(element, "entity_monitoring");
    if (monitoring != nullptr) {
        self->entityMonitoring.enabled = DDS_BOOLEAN_TRUE;
        if (!VOZUVICfgFileEntityMonitoring_parse(&self->entityMonitoring, monitoring)) {
            return parseFailure(monitoring);
        }
    }
    for (QELXMLUTILSObject *p = child(element, "property"); p != nullptr;
         p = QELXMLUTILSObject_getNextSiblingWithTag(p, "property")) {
        // Properties on a DDS port are passed over, since its list is reserved for the internal
        // entry that points to the port.
        if (!self->ddsPort && !VOZUVIXmlProperty_parseWithOverride(p, &self->properties)) {
            return parseFailure(p);
        }
    }
    QELXMLUTILSObject *mode = child(element, "creation_mode");
    if (mode != nullptr) {
        // creationMode is the position in this list, so ON_ROUTE_MATCH is stored as 2. Changing
        // the order would change the meaning of the stored number, and a new mode also needs the
        // bound of the loop below raised.
        static const char *const modes[] = {"IMMEDIATE", "ON_DOMAIN_MATCH", "ON_ROUTE_MATCH", "ON_DOMAIN_OR_ROUTE_MATCH",
                                            "ON_DOMAIN_AND_ROUTE_MATCH"};
        char *text = nullptr;
        VOZUVIXmlUtils_copyText(&text, mode);
        std::string value = text != nullptr ? text : "";
        DDS_String_free(text);
        DDS_Long found = -1;
        for (DDS_Long i = 0; i < 5; ++i) {
            if (value == modes[i]) {
                found = i;
            }
        }
        if (found < 0) {
            return parseFailure(mode);
        }
        self->creationMode = found;
    }
    QELXMLUTILSObject *filter = child(element, "content_filter");
    if (filter != nullptr) {
        if (!readText(filter, "expression", &self->contentFilterExpression) || !readParameters(self, filter)) {
            return parseFailure(filter);
        }
    }
    QELXMLUTILSObject *wait = child(element, "on_delete_wait_for_ack_timeout");
    if (wait != nullptr) {
        // The timeout must be a real, finite wait: infinite and zero are refused, and the field
        // and its Given flag are set after both checks have passed.
        DDS_Duration_t value = {0, 0};
        if (!VOZUVIXmlDuration_getValue(wait, &value)) {
            return parseFailure(wait);
        }
        if (isInfinite(value)) {
            return parseFailure(wait, "wait for acknowledgement cannot be set to infinite");
        }
        if (value.sec == 0 && value.nanosec == 0) {
            return parseFailure(wait, "wait for acknowledgement cannot be set to zero");
        }
        self->onDeleteWaitForAckTimeout = value;
        self->onDeleteWaitForAckTimeoutGiven = DDS_BOOLEAN_TRUE;
    }
    if (!readBool(element, "auto_configure_qos", &self->autoConfigureQos)) {
        return false;
    }
    // These flags record that a QoS element is present, and the update function uses them to
    // decide whether QoS are copied. The QoS themselves are read later, in portGetAndConfigureQos,
    // because that needs the topic name.
    if (child(element, "datareader_qos") != nullptr) {
        self->readerQosNotConfigured = DDS_BOOLEAN_FALSE;
    }
    if (child(element, "datawriter_qos") != nullptr) {
        self->writerQosNotConfigured = DDS_BOOLEAN_FALSE;
    }
    return readBool(element, "propagate_dispose", &self->propagateDispose) &&
           readBool(element, "propagate_unregister", &self->propagateUnregister);
}

// The reader and writer QoS of a DDS port, for `topic` (QoS profiles may depend on it). Reads the
// QoS elements of `source` (the port's own, or the auto route port's for an instance).
bool portGetAndConfigureQos(VOZUVICfgFileStreamPort *self, QELXMLUTILSObject *source, const char *topic)
{
    if (!self->ddsPort) {
        return true;
    }
    // Both QoS elements are read whichever way the port points, and an absent one leaves the value
    // from initialization or from the copied port in place. Route ports call this from their
    // constructor. Auto route ports do not, as no topic is known yet; theirs are read when an
    // instance is made.
    QELXMLUTILSObject *reader = child(source, "datareader_qos");
    if (reader != nullptr && !VOZUVICfgFileParser_getDataReaderQos(&self->readerQos, reader, topic)) {
        parseFailure(reader, "reader QoS");
        VOZUVICfgLog_error(&QEL_LOG_GET_FAILURE_s, "QoS from profile");
        return false;
    }
    QELXMLUTILSObject *writer = child(source, "datawriter_qos");
    if (writer != nullptr && !VOZUVICfgFileParser_getDataWriterQos(&self->writerQos, writer, topic)) {
        parseFailure(writer, "writer QoS");
        VOZUVICfgLog_error(&QEL_LOG_GET_FAILURE_s, "QoS from profile");
        return false;
    }
    // A routed dispose of an unregistered instance reaches the readers.
    self->writerQos.protocol.propagate_dispose_of_unregistered_instances = DDS_BOOLEAN_TRUE;
    return true;
}

// Climbs from the parent upwards to the nearest domain_route and gives null when there is none.
// The depth is not fixed, so the function serves any element below the domain route.
QELXMLUTILSObject *domainRouteElementOf(const QELXMLUTILSObject *element)
{
    for (QELXMLUTILSObject *e = QELXMLUTILSObject_getParent(element); e != nullptr; e = QELXMLUTILSObject_getParent(e)) {
        if (isTag(e, "domain_route")) {
            return e;
        }
    }
    return nullptr;
}

// A port sits exactly two levels below its session, with the route in between. Any other nesting
// gives null, and portSetUp then leaves the partition fields as they are.
VOZUVICfgFileSession *sessionOfPort(const QELXMLUTILSObject *element)
{
    QELXMLUTILSObject *route = QELXMLUTILSObject_getParent(element);
    QELXMLUTILSObject *session = route != nullptr ? QELXMLUTILSObject_getParent(route) : nullptr;
    return isTag(session, "session") ? static_cast<VOZUVICfgFileSession *>(QELXMLUTILSObject_getUserData(session)) : nullptr;
}

bool setWildcardPartition(DDS_PartitionQosPolicy *partition)
{
    const char *names[] = {"*", ""};
    return DDS_PartitionQosPolicy_set_names(partition, names, 2) == DDS_RETCODE_OK;
}

// Connection, DDS properties, memory management and partitions. `source` is the port whose
// element sits in the tree (the update target for an update snippet).
bool portSetUp(VOZUVICfgFileStreamPort *self, const VOZUVICfgFileStreamPort *source)
{
    // The tree above source is used for all lookups, because an update snippet has no domain route
    // of its own to climb to. The results are still stored in self.
    VOZUVICfgFileService *service = enclosingService(domainRouteElementOf(source->element));
    if (service != nullptr) {
        inheritEntityMonitoring(&self->entityMonitoring, &service->monitoring, false);
    }
    // The connection must resolve for DDS and other ports alike. Ports of other connections are
    // finished after that, as what follows concerns DDS QoS.
    VOZUVICfgFileAbstractConnection *connection = VOZUVICfgFileStreamPort_getReferencedConnection(source);
    if (connection == nullptr) {
        return false;
    }
    if (!self->ddsPort) {
        return true;
    }
    // The internal property is added when it is missing. Adding it regardless would do no more
    // than rebuild the same list.
    if (QEL_RoutingServiceProperties_lookup_property(&self->properties, VOZUVI_XML_PORT_PROPERTY_NAME) == nullptr &&
        !portAssertDdsProperty(self)) {
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "internal properties");
        return false;
    }
    // portGetAndConfigureQos sets this too, but auto route ports reach this point without having
    // gone through it.
    self->writerQos.protocol.propagate_dispose_of_unregistered_instances = DDS_BOOLEAN_TRUE;
    // The cast rests on the check in VOZUVICfgFileStreamPort_getReferencedConnection, which gives
    // a DDS port nothing but a participant.
    auto *participant = reinterpret_cast<VOZUVICfgFileParticipant *>(connection);
    if (participant->sampleBufferMinSize != VOZUVI_XML_SAMPLE_BUFFER_UNLIMITED) {
        char size[32];
        // The property takes its value as text, so a minimum size of 4096 becomes "4096"; 32
        // characters are ample for an int. The sample buffer setting of the participant thereby
        // reaches each DDS port through its reader QoS, and the unlimited value leaves the reader
        // as it was.
        std::snprintf(size, sizeof(size), "%d", (int)participant->sampleBufferMinSize);
        if (DDS_PropertyQosPolicyHelper_assert_property(&self->readerQos.property, VOZUVI_XML_FAST_POOL_PROPERTY, size,
                                                        DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
            VOZUVICfgLog_error(&QEL_LOG_ASSERT_FAILURE_s, "Memory manager fast pool property");
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CONFIGURE_TEMPLATE, "memory management");
            return false;
        }
        self->readerQos.reader_resource_limits.dynamically_allocate_fragmented_samples = DDS_BOOLEAN_TRUE;
    }
    VOZUVICfgFileSession *session = sessionOfPort(source->element);
    if (session != nullptr) {
        // An input reads, so it follows the partitions of the subscriber; an output writes and
        // follows those of the publisher.
        DDS_PartitionQosPolicy *partition = self->input ? &session->subscriberQos.partition : &session->publisherQos.partition;
        bool autoConfigure = self->input ? session->autoConfigureSubscriberQos : session->autoConfigurePublisherQos;
        // The wildcard goes into the session's own QoS, not into the port. The first port of a
        // direction that is set up fills an empty partition list, and later ports find it filled.
        if (autoConfigure && DDS_StringSeq_get_length(&partition->name) == 0 && !setWildcardPartition(partition)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "wildcardPartition");
            return false;
        }
        // Taken after the wildcard step, because setting names may replace the buffer. The pointer
        // is borrowed, so partition names of the session must not be changed later without setting
        // up its ports again.
        self->partitionNames = DDS_StringSeq_get_contiguous_buffer(&partition->name);
        self->partitionCount = DDS_StringSeq_get_length(&partition->name);
        self->partitionCapacity = self->partitionCount;
    }
    return true;
}

// Transformations without an object are passed over, so the result can be used without a further
// check for user data. Null means that the port has no usable transformation.
VOZUVICfgFileTransformation *firstTransformationOf(const QELXMLUTILSObject *element)
{
    for (QELXMLUTILSObject *t = child(element, "transformation"); t != nullptr;
         t = QELXMLUTILSObject_getNextSiblingWithTag(t, "transformation")) {
        if (QELXMLUTILSObject_getUserData(t) != nullptr) {
            return static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(t));
        }
    }
    return nullptr;
}

const VOZUVICfgFileAbstractRoute *routeOfPort(const QELXMLUTILSObject *element)
{
    QELXMLUTILSObject *route = QELXMLUTILSObject_getParent(element);
    return route != nullptr ? static_cast<const VOZUVICfgFileAbstractRoute *>(QELXMLUTILSObject_getUserData(route)) : nullptr;
}

// Finishes a route port in three steps: the common set-up, the search for the type of its stream,
// and handing its side to a transformation inside the port. The type may still be null at the end,
// and that is not an error here.
bool routePortSetUp(VOZUVICfgFileRouteStreamPort *self, VOZUVICfgFileParser *parser)
{
    // For an update, the port in the tree supplies the connection and the parents, while the type
    // name looked up is the one in the update.
    QELXMLUTILSObject *targetElement = VOZUVICfgFileParser_getUpdateTarget(parser, self->parent.element);
    const VOZUVICfgFileStreamPort *source = targetElement != nullptr ? portOf(targetElement) : &self->parent;
    if (source == nullptr || !portSetUp(&self->parent, source)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "setup parent");
        return false;
    }
    VOZUVICfgFileAbstractConnection *connection = VOZUVICfgFileStreamPort_getReferencedConnection(source);
    self->type = VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(connection, self->registeredTypeName);
    // The connection of the port is asked first. For a type that is not built in, the other
    // connections of the domain route are then tried in order until one knows it, provided that
    // route_types is on. An output can this way use a type that is registered just on the input's
    // participant.
    if (self->type == nullptr && !VOZUVICfgFileRouteStreamPort_isBuiltinType(self->registeredTypeName)) {
        const VOZUVICfgFileAbstractRoute *route = routeOfPort(source->element);
        if (route != nullptr && route->routeTypes) {
            auto *domainRoute = static_cast<VOZUVICfgFileDomainRoute *>(
                QELXMLUTILSObject_getUserData(domainRouteElementOf(source->element)));
            for (VOZUVICfgFileAbstractConnection *c = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(domainRoute);
                 c != nullptr && self->type == nullptr; c = VOZUVICfgFileDomainRoute_getNextAbstractConnection(c)) {
                self->type = VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(c, self->registeredTypeName);
            }
        }
    } else if (self->type == nullptr) {
        // A built-in name: the type provider, when one is set, knows the stream's type first.
        // Built-in topic data types are the standard builtin-topic types of the middleware (their
        // streams carry samples of them); monitoring types travel as opaque samples; the other
        // built-in types are the engine's to provide.
        const char *name = self->registeredTypeName;
        // The function is fetched once into a local, so the null test and the call use the same
        // pointer even if another thread sets a different provider in between.
        VOZUVICfgFileTypeProviderFunction provider = VOZUVICfgFile_getTypeProviderFunction();
        if (provider != nullptr && self->streamName != nullptr) {
            self->type = provider(self->streamName);
        }
        // Reached when there is no provider or it does not know the stream. Each step tries again
        // only while the type is null, so the order from provider to standard type to null type is
        // an order of preference.
        if (self->type == nullptr) {
            self->type = const_cast<DDS_TypeCode *>(DDS_BuiltinTopicData_lookup_typecodeI(name));
        }
        if (self->type == nullptr &&
            (std::strstr(name, "BuiltinTopicData") != nullptr || std::strncmp(name, "dds::monitoring::", 17) == 0)) {
            self->type = &DDS_g_tc_null;
        }
    }
    // An update does not touch a transformation here. Otherwise the port fills the side of the
    // transformation that faces it: the input side for a transformation in an input, the output
    // side for one in an output. The side facing the other ports is completed by
    // VOZUVICfgFileTopicRoute_setupTransformation.
    if (targetElement == nullptr) {
        VOZUVICfgFileTransformation *t = firstTransformationOf(self->parent.element);
        if (t != nullptr) {
            char *&typeName = self->parent.input ? t->inputRegisteredTypeName : t->outputRegisteredTypeName;
            char *&connectionName = self->parent.input ? t->inputConnectionName : t->outputConnectionName;
            if (!replaceString(&typeName, self->registeredTypeName) ||
                !replaceString(&connectionName, self->parent.connectionName)) {
                VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "transformation port side");
                return false;
            }
            (self->parent.input ? t->inputType : t->outputType) = self->type;
        }
    }
    return true;
}

// The own strings go first and the common part last. The structure itself is not freed, because
// callers do that as a separate step.
void routePortFinalize(VOZUVICfgFileRouteStreamPort *self)
{
    DDS_String_free(self->registeredTypeName);
    DDS_String_free(self->streamName);
    self->registeredTypeName = self->streamName = nullptr;
    portFinalize(&self->parent);
}

void autoPortFinalize(VOZUVICfgFileAutoRouteStreamPort *self)
{
    char **strings[] = {&self->allowStreamNameFilter, &self->allowRegisteredTypeNameFilter, &self->denyStreamNameFilter,
                        &self->denyRegisteredTypeNameFilter};
    for (char **s : strings) {
        DDS_String_free(*s);
        *s = nullptr;
    }
    portFinalize(&self->parent);
}

// Common exit of both constructors: it reports the element, finalizes by kind and frees the
// memory. The kind must already be set, which portInitialize does among its first assignments. The
// null result lets callers return the call directly.
void *portFail(VOZUVICfgFileStreamPort *self, QELXMLUTILSObject *element, const char *object)
{
    parseFailure(element);
    if (self->kind == VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
        routePortFinalize(reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(self));
    } else {
        autoPortFinalize(reinterpret_cast<VOZUVICfgFileAutoRouteStreamPort *>(self));
    }
    QELOsapiHeap_freeStructure(self);
    VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, object);
    return nullptr;
}

// Builds a route port in a fixed order: defaults, then the settings of the update target, then the
// XML. Later steps write over earlier ones, so an update ends up with the current settings plus
// what its snippet states.
void *routePortNew(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element)
{
    VOZUVICfgFileRouteStreamPort *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileRouteStreamPort)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileRouteStreamPort");
        return nullptr;
    }
    if (!portInitialize(&self->parent, parser, element, VOZUVI_XML_STREAM_PORT_KIND_ROUTE)) {
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileStreamPort");
        return portFail(&self->parent, element, "VOZUVICfgFileRouteStreamPort object");
    }
    const auto *target = static_cast<const VOZUVICfgFileRouteStreamPort *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element));
    if (target != nullptr) {
        if (!portCopy(&self->parent, &target->parent) || !replaceString(&self->streamName, target->streamName) ||
            !replaceString(&self->registeredTypeName, target->registeredTypeName)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy update target");
            return portFail(&self->parent, element, "VOZUVICfgFileRouteStreamPort object");
        }
        self->type = target->type;
    }
    if (!portParse(&self->parent, element)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse parent");
        return portFail(&self->parent, element, "VOZUVICfgFileRouteStreamPort object");
    }
    // Both tags fill the same field and stream_name is read second, so it wins if both are
    // present.
    if (!readText(element, "topic_name", &self->streamName) || !readText(element, "stream_name", &self->streamName)) {
        return portFail(&self->parent, element, "VOZUVICfgFileRouteStreamPort object");
    }
    // A stream without a name falls back to the name of the port, then to that of the route, then
    // to an empty string. In a route called "Square" with an unnamed input that gives no topic,
    // the stream is "Square", and so is the type name if that is missing too.
    if (self->streamName == nullptr || self->streamName[0] == '\0') {
        const char *name = QELXMLUTILSObject_getName(element);
        if (name == nullptr) {
            name = QELXMLUTILSObject_getName(QELXMLUTILSObject_getParent(element));
        }
        if (!replaceString(&self->streamName, name != nullptr ? name : "")) {
            return portFail(&self->parent, element, "VOZUVICfgFileRouteStreamPort object");
        }
    }
    if (!readText(element, "registered_type_name", &self->registeredTypeName)) {
        return portFail(&self->parent, element, "VOZUVICfgFileRouteStreamPort object");
    }
    if ((self->registeredTypeName == nullptr || self->registeredTypeName[0] == '\0') &&
        !replaceString(&self->registeredTypeName, self->streamName)) {
        return portFail(&self->parent, element, "VOZUVICfgFileRouteStreamPort object");
    }
    // The QoS come after the names, because a profile may be chosen by topic; streamName must have
    // its final value by then.
    if (!portGetAndConfigureQos(&self->parent, element, self->streamName) ||
        !readBool(element, "simple_route_optimization", &self->parent.simpleRouteOptimization)) {
        return portFail(&self->parent, element, "VOZUVICfgFileRouteStreamPort object");
    }
    return self;
}

// Builds an auto route port in the same order as routePortNew, but with filters in place of stream
// and type names. No type or QoS profile is resolved, since these depend on the stream that
// matches later.
void *autoPortNew(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element)
{
    VOZUVICfgFileAutoRouteStreamPort *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileAutoRouteStreamPort)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileAutoRouteStreamPort");
        return nullptr;
    }
    const char *object = "VOZUVICfgFileAutoRouteStreamPort object";
    if (!portInitialize(&self->parent, parser, element, VOZUVI_XML_STREAM_PORT_KIND_AUTO_ROUTE)) {
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileStreamPort");
        return portFail(&self->parent, element, object);
    }
    // At most one input and one output: an earlier sibling of the same direction already has its object.
    for (QELXMLUTILSObject *s = QELXMLUTILSObject_getPreviousSibling(element); s != nullptr;
         s = QELXMLUTILSObject_getPreviousSibling(s)) {
        // Siblings without an object are skipped, as are those that are not ports. Looking
        // backwards is enough: the second port of a direction meets the first one when it is
        // built, and fails.
        if (QELXMLUTILSObject_getUserData(s) == nullptr) {
            continue;
        }
        if (self->parent.input && isInputTag(s)) {
            parseFailure(element, "AutoRoute configurations can have only a single input");
            return portFail(&self->parent, element, object);
        }
        if (self->parent.output && isOutputTag(s)) {
            parseFailure(element, "AutoRoute configurations can have only a single output");
            return portFail(&self->parent, element, object);
        }
    }
    // Without an allow filter everything is allowed. The deny filters stay null, which
    // VOZUVICfgFileAutoRouteStreamPort_matches treats as denying nothing. The defaults are set
    // before the target is copied, so an update keeps the current filters.
    if (!replaceString(&self->allowStreamNameFilter, "*") || !replaceString(&self->allowRegisteredTypeNameFilter, "*")) {
        return portFail(&self->parent, element, object);
    }
    const auto *target = static_cast<const VOZUVICfgFileAutoRouteStreamPort *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element));
    if (target != nullptr &&
        (!portCopy(&self->parent, &target->parent) || !replaceString(&self->allowStreamNameFilter, target->allowStreamNameFilter) ||
         !replaceString(&self->allowRegisteredTypeNameFilter, target->allowRegisteredTypeNameFilter) ||
         !replaceString(&self->denyStreamNameFilter, target->denyStreamNameFilter) ||
         !replaceString(&self->denyRegisteredTypeNameFilter, target->denyRegisteredTypeNameFilter))) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy update target");
        return portFail(&self->parent, element, object);
    }
    if (!portParse(&self->parent, element)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse parent");
        return portFail(&self->parent, element, object);
    }
    // Each filter has one tag for topics and, for stream names, a second one that is read if the
    // first is absent. When both are present, the topic form is used.
    struct Filter {
        const char *tag;
        const char *alias;
        char **field;
    } filters[] = {{"allow_topic_name_filter", "allow_stream_name_filter", &self->allowStreamNameFilter},
                   {"allow_registered_type_name_filter", nullptr, &self->allowRegisteredTypeNameFilter},
                   {"deny_topic_name_filter", "deny_stream_name_filter", &self->denyStreamNameFilter},
                   {"deny_registered_type_name_filter", nullptr, &self->denyRegisteredTypeNameFilter}};
    for (const Filter &f : filters) {
        QELXMLUTILSObject *e = child(element, f.tag);
        if (e == nullptr && f.alias != nullptr) {
            e = child(element, f.alias);
        }
        if (e != nullptr && !VOZUVIXmlUtils_copyText(f.field, e)) {
            parseFailure(e);
            return portFail(&self->parent, element, object);
        }
    }
    return self;
}

}  // namespace

// Picks the port type by the parent's tag, as the tags of the port elements are the same in both
// kinds of route. Afterwards the kind field takes over this role, and set-up and deletion go by
// it.
void *VOZUVICfgFileStreamPortFactory_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element)
{
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(element);
    if (isExplicitRouteTag(parent)) {
        return routePortNew(parser, element);
    }
    if (isAutoRouteTag(parent)) {
        return autoPortNew(parser, element);
    }
    parseFailure(element, "invalid parent");
    VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileStreamPort object");
    return nullptr;
}

DDS_Boolean VOZUVICfgFileStreamPortFactory_setUp(VOZUVICfgFileParser *parser, void *object)
{
    auto *self = static_cast<VOZUVICfgFileStreamPort *>(object);
    if (self->kind == VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
        return routePortSetUp(reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(self), parser);
    }
    // Auto route ports need just the common set-up. Their streams are not known yet, so the search
    // for a type is left to the ports of the generated routes.
    QELXMLUTILSObject *target = VOZUVICfgFileParser_getUpdateTarget(parser, self->element);
    const VOZUVICfgFileStreamPort *source = target != nullptr ? portOf(target) : self;
    if (source == nullptr || !portSetUp(self, source)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "setup parent");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

void VOZUVICfgFileStreamPortFactory_delete(void *object)
{
    auto *self = static_cast<VOZUVICfgFileStreamPort *>(object);
    if (self == nullptr) {
        return;
    }
    // The kind decides which strings are freed, because the two types differ behind their common
    // part. A null object is accepted and ignored.
    if (self->kind == VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
        routePortFinalize(reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(self));
    } else {
        autoPortFinalize(reinterpret_cast<VOZUVICfgFileAutoRouteStreamPort *>(self));
    }
    QELOsapiHeap_freeStructure(self);
}

// Finds the connection by name among the children of the enclosing domain route. Nothing is
// cached, so each call searches again and follows the current name. Null is returned, after a log
// entry, when the name is unknown, when the element has no object, or when a DDS port names
// something other than a participant.
VOZUVICfgFileAbstractConnection *VOZUVICfgFileStreamPort_getReferencedConnection(const VOZUVICfgFileStreamPort *self)
{
    QELXMLUTILSObject *domainRoute = self != nullptr ? domainRouteElementOf(self->element) : nullptr;
    QELXMLUTILSObject *found = nullptr;
    for (QELXMLUTILSObject *c = domainRoute != nullptr ? QELXMLUTILSObject_getFirstChild(domainRoute) : nullptr;
         c != nullptr && found == nullptr; c = QELXMLUTILSObject_getNextSibling(c)) {
        const char *name = QELXMLUTILSObject_getName(c);
        // Update snippets can stand in the tree beside the connection they update and carry the
        // same name, so they are left out; the port is to refer to the connection itself.
        if ((isTag(c, "connection") || isTag(c, "participant")) && name != nullptr && self->connectionName != nullptr &&
            std::strcmp(name, self->connectionName) == 0 && !isUpdateSnippet(c)) {
            found = c;
        }
    }
    const char *word = self != nullptr && self->ddsPort ? "participant" : "connection";
    // A connection element without an object counts as not found, so connections have to be built
    // before the ports that refer to them are set up.
    if (found == nullptr || QELXMLUTILSObject_getUserData(found) == nullptr) {
        std::string text = std::string("referenced ") + word + " not found: " +
                           (self != nullptr && self->connectionName != nullptr ? self->connectionName : "");
        parseFailure(self != nullptr ? self->element : nullptr, text.c_str());
        return nullptr;
    }
    if (self->ddsPort && !isTag(found, "participant")) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_ENTITY_WITH_TAG_NOT_PRESENT_ss, self->connectionName, "participant");
        return nullptr;
    }
    return static_cast<VOZUVICfgFileAbstractConnection *>(QELXMLUTILSObject_getUserData(found));
}

namespace {
// Shared by the whole process and not tied to a parser. It is atomic so that it can be set in one
// thread while ports are set up in another; a new function affects ports set up from then on.
std::atomic<VOZUVICfgFileTypeProviderFunction> g_typeProvider{nullptr};
}  // namespace

void VOZUVICfgFile_setTypeProviderFunction(VOZUVICfgFileTypeProviderFunction fn) { g_typeProvider.store(fn); }

VOZUVICfgFileTypeProviderFunction VOZUVICfgFile_getTypeProviderFunction(void) { return g_typeProvider.load(); }

// Compares whole names, case included; a null name is not built in. routePortSetUp uses the answer
// to choose where a type comes from, and checkTypes uses it to keep built-in and regular types
// from being mixed.
DDS_Boolean VOZUVICfgFileRouteStreamPort_isBuiltinType(const char *typeName)
{
    static const char *const names[] = {
        "DDS_ParticipantBuiltinTopicData", "DDS_PublicationBuiltinTopicData", "DDS_SubscriptionBuiltinTopicData",
        "DDS::Octets", "DDS::KeyedOctets", "DDS::String", "DDS::KeyedString", "DDS::ServiceRequest",
        "dds::monitoring::Event", "dds::monitoring::Periodic", "dds::monitoring::Logging"};
    if (typeName == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    for (const char *name : names) {
        if (std::strcmp(name, typeName) == 0) {
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}

// Applies an update to a port in use. The kind of port and its direction are fixed and checked
// first. What follows depends on them: filter and reader QoS for a DDS input, writer QoS for a DDS
// output, properties for other ports. A failure returns at once and does not take back what was
// already applied.
DDS_Boolean VOZUVICfgFileStreamPort_update(DDS_Boolean *changed, VOZUVICfgFileStreamPort *self,
                                           const VOZUVICfgFileStreamPort *update)
{
    if (changed == nullptr || self == nullptr || update == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "stream port update");
        return DDS_BOOLEAN_FALSE;
    }
    *changed = DDS_BOOLEAN_FALSE;
    if (self->ddsPort != update->ddsPort) {
        parseFailure(update->element, "changing StreamPort class is not allowed");
        return DDS_BOOLEAN_FALSE;
    }
    if ((self->input && !update->input) || (self->output && !update->output)) {
        parseFailure(update->element, "changing communication direction is not allowed");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->ddsPort && self->input) {
        // Null and an empty expression count as equal, so an update that leaves the filter out of
        // a port without one is not reported as a change.
        const char *a = self->contentFilterExpression != nullptr ? self->contentFilterExpression : "";
        const char *b = update->contentFilterExpression != nullptr ? update->contentFilterExpression : "";
        if (std::strcmp(a, b) != 0) {
            if (!replaceString(&self->contentFilterExpression, update->contentFilterExpression)) {
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "replace filter expression");
                return DDS_BOOLEAN_FALSE;
            }
            *changed = DDS_BOOLEAN_TRUE;
        }
        // The lengths are compared first, so the loop can use one index for both sequences. Null
        // entries compare like empty strings.
        bool same = DDS_StringSeq_get_length(&self->contentFilterParameters) ==
                    DDS_StringSeq_get_length(&update->contentFilterParameters);
        for (DDS_Long i = 0; same && i < DDS_StringSeq_get_length(&self->contentFilterParameters); ++i) {
            const char *x = *DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(&self->contentFilterParameters), i);
            const char *y = *DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(&update->contentFilterParameters), i);
            same = std::strcmp(x != nullptr ? x : "", y != nullptr ? y : "") == 0;
        }
        if (!same) {
            if (DDS_StringSeq_copy(&self->contentFilterParameters, &update->contentFilterParameters) == nullptr) {
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "replace filter expression parameters");
                return DDS_BOOLEAN_FALSE;
            }
            *changed = DDS_BOOLEAN_TRUE;
        }
        // The QoS are not compared. When the flag says they are configured, they are copied and
        // count as a change. The flag is also taken over from the port the update started from, so
        // this can happen without a QoS element in the snippet. The same holds for the writer
        // below.
        if (!update->readerQosNotConfigured) {
            if (DDS_DataReaderQos_copy(&self->readerQos, &update->readerQos) != DDS_RETCODE_OK) {
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "replace DataReaderQoS");
                return DDS_BOOLEAN_FALSE;
            }
            *changed = DDS_BOOLEAN_TRUE;
        }
    } else if (self->ddsPort) {
        if (!update->writerQosNotConfigured) {
            if (DDS_DataWriterQos_copy(&self->writerQos, &update->writerQos) != DDS_RETCODE_OK) {
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "replace DataWriterQoS");
                return DDS_BOOLEAN_FALSE;
            }
            *changed = DDS_BOOLEAN_TRUE;
        }
    } else if (!QEL_RoutingServiceProperties_equals(&self->properties, &update->properties)) {
        if (QEL_RoutingServiceProperties_copy(&self->properties, &update->properties) == nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "replace properties");
            return DDS_BOOLEAN_FALSE;
        }
        *changed = DDS_BOOLEAN_TRUE;
    }
    // These three settings apply to both kinds of port. They are compared as a group and copied as
    // a group, which is simpler than testing each and has the same effect.
    if (self->creationMode != update->creationMode || self->propagateDispose != update->propagateDispose ||
        self->propagateUnregister != update->propagateUnregister) {
        self->creationMode = update->creationMode;
        self->propagateDispose = update->propagateDispose;
        self->propagateUnregister = update->propagateUnregister;
        *changed = DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The object is updated first and its XML element second, so the element is not changed when the
// update is refused. The children are sorted again afterwards, since merging can bring in new
// ones.
DDS_Boolean VOZUVICfgFileRouteStreamPort_update(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *self,
                                                const VOZUVICfgFileRouteStreamPort *update)
{
    if (!VOZUVICfgFileStreamPort_update(changed, &self->parent, &update->parent)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parent update");
        return DDS_BOOLEAN_FALSE;
    }
    if (!QELXMLUTILSUtils_updateObject(self->parent.element, update->parent.element) ||
        !QELXMLUTILSUtils_sortChildren(self->parent.element, VOZUVI_XML_STREAM_PORT_TAGS, VOZUVI_XML_STREAM_PORT_TAG_COUNT)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "update xml object");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVICfgFileAutoRouteStreamPort_matches(const VOZUVICfgFileAutoRouteStreamPort *self,
                                                     const char *connectionName, const char *streamName,
                                                     const char *registeredTypeName)
{
    if (self == nullptr || connectionName == nullptr || streamName == nullptr || registeredTypeName == nullptr ||
        self->parent.connectionName == nullptr || std::strcmp(self->parent.connectionName, connectionName) != 0) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!REDAString_hasMatchingElement(self->allowRegisteredTypeNameFilter, registeredTypeName) ||
        !REDAString_hasMatchingElement(self->allowStreamNameFilter, streamName)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->denyRegisteredTypeNameFilter != nullptr &&
        REDAString_hasMatchingElement(self->denyRegisteredTypeNameFilter, registeredTypeName)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->denyStreamNameFilter != nullptr && REDAString_hasMatchingElement(self->denyStreamNameFilter, streamName)) {
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Navigation --------------------------------------------------------------------------------------

VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getFirstStreamPort(const VOZUVICfgFileAbstractRoute *self)
{
    return self != nullptr ? walkPorts(self->element, nullptr, 0) : nullptr;
}

// The next port is found from the element of the given port, so the route need not be passed. The
// port must still be in the tree when this is called.
VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getNextStreamPort(const VOZUVICfgFileStreamPort *port)
{
    return port != nullptr ? walkPorts(nullptr, port->element, 0) : nullptr;
}

VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(const VOZUVICfgFileAbstractRoute *self)
{
    return self != nullptr ? walkPorts(self->element, nullptr, 1) : nullptr;
}

VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getNextInputStreamPort(const VOZUVICfgFileStreamPort *port)
{
    return port != nullptr ? walkPorts(nullptr, port->element, 1) : nullptr;
}

VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(const VOZUVICfgFileAbstractRoute *self)
{
    return self != nullptr ? walkPorts(self->element, nullptr, 2) : nullptr;
}

VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(const VOZUVICfgFileStreamPort *port)
{
    return port != nullptr ? walkPorts(nullptr, port->element, 2) : nullptr;
}

// Returns the processor that belongs to the XML child, not one made from parameters;
// routeProcessor looks at both.
VOZUVICfgFileProcessor *VOZUVICfgFileAbstractRoute_getXmlProcessor(const VOZUVICfgFileAbstractRoute *self)
{
    QELXMLUTILSObject *p = self != nullptr ? child(self->element, "processor") : nullptr;
    return p != nullptr ? static_cast<VOZUVICfgFileProcessor *>(QELXMLUTILSObject_getUserData(p)) : nullptr;
}

VOZUVICfgFileTransformation *VOZUVICfgFileAbstractRoute_getXmlTransformation(const VOZUVICfgFileAbstractRoute *self)
{
    QELXMLUTILSObject *t = self != nullptr ? child(self->element, "transformation") : nullptr;
    return t != nullptr ? static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(t)) : nullptr;
}

// Checks the tags on the way up, so a route that is not inside a session of a domain route gives
// null instead of an object of the wrong type.
VOZUVICfgFileDomainRoute *VOZUVICfgFileAbstractRoute_getParentXmlDomainRoute(const VOZUVICfgFileAbstractRoute *self)
{
    QELXMLUTILSObject *session = self != nullptr ? QELXMLUTILSObject_getParent(self->element) : nullptr;
    QELXMLUTILSObject *domainRoute = isTag(session, "session") ? QELXMLUTILSObject_getParent(session) : nullptr;
    return isTag(domainRoute, "domain_route") ? static_cast<VOZUVICfgFileDomainRoute *>(QELXMLUTILSObject_getUserData(domainRoute))
                                              : nullptr;
}

// ---- Route set-up ----------------------------------------------------------------------------------------

namespace {

// The processor in effect: the owned one, else the processor child's.
const VOZUVICfgFileProcessor *routeProcessor(const VOZUVICfgFileAbstractRoute *self)
{
    return self->processor != nullptr ? self->processor : VOZUVICfgFileAbstractRoute_getXmlProcessor(self);
}

// No processor at all counts as the built-in one, because topicRouteSetUp normally supplies it by
// default. A processor without a plugin name does not count as built in.
bool usesBuiltinProcessor(const VOZUVICfgFileAbstractRoute *self)
{
    const VOZUVICfgFileProcessor *p = routeProcessor(self);
    return p == nullptr || (p->pluginName != nullptr && std::strcmp(p->pluginName, VOZUVI_XML_ROUTING_PROCESSOR_NAME) == 0);
}

// The part of the set-up that routes and auto routes have in common: monitoring settings from the
// service, route settings passed to the ports, and the check for transformations. It needs the
// session, the domain route and the service to have their objects, and the ports to be built,
// since walkPorts ends at a port without one.
bool sharedSetUp(VOZUVICfgFileAbstractRoute *self, VOZUVICfgFileParser *parser)
{
    QELXMLUTILSObject *target = VOZUVICfgFileParser_getUpdateTarget(parser, self->element);
    QELXMLUTILSObject *element = target != nullptr ? target : self->element;
    QELXMLUTILSObject *session = QELXMLUTILSObject_getParent(element);
    QELXMLUTILSObject *domainRoute = session != nullptr ? QELXMLUTILSObject_getParent(session) : nullptr;
    VOZUVICfgFileService *service = isTag(domainRoute, "domain_route") ? enclosingService(domainRoute) : nullptr;
    if (!isTag(session, "session") || QELXMLUTILSObject_getUserData(session) == nullptr ||
        QELXMLUTILSObject_getUserData(domainRoute) == nullptr || service == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_GET_FAILURE_s, "parent XML service");
        return false;
    }
    inheritEntityMonitoring(&self->entityMonitoring, &service->monitoring, false);
    for (VOZUVICfgFileStreamPort *port = VOZUVICfgFileAbstractRoute_getFirstStreamPort(self); port != nullptr;
         port = VOZUVICfgFileAbstractRoute_getNextStreamPort(port)) {
        // Ports of other connections receive this setting as a "yes" or "no" property, and just
        // when the route states it. DDS ports get no property, because their list holds nothing
        // but the internal entry.
        if (!port->ddsPort && self->publishWithOriginalTimestampGiven &&
            !QEL_RoutingServiceProperties_assert(&port->properties, VOZUVI_XML_PUBLISH_WITH_ORIGINAL_TIMESTAMP_PROPERTY,
                                                 self->publishWithOriginalTimestamp ? "yes" : "no")) {
            VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, "property");
            VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "publish with original timestamp property");
            return false;
        }
        if (!self->propagateDisposeUnset) {
            port->propagateDispose = self->propagateDispose;
        }
        if (!self->propagateUnregisterUnset) {
            port->propagateUnregister = self->propagateUnregister;
        }
    }
    // For an update, the child directly below the route is looked for in the element being
    // updated, so an existing transformation still counts when the snippet does not repeat it.
    // Transformations inside ports are searched through the ports of self.
    self->hasTransformation = child(element, "transformation") != nullptr;
    for (VOZUVICfgFileStreamPort *port = VOZUVICfgFileAbstractRoute_getFirstStreamPort(self);
         port != nullptr && !self->hasTransformation; port = VOZUVICfgFileAbstractRoute_getNextStreamPort(port)) {
        self->hasTransformation = firstTransformationOf(port->element) != nullptr;
    }
    // Filter propagation requires a topic route or auto topic route without transformations. The
    // test sits behind the search above because it needs hasTransformation to be final.
    if (self->filterPropagationEnabled) {
        const char *refusal = nullptr;
        if (!self->ddsFlavour) {
            refusal = "filter propagation cannot be enabled in AutoRoute or Route";
        } else if (self->hasTransformation) {
            refusal = "filter propagation cannot be enabled when transformations are present";
        }
        if (refusal != nullptr) {
            parseFailure(self->element, refusal);
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_ANY_s, "filter propagation cannot be enabled");
            return false;
        }
    }
    return true;
}

// A notice of the optimization check: a warning when the optimization was asked for.
void optimizationNotice(const VOZUVICfgFileTopicRoute *self, const char *text, bool warn)
{
    if (warn) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_PARSE_WARNING_ds, VOZUVI_XML_LINE(self->parent.element), text);
    } else {
        VOZUVICfgLog_local(&VOZUVI_LOG_XML_PARSE_WARNING_ds, VOZUVI_XML_LINE(self->parent.element), text);
    }
}

// Compares each input with each output, since data from any input may go to any output. It runs
// when the route uses the built-in processor; a custom one may convert between types by itself.
bool checkTypes(const VOZUVICfgFileTopicRoute *self)
{
    for (VOZUVICfgFileStreamPort *in = VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&self->parent); in != nullptr;
         in = VOZUVICfgFileAbstractRoute_getNextInputStreamPort(in)) {
        if (in->kind != VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
            continue;
        }
        auto *input = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(in);
        const VOZUVICfgFileTransformation *inT = firstTransformationOf(in->element);
        // A transformation in a port changes what the route sees: for an input its output type
        // counts, for an output its input type. An input of type A with a transformation from A to
        // B is therefore compared as B.
        const char *inName = inT != nullptr ? inT->outputRegisteredTypeName : input->registeredTypeName;
        DDS_TypeCode *inType = inT != nullptr ? inT->outputType : input->type;
        for (VOZUVICfgFileStreamPort *out = VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(&self->parent);
             out != nullptr; out = VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(out)) {
            if (out->kind != VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
                continue;
            }
            auto *output = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(out);
            const VOZUVICfgFileTransformation *outT = firstTransformationOf(out->element);
            const char *outName = outT != nullptr ? outT->inputRegisteredTypeName : output->registeredTypeName;
            DDS_TypeCode *outType = outT != nullptr ? outT->inputType : output->type;
            bool inBuiltin = VOZUVICfgFileRouteStreamPort_isBuiltinType(inName);
            bool outBuiltin = VOZUVICfgFileRouteStreamPort_isBuiltinType(outName);
            const char *format = nullptr;
            // One built-in and one regular type do not fit. Two built-in types must have the same
            // name, as their type codes may be missing. Two regular types are compared by
            // structure, so different names are accepted when the types are equivalent.
            if (inBuiltin != outBuiltin) {
                format = "Mixing built-in and regular types for Topic Route (name='%s') and no custom processor has been "
                         "specified. Input type: '%s'%s; Output type: '%s'%s.";
            } else if (inBuiltin) {
                if (std::strcmp(inName, outName) != 0) {
                    format = "Different built-in types found for Topic Route (name='%s') and no custom processor has been "
                             "specified. Input type: '%s'%s; Output type: '%s'%s.";
                }
            } else if (inType != nullptr && outType != nullptr) {
                DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
                DDS_Boolean equivalent = DDS_TypeCode_equivalent(outType, inType, &ex);
                if (ex != DDS_NO_EXCEPTION_CODE) {
                    VOZUVICfgLog_error(&VOZUVI_LOG_XML_ANY_s, "error while checking type equivalence");
                    return false;
                }
                if (!equivalent) {
                    format = "Non-equivalent types found for Topic Route (name='%s') and no custom processor has been "
                             "specified. Input type: '%s'%s; Output type: '%s'%s.";
                }
            }
            if (format != nullptr) {
                char text[2048];
                std::snprintf(text, sizeof(text), format, self->parent.name != nullptr ? self->parent.name : "",
                              inName != nullptr ? inName : "", inT != nullptr ? " (from transformation)" : "",
                              outName != nullptr ? outName : "", outT != nullptr ? " (from transformation)" : "");
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CONFIGURE_TEMPLATE, text);
                return false;
            }
        }
    }
    return true;
}

// Streams registered under a builtin-topic record's type name carry the records themselves, not
// dynamic data: a transformation could neither read them nor give them.
bool refuseRecordTransformations(const VOZUVICfgFileTopicRoute *self)
{
    const VOZUVICfgFileAbstractRoute &r = self->parent;
    // The transformation of the route and the first usable one of each port are collected, then
    // both sides of each are checked. This has to run after the type names have been filled in by
    // the steps before it in topicRouteSetUp.
    std::vector<const VOZUVICfgFileTransformation *> transformations;
    if (const VOZUVICfgFileTransformation *t = VOZUVICfgFileAbstractRoute_getXmlTransformation(&r)) {
        transformations.push_back(t);
    }
    for (VOZUVICfgFileStreamPort *port = VOZUVICfgFileAbstractRoute_getFirstStreamPort(&r); port != nullptr;
         port = VOZUVICfgFileAbstractRoute_getNextStreamPort(port)) {
        if (const VOZUVICfgFileTransformation *t = firstTransformationOf(port->element)) {
            transformations.push_back(t);
        }
    }
    for (const VOZUVICfgFileTransformation *t : transformations) {
        for (const char *name : {t->inputRegisteredTypeName, t->outputRegisteredTypeName}) {
            if (DDS_BuiltinTopicData_topic_of_record_typeI(name) != nullptr) {
                char text[512];
                std::snprintf(text, sizeof text,
                              "a transformation cannot take or give the built-in topic records of type '%s' (route '%s')",
                              name, r.name != nullptr ? r.name : "");
                parseFailure(r.element, text);
                return false;
            }
        }
    }
    return true;
}

bool configureQueryProxy(VOZUVICfgFileTopicRoute *self)
{
    VOZUVICfgFileAbstractRoute &r = self->parent;
    if (!r.queryProxyEnabled) {
        return true;
    }
    // With a transformation present, an explicit enabled setting is refused.
    if (r.queryProxyEnabledGiven && r.hasTransformation) {
        parseFailure(r.element, "stream query proxy cannot be enabled if transformations are present");
        return false;
    }
    if (r.queryProxyMode == VOZUVI_XML_QUERY_PROXY_MODE_INVALID) {
        parseFailure(r.element, "invalid stream query proxy mode");
        return false;
    }
    for (VOZUVICfgFileStreamPort *out = VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(&r); out != nullptr;
         out = VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(out)) {
        if (!out->ddsPort) {
            continue;
        }
        // From here on the writer QoS differ from their defaults through this function, so they
        // must count as configured even if the XML has no datawriter_qos; otherwise an update
        // would not pass them on.
        out->writerQosNotConfigured = DDS_BOOLEAN_FALSE;
        // The writer answers topic queries; in DISPATCH mode from its own durable cache.
        out->writerQos.topic_query_dispatch.enable = DDS_BOOLEAN_TRUE;
        // The durability in the XML is overwritten in both modes: transient local for DISPATCH, so
        // that the writer keeps samples it can answer from, and volatile for propagation.
        if (r.queryProxyMode == VOZUVI_XML_QUERY_PROXY_MODE_DISPATCH) {
            out->writerQos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
            out->writerQos.durability.direct_communication = DDS_BOOLEAN_TRUE;
        } else {
            out->writerQos.durability.kind = DDS_VOLATILE_DURABILITY_QOS;
        }
    }
    return true;
}

// Completes a topic route once its ports are set up. The order matters: shared checks find
// transformations, the processor is settled before the optimization and type checks ask about it,
// and transformations get their types before those types are checked. Generated routes come
// through here too, from VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration.
bool topicRouteSetUp(VOZUVICfgFileTopicRoute *self, VOZUVICfgFileParser *parser, bool updateOfAutoRoute)
{
    VOZUVICfgFileAbstractRoute &r = self->parent;
    if (!sharedSetUp(&r, parser)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "setup parent");
        return false;
    }
    bool update = isUpdateSnippet(r.element);
    // A default processor is made when the route has none of its own and no processor child.
    // Updates are left without one, since adding it would look like a change of processor.
    if (!update && r.processor == nullptr && child(r.element, "processor") == nullptr && !updateOfAutoRoute) {
        r.processor = VOZUVICfgFileProcessor_newFromParameters(parser, &r, VOZUVI_XML_ROUTING_PROCESSOR_NAME);
        if (r.processor == nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "VOZUVICfgFileProcessor from parameters");
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "default processor configuration");
            return false;
        }
    }
    // An optimization that the settings rule out is an error if the XML asked for it. If it came
    // from the default, it is switched off without failing.
    if (r.simpleRouteOptimization && !VOZUVICfgFileTopicRoute_canSupportSimpleRouteOptimization(self)) {
        if (r.simpleRouteOptimizationGiven) {
            parseFailure(r.element, "simple route optimization cannot be enabled with current route settings");
            return false;
        }
        r.simpleRouteOptimization = DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgFileTransformation *routeTransformation = VOZUVICfgFileAbstractRoute_getXmlTransformation(&r);
    if (routeTransformation != nullptr) {
        if (!VOZUVICfgFileTopicRoute_canSupportTransformation(self)) {
            parseFailure(r.element, "TopicRoute configuration cannot support a Transformation");
            return false;
        }
        // The transformation of the route sits between inputs and outputs, so the first port of
        // each side stands for the whole side; the check above has made sure that the type names
        // on a side are the same. A type that is not known leaves the transformation's type as it
        // is.
        auto *in = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&r));
        auto *out = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(&r));
        if (in != nullptr && in->parent.kind == VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
            if (!replaceString(&routeTransformation->inputRegisteredTypeName, in->registeredTypeName)) {
                VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "Transformation input registered type name");
                return false;
            }
            if (in->type != nullptr) {
                routeTransformation->inputType = in->type;
            }
        }
        if (out != nullptr && out->parent.kind == VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
            if (!replaceString(&routeTransformation->outputRegisteredTypeName, out->registeredTypeName)) {
                VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "Transformation output registered type name");
                return false;
            }
            if (out->type != nullptr) {
                routeTransformation->outputType = out->type;
            }
        }
    }
    // Transformations inside ports are completed after all ports have their names, because one of
    // them may take its missing type from a port on the other side.
    if (!update) {
        for (VOZUVICfgFileStreamPort *port = VOZUVICfgFileAbstractRoute_getFirstStreamPort(&r); port != nullptr;
             port = VOZUVICfgFileAbstractRoute_getNextStreamPort(port)) {
            VOZUVICfgFileTransformation *t = firstTransformationOf(port->element);
            if (t != nullptr && !VOZUVICfgFileTopicRoute_setupTransformation(self, t)) {
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "setup Transformation configuration");
                return false;
            }
        }
    }
    if (!refuseRecordTransformations(self)) {
        return false;
    }
    if (!configureQueryProxy(self)) {
        return false;
    }
    return !usesBuiltinProcessor(&r) || checkTypes(self);
}

}  // namespace

// Forcing skips the first two tests, on transformations and on the processor. The writer QoS are
// tested in either case: batching, a disabled inline key hash or a key serialized with dispose on
// one DDS output is enough to rule the optimization out for the whole route.
DDS_Boolean VOZUVICfgFileTopicRoute_canSupportSimpleRouteOptimization(const VOZUVICfgFileTopicRoute *self)
{
    const VOZUVICfgFileAbstractRoute &r = self->parent;
    if (!r.simpleRouteOptimizationForced) {
        if (r.hasTransformation) {
            optimizationNotice(self, "simple route optimization cannot be enabled when transformations are present", false);
            return DDS_BOOLEAN_FALSE;
        }
        if (!usesBuiltinProcessor(&r)) {
            optimizationNotice(self, "simple route optimization cannot be enabled with custom processors", false);
            return DDS_BOOLEAN_FALSE;
        }
    }
    for (VOZUVICfgFileStreamPort *out = VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(&r); out != nullptr;
         out = VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(out)) {
        if (!out->ddsPort) {
            continue;
        }
        const char *reason = nullptr;
        if (out->writerQos.batch.enable) {
            reason = "output writer is enabling batching";
        } else if (out->writerQos.protocol.disable_inline_keyhash) {
            reason = "output writer is disabling in-line key hash";
        } else if (out->writerQos.protocol.serialize_key_with_dispose) {
            reason = "output writer is enabling serialize key with dispose";
        }
        if (reason != nullptr) {
            optimizationNotice(self, reason, r.simpleRouteOptimizationGiven);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// A route-wide transformation has one input type and one output type, so all inputs must share a
// type name, and all outputs too. Inputs and outputs may differ from each other. The names are
// compared, not the type codes.
DDS_Boolean VOZUVICfgFileTopicRoute_canSupportTransformation(const VOZUVICfgFileTopicRoute *self)
{
    for (int direction = 1; direction <= 2; ++direction) {
        const VOZUVICfgFileRouteStreamPort *first = nullptr;
        for (VOZUVICfgFileStreamPort *p = walkPorts(self->parent.element, nullptr, direction); p != nullptr;
             p = walkPorts(nullptr, p->element, direction)) {
            if (p->kind != VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
                continue;
            }
            auto *port = reinterpret_cast<const VOZUVICfgFileRouteStreamPort *>(p);
            if (first == nullptr) {
                first = port;
            } else if (std::strcmp(first->registeredTypeName, port->registeredTypeName) != 0) {
                char *fqn = QELXMLUTILSObject_getFullyQualifiedName(p->element);
                VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss,
                                   direction == 1 ? "Registered type name is different on input: "
                                                  : "Registered type name is different on output: ",
                                   fqn != nullptr ? fqn : "");
                DDS_String_free(fqn);
                return DDS_BOOLEAN_FALSE;
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Completes the inner side of a transformation inside a port, the side that faces the rest of the
// route. For an input that is its output side, which should fit what the outputs take. A type name
// that was already given is kept, and the search is skipped.
DDS_Boolean VOZUVICfgFileTopicRoute_setupTransformation(VOZUVICfgFileTopicRoute *self,
                                                        VOZUVICfgFileTransformation *transformation)
{
    QELXMLUTILSObject *port = QELXMLUTILSObject_getParent(transformation->element);
    bool ofInput = isInputTag(port);
    // References to the members are bound once, so the code below can be written for both
    // directions.
    char *&needed = ofInput ? transformation->outputRegisteredTypeName : transformation->inputRegisteredTypeName;
    char *&connection = ofInput ? transformation->outputConnectionName : transformation->inputConnectionName;
    DDS_TypeCode *&type = ofInput ? transformation->outputType : transformation->inputType;
    if (needed == nullptr) {
        VOZUVICfgFileStreamPort *other = nullptr;
        for (VOZUVICfgFileStreamPort *p = walkPorts(self->parent.element, nullptr, ofInput ? 2 : 1); p != nullptr;
             p = walkPorts(nullptr, p->element, ofInput ? 2 : 1)) {
            // A port with its own transformation is not a usable source, because its type name
            // describes the far side of that transformation and not what the route passes on. With
            // no other port left, the type cannot be derived and the route is refused.
            if (p->kind == VOZUVI_XML_STREAM_PORT_KIND_ROUTE && firstTransformationOf(p->element) == nullptr) {
                other = p;
                break;
            }
        }
        if (other == nullptr) {
            parseFailure(transformation->element,
                         ofInput ? "output_type_name is not specified and cannot be obtained from other outputs"
                                 : "input_type_name is not specified and cannot be obtained from other inputs");
            return DDS_BOOLEAN_FALSE;
        }
        auto *o = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(other);
        if (!replaceString(&needed, o->registeredTypeName)) {
            VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, ofInput ? "set output type name" : "set input type name");
            return DDS_BOOLEAN_FALSE;
        }
        // Connection and type are taken together from the port found. A port whose type is unknown
        // provides just the type name.
        if (connection == nullptr && o->type != nullptr) {
            if (!replaceString(&connection, other->connectionName)) {
                VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "set output type connection");
                return DDS_BOOLEAN_FALSE;
            }
            type = o->type;
        }
    }
    const char *inputTypeName = transformation->inputRegisteredTypeName;
    const char *outputTypeName = transformation->outputRegisteredTypeName;
    VOZUVICfgLog_local(&VOZUVI_LOG_XML_TRANSF_CONFIGURED_WITH_TYPES_dss, VOZUVI_XML_LINE(transformation->element),
                       inputTypeName != nullptr ? inputTypeName : "", outputTypeName != nullptr ? outputTypeName : "");
    return DDS_BOOLEAN_TRUE;
}

// ---- Route objects ------------------------------------------------------------------------------------------

namespace {

// One constructor for both route types, which differ in size but share the parent part that all
// the work is done on. The order is defaults, then the settings of the update target, then the
// XML, as for ports.
template <typename Route>
void *routeNew(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element, const char *objectName)
{
    Route *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, Route)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, objectName);
        return nullptr;
    }
    VOZUVICfgFileAbstractRoute *r = &self->parent;
    bool ok = routeInitialize(r, parser, element);
    if (!ok) {
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileAbstractRoute");
    }
    const auto *target = ok ? static_cast<const VOZUVICfgFileAbstractRoute *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element))
                            : nullptr;
    if (target != nullptr) {
        routeCopySettings(r, target);
    }
    if (ok && !routeParse(r, element, target != nullptr)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse parent");
        ok = false;
    }
    // Failures are gathered in ok and handled here once, so the release order stays the same for
    // each of them. The element keeps no reference to the object, which is handed out through the
    // return value.
    if (!ok) {
        parseFailure(element);
        routeRelease(r);
        QELOsapiHeap_freeStructure(self);
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, objectName);
        return nullptr;
    }
    return self;
}

}  // namespace

void *VOZUVICfgFileTopicRoute_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element)
{
    return routeNew<VOZUVICfgFileTopicRoute>(parser, element, "VOZUVICfgFileTopicRoute object");
}

DDS_Boolean VOZUVICfgFileTopicRoute_setUp(VOZUVICfgFileParser *parser, void *object)
{
    return topicRouteSetUp(static_cast<VOZUVICfgFileTopicRoute *>(object), parser, false);
}

// Releases what the route itself holds. Ports are objects of their own child elements and are not
// deleted here.
void VOZUVICfgFileTopicRoute_delete(void *object)
{
    auto *self = static_cast<VOZUVICfgFileTopicRoute *>(object);
    if (self != nullptr) {
        routeRelease(&self->parent);
        QELOsapiHeap_freeStructure(self);
    }
}

void *VOZUVICfgFileAutoTopicRoute_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element)
{
    return routeNew<VOZUVICfgFileAutoTopicRoute>(parser, element, "VOZUVICfgFileAutoTopicRoute object");
}

DDS_Boolean VOZUVICfgFileAutoTopicRoute_setUp(VOZUVICfgFileParser *parser, void *object)
{
    auto *self = static_cast<VOZUVICfgFileAutoTopicRoute *>(object);
    if (!sharedSetUp(&self->parent, parser)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "setup parent");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

void VOZUVICfgFileAutoTopicRoute_delete(void *object)
{
    auto *self = static_cast<VOZUVICfgFileAutoTopicRoute *>(object);
    if (self != nullptr) {
        routeRelease(&self->parent);
        QELOsapiHeap_freeStructure(self);
    }
}

// Applies the settings of an update to a route and reports whether one of them differed. Settings
// that are not listed, such as the query proxy and the slot, keep their value in the object. The
// XML element is merged at the end and its children sorted again.
DDS_Boolean VOZUVICfgFileAbstractRoute_update(DDS_Boolean *changed, VOZUVICfgFileAbstractRoute *self,
                                              const VOZUVICfgFileAbstractRoute *update)
{
    if (changed == nullptr || self == nullptr || update == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "route update");
        return DDS_BOOLEAN_FALSE;
    }
    *changed = DDS_BOOLEAN_FALSE;
    // Works for the flags and the duration passed to it because equal values have equal bytes. It
    // is not suited to members that point to data or that contain padding.
    auto apply = [changed](auto &current, const auto &value) {
        if (std::memcmp(&current, &value, sizeof(current)) != 0) {
            current = value;
            *changed = DDS_BOOLEAN_TRUE;
        }
    };
    apply(self->publishWithOriginalInfo, update->publishWithOriginalInfo);
    apply(self->publishWithOriginalTimestamp, update->publishWithOriginalTimestamp);
    apply(self->propagateDispose, update->propagateDispose);
    apply(self->propagateUnregister, update->propagateUnregister);
    // The filter propagation settings are compared and replaced as one group, so that count and
    // delay stay a pair that parseFilterPropagation has accepted. The Given flag goes along but
    // does not count as a change by itself.
    if (self->filterPropagationEnabled != update->filterPropagationEnabled ||
        self->filterPropagationMaxEventCount != update->filterPropagationMaxEventCount ||
        std::memcmp(&self->filterPropagationMaxEventDelay, &update->filterPropagationMaxEventDelay, sizeof(DDS_Duration_t)) != 0) {
        self->filterPropagationEnabled = update->filterPropagationEnabled;
        self->filterPropagationEnabledGiven = update->filterPropagationEnabledGiven;
        self->filterPropagationMaxEventCount = update->filterPropagationMaxEventCount;
        self->filterPropagationMaxEventDelay = update->filterPropagationMaxEventDelay;
        *changed = DDS_BOOLEAN_TRUE;
    }
    apply(self->hasPeriodicAction, update->hasPeriodicAction);
    apply(self->periodicActionPeriod, update->periodicActionPeriod);
    apply(self->enableDataOnInputs, update->enableDataOnInputs);
    apply(self->routeTypes, update->routeTypes);
    if (!QELXMLUTILSUtils_updateObject(self->element, update->element) ||
        !QELXMLUTILSUtils_sortChildren(self->element, VOZUVI_XML_ROUTE_TAGS, VOZUVI_XML_ROUTE_TAG_COUNT)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "update xml object");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Routes generated by auto routes ---------------------------------------------------------------------------

namespace {

// Builds the instance's port from the auto route's port. Names are set through the DOM.
VOZUVICfgFileRouteStreamPort *toRouteStreamPort(VOZUVICfgFileAutoRouteStreamPort *rule, VOZUVICfgFileTopicRoute *route,
                                                const char *streamName, const char *registeredTypeName)
{
    VOZUVICfgFileStreamPort &from = rule->parent;
    const char *tag = QELXMLUTILSObject_getTagName(from.element);
    // The new port gets the rule's tag and name but the names of the matched stream. No other
    // child is written, so the QoS and filter settings come from the rule's object and element
    // below.
    QELXMLUTILSObject *element = QELXMLUTILSObject_addChild(route->parent.element, tag, nullptr);
    const char *name = QELXMLUTILSObject_getName(from.element);
    bool ok = element != nullptr && (name == nullptr || QELXMLUTILSObject_setAttribute(element, "name", name)) &&
              QELXMLUTILSObject_setAttribute(element, from.ddsPort ? "participant" : "connection", from.connectionName) &&
              QELXMLUTILSObject_addChild(element, from.ddsPort ? "topic_name" : "stream_name", streamName) != nullptr &&
              QELXMLUTILSObject_addChild(element, "registered_type_name", registeredTypeName) != nullptr;
    // The element is left in the tree on failure. The caller removes the whole generated route,
    // and this child goes with it.
    if (!ok) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "StreamPort configuration from string");
        return nullptr;
    }
    VOZUVICfgFileRouteStreamPort *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileRouteStreamPort)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileRouteStreamPort");
        return nullptr;
    }
    VOZUVICfgFileStreamPort &port = self->parent;
    // Direction and kind are copied from the rule instead of being worked out from the tags again.
    // What portFinalize releases is initialized right after, before a step that can fail.
    port.element = element;
    port.parser = from.parser;
    port.kind = VOZUVI_XML_STREAM_PORT_KIND_ROUTE;
    port.input = from.input;
    port.output = from.output;
    port.ddsPort = from.ddsPort;
    DDS_DataReaderQos_initialize(&port.readerQos);
    DDS_DataWriterQos_initialize(&port.writerQos);
    DDS_StringSeq_initialize(&port.contentFilterParameters);
    QEL_RoutingServiceProperties_initialize(&port.properties);
    // portCopy refuses lists that differ in this flag, so it has to be equal beforehand.
    port.properties.owns_values = from.properties.owns_values;
    // For a DDS port the internal property is added after the copy, so that it points at the new
    // port and not at the rule's.
    ok = portCopy(&port, &from) && (!port.ddsPort || portAssertDdsProperty(&port)) &&
         replaceString(&self->streamName, streamName) && replaceString(&self->registeredTypeName, registeredTypeName);
    if (ok) {
        // QoS profiles may depend on the matched topic.
        ok = portGetAndConfigureQos(&port, from.element, streamName);
    }
    // The object is attached before the set-up, and on failure detached again before it is freed.
    // If the pointer stayed, removing the element would delete the port a second time.
    QELXMLUTILSObject_setUserData(element, self);
    if (!ok || !routePortSetUp(self, port.parser)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "setup StreamPort");
        QELXMLUTILSObject_setUserData(element, nullptr);
        routePortFinalize(self);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// The instance's processor gets the rule processor's user properties.
bool copyProcessorProperties(VOZUVICfgFileProcessor *dst, const VOZUVICfgFileProcessor *src)
{
    // A processor keeps its user properties in one of two lists: in properties when that list owns
    // its values, otherwise in userValues. Source and destination are judged separately, so the
    // copy also works between processors of different kinds.
    const QEL_RoutingServiceProperties *from = src->properties.owns_values ? &src->properties : &src->userValues;
    QEL_RoutingServiceProperties *to = dst->properties.owns_values ? &dst->properties : &dst->userValues;
    if (QEL_RoutingServiceProperties_copy(to, from) == nullptr) {
        return false;
    }
    if (dst->properties.owns_values) {
        return true;
    }
    // A borrowing list: the processor's own entry, then the copied values.
    QEL_RoutingServiceProperties_finalize(&dst->properties);
    // The first entry carries the address of this processor, so it cannot be copied from src and
    // is made anew. The entries after it point to the strings in userValues, which is why that
    // list is filled first and must not change without this list being rebuilt.
    bool ok = QEL_RoutingServiceProperties_add(&dst->properties, VOZUVI_XML_ROUTING_PROCESSOR_NAME,
                                               reinterpret_cast<const char *>(dst)) != 0;
    for (DDS_Long i = 0; ok && i < dst->userValues.count; ++i) {
        ok = QEL_RoutingServiceProperties_add(&dst->properties, dst->userValues.properties[i].name,
                                              dst->userValues.properties[i].value) != 0;
    }
    return ok;
}

// The stream name as it stands in a generated route's name, which is also its resource name: a
// stream (topic) name may hold "/" ("rt/chatter"), which separates resources in an identifier.
// "/", "%" and control characters become "%" and two upper-case hexadecimal digits, so that
// distinct stream names keep distinct route names; every other name stays as it is.
std::string generatedRouteNamePart(const char *streamName)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char *c = streamName; *c != '\0'; ++c) {
        // The unsigned value matters: where char is signed, bytes from 0x80 up would be negative,
        // pass the test for control characters and give a negative index into HEX. As it is, the
        // bytes of UTF-8 names are copied unchanged.
        const auto b = static_cast<unsigned char>(*c);
        if (*c == '/' || *c == '%' || b < 0x20 || b == 0x7f) {
            // "/" is 0x2F, giving 2 and 15, so "rt/chatter" becomes "rt%2Fchatter". A stream whose
            // real name is "rt%2Fchatter" becomes "rt%252Fchatter", so the two do not collide.
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        } else {
            out += *c;
        }
    }
    return out;
}

// The cast is valid for an auto route, whose ports are all built by autoPortNew. As such a route
// has at most one port per direction, the first is the one.
VOZUVICfgFileAutoRouteStreamPort *firstAutoPort(const VOZUVICfgFileAbstractRoute *rule, int direction)
{
    return reinterpret_cast<VOZUVICfgFileAutoRouteStreamPort *>(walkPorts(rule->element, nullptr, direction));
}

}  // namespace

// Turns a rule and a matched stream into a complete route in the rule's session: element first,
// then object, processor, ports and the normal set-up. It returns null on failure and takes the
// new element out again. Whether the stream matches, or a route for it already exists, is not
// checked here.
VOZUVICfgFileTopicRoute *VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration(VOZUVICfgFileAutoTopicRoute *self,
                                                                                   const char *streamName,
                                                                                   const char *registeredTypeName)
{
    if (self == nullptr || streamName == nullptr || registeredTypeName == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "auto route instance");
        return nullptr;
    }
    VOZUVICfgFileAbstractRoute &rule = self->parent;
    VOZUVICfgFileParser *parser = VOZUVICfgFileParser_fromElement(rule.element);
    QELXMLUTILSObject *session = QELXMLUTILSObject_getParent(rule.element);
    if (parser == nullptr || session == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_GET_FAILURE_s, "parent XML service");
        return nullptr;
    }
    // The instance is built with the DOM: discovered names become attribute values and texts,
    // escaped when the tree is written, and never change its structure.
    QELXMLUTILSObject *element = QELXMLUTILSObject_addChild(session, rule.ddsFlavour ? "topic_route" : "route", nullptr);
    // The name joins rule and stream: rule "All" and stream "rt/chatter" give "All@rt%2Fchatter".
    // The type name is not part of it, so the same stream with two types would get the same name.
    std::string name = std::string(rule.name != nullptr ? rule.name : "") + "@" + generatedRouteNamePart(streamName);
    if (element == nullptr || !QELXMLUTILSObject_setAttribute(element, "name", name.c_str())) {
        VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, "TopicRoute configuration to Session");
        // Until the object is attached, the element is plain XML and is freed directly. After that
        // point removal goes through the parser.
        if (element != nullptr) {
            QELXMLUTILSParser_freeDom(element);
        }
        return nullptr;
    }
    if (!QELXMLUTILSObject_addProcessingInstruction(element, VOZUVI_XML_OBJECT_SAVE_PI, "0")) {
        VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, "save processing instruction");
        QELXMLUTILSParser_freeDom(element);
        return nullptr;
    }
    // The second instruction records which rule the route came from, by the rule's path name
    // without the service.
    if (!QELXMLUTILSObject_addProcessingInstruction(element, QEL_ROUTING_SERVICE_XML_AUTOROUTE_FQN_PI_NAME,
                                                    rule.pathName != nullptr ? rule.pathName : "")) {
        VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, "AutoRoute full name processing instruction");
        QELXMLUTILSParser_freeDom(element);
        return nullptr;
    }
    VOZUVICfgFileTopicRoute *route = nullptr;
    if (!QELOsapiHeap_allocateStructure(&route, struct VOZUVICfgFileTopicRoute)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileTopicRoute");
        QELXMLUTILSParser_freeDom(element);
        return nullptr;
    }
    route->parent.element = element;
    route->parent.name = QELXMLUTILSObject_getName(element);
    route->parent.pathName = pathNameOf(element);
    // Called after the element and names are set, since these are the members it preserves. The
    // processor is still null here, and the rule's is not shared; a separate one is made below.
    routeCopySettings(&route->parent, &rule);
    route->generated = 1;
    route->autoRoute = self;
    // From here the element owns the object: removing the element deletes it and its ports.
    QELXMLUTILSObject_setUserData(element, route);
    // A missing path name is noticed here and not earlier, so that the cleanup at the end can deal
    // with it like the other failures.
    bool ok = route->parent.pathName != nullptr;
    bool ruleIsUpdate = isUpdateSnippet(rule.element);
    const VOZUVICfgFileProcessor *ruleProcessor = routeProcessor(&rule);
    if (ok && ruleProcessor != nullptr) {
        // The instance gets its own processor of the same plugin, because each route releases the
        // one it holds. If the rule has none, topicRouteSetUp may supply the default.
        route->parent.processor = VOZUVICfgFileProcessor_newFromParameters(parser, &route->parent, ruleProcessor->pluginName);
        if (route->parent.processor == nullptr || !copyProcessorProperties(route->parent.processor, ruleProcessor)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "processor configuration");
            ok = false;
        }
    }
    const VOZUVICfgFileAbstractRoute *current = nullptr;
    // An update of an auto route need not contain both ports. One that is missing is taken from
    // the route being updated, so the generated route still gets both directions.
    if (ruleIsUpdate) {
        current = static_cast<const VOZUVICfgFileAbstractRoute *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(rule.element));
    }
    for (int direction = 1; ok && direction <= 2; ++direction) {
        VOZUVICfgFileAutoRouteStreamPort *port = firstAutoPort(&rule, direction);
        if (port == nullptr && current != nullptr) {
            port = firstAutoPort(current, direction);
        }
        if (port != nullptr && toRouteStreamPort(port, route, streamName, registeredTypeName) == nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, direction == 1 ? "input StreamPort to TopicRoute configuration"
                                                                       : "output StreamPort to TopicRoute configuration");
            ok = false;
        }
    }
    // The last argument tells the set-up not to add a default processor when the rule is an
    // update.
    if (ok && !topicRouteSetUp(route, parser, ruleIsUpdate)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "setup TopicRoute");
        ok = false;
    }
    if (!ok) {
        // Removes the element together with the route, its ports and its processor, so nothing is
        // to be freed one by one here. The pointer route must not be used afterwards.
        VOZUVICfgFileParser_removeElement(parser, element);
        return nullptr;
    }
    return route;
}

// ---- Updates of routes and auto routes -------------------------------------------------------------------------

namespace {

// The tag table must be the one for the kind of element: route tags for routes, port tags for
// ports.
bool mergeInto(QELXMLUTILSObject *target, const QELXMLUTILSObject *update, const char *const *tags, DDS_UnsignedLong count)
{
    if (!QELXMLUTILSUtils_updateObject(target, update) || !QELXMLUTILSUtils_sortChildren(target, tags, count)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "update xml object");
        return false;
    }
    return true;
}

// Replaces a filter when the update's differs; a failed copy is logged and the update goes on.
void replaceFilter(DDS_Boolean *changed, char **current, const char *update, const char *what, bool onlyWhenGiven)
{
    // With onlyWhenGiven, a null update leaves the current filter in place. Without it, null is
    // treated like an empty filter and replaces a filter that has text.
    if (onlyWhenGiven && update == nullptr) {
        return;
    }
    const char *a = *current != nullptr ? *current : "";
    const char *b = update != nullptr ? update : "";
    if (std::strcmp(a, b) == 0) {
        return;
    }
    if (!replaceString(current, update)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, what);
        return;
    }
    *changed = DDS_BOOLEAN_TRUE;
}

}  // namespace

// Updates the common part first, which also resets changed and refuses a different direction; the
// filters then add to the flag. Streams that were matched before are not looked at again here.
DDS_Boolean VOZUVICfgFileAutoRouteStreamPort_update(DDS_Boolean *changed, VOZUVICfgFileAutoRouteStreamPort *self,
                                                    const VOZUVICfgFileAutoRouteStreamPort *update)
{
    if (!VOZUVICfgFileStreamPort_update(changed, &self->parent, &update->parent)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parent update");
        return DDS_BOOLEAN_FALSE;
    }
    replaceFilter(changed, &self->allowStreamNameFilter, update->allowStreamNameFilter, "replace allow stream filter", false);
    replaceFilter(changed, &self->allowRegisteredTypeNameFilter, update->allowRegisteredTypeNameFilter,
                  "replace allow registered type filter", false);
    // A deny filter cannot be removed by an update.
    replaceFilter(changed, &self->denyStreamNameFilter, update->denyStreamNameFilter, "replace deny stream filter", true);
    replaceFilter(changed, &self->denyRegisteredTypeNameFilter, update->denyRegisteredTypeNameFilter,
                  "replace deny registered type filter", true);
    return mergeInto(self->parent.element, update->parent.element, VOZUVI_XML_STREAM_PORT_TAGS,
                     VOZUVI_XML_STREAM_PORT_TAG_COUNT)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// Updates the route settings, then the ports by direction, and merges the XML at the end. A
// direction that is missing on one side is skipped. Routes already generated from this rule are
// not touched by this function.
DDS_Boolean VOZUVICfgFileAutoTopicRoute_update(DDS_Boolean *changed, VOZUVICfgFileAutoTopicRoute *self,
                                               const VOZUVICfgFileAutoTopicRoute *update)
{
    if (changed == nullptr || self == nullptr || update == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "auto route update");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVICfgFileAbstractRoute_update(changed, &self->parent, &update->parent)) {
        return DDS_BOOLEAN_FALSE;
    }
    for (int direction = 1; direction <= 2; ++direction) {
        VOZUVICfgFileAutoRouteStreamPort *from = firstAutoPort(&update->parent, direction);
        VOZUVICfgFileAutoRouteStreamPort *to = firstAutoPort(&self->parent, direction);
        if (from == nullptr || to == nullptr) {
            continue;
        }
        // A flag of its own is needed for each port, because the port update starts by clearing
        // the one it is given and would wipe out a change found earlier.
        DDS_Boolean portChanged = DDS_BOOLEAN_FALSE;
        if (!VOZUVICfgFileAutoRouteStreamPort_update(&portChanged, to, from)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE,
                               direction == 1 ? "update input configuration" : "update output configuration");
            return DDS_BOOLEAN_FALSE;
        }
        if (portChanged) {
            *changed = DDS_BOOLEAN_TRUE;
        }
    }
    return mergeInto(self->parent.element, update->parent.element, VOZUVI_XML_ROUTE_TAGS, VOZUVI_XML_ROUTE_TAG_COUNT)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// Changes the user properties of a processor; the plugin name is left as it is. The lists compared
// are the ones that hold the user's values. Comparing the borrowing lists instead would find a
// difference each time, as their first entry holds the address of the processor.
DDS_Boolean VOZUVICfgFileProcessor_update(DDS_Boolean *changed, VOZUVICfgFileProcessor *self,
                                          const VOZUVICfgFileProcessor *update)
{
    if (changed == nullptr || self == nullptr || update == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "processor update");
        return DDS_BOOLEAN_FALSE;
    }
    *changed = DDS_BOOLEAN_FALSE;
    const QEL_RoutingServiceProperties *current = self->properties.owns_values ? &self->properties : &self->userValues;
    const QEL_RoutingServiceProperties *given = update->properties.owns_values ? &update->properties : &update->userValues;
    if (!QEL_RoutingServiceProperties_equals(current, given)) {
        if (!copyProcessorProperties(self, update)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "replace properties");
            return DDS_BOOLEAN_FALSE;
        }
        *changed = DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_TRUE;
}
