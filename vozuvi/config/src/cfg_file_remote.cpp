// Remote edits of the configuration tree (create, update snippets, lookup, validation roots) and
// the QoS of configuration elements.
#include "vozuvi/config/cfg_file_remote.h"

#include <cstring>
#include <string>

#include "cfg_log.h"
#include "vesk/core/string_util.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_qos.h"
#include "vozuvi/config/cfg_file_routes.h"

namespace {

// Accepts a null element and then answers false, so callers can pass a parent or a root without
// checking it first.
bool tagIs(const QELXMLUTILSObject *element, const char *tag)
{
    const char *t = element != nullptr ? QELXMLUTILSObject_getTagName(element) : nullptr;
    return t != nullptr && std::strcmp(t, tag) == 0;
}

bool startsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Ties an element tag to the ordered list of child tags that sortChildrenByKind sorts by.
struct TagTable {
    const char *tag;
    const char *const *tags;
    DDS_UnsignedLong count;
};

// Renames the element to its validation root, validates it and gives it its tag back.
bool validateAs(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element, const char *rootName)
{
    // The name is copied because the element is about to be renamed, and the copy is needed to
    // restore the tag and to report a failure.
    std::string tag = QELXMLUTILSObject_getTagName(element);
    if (tag.size() > 256) {
        tag.resize(256);
    }
    if (!QELXMLUTILSObject_setTagName(element, rootName)) {
        VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "validation root tag");
        return false;
    }
    bool ok = QELXMLUTILSValidator_validate(parser->validator, element);
    // Restored before the result is looked at, so an element that fails validation also has its
    // own tag again when the caller logs or removes it.
    QELXMLUTILSObject_setTagName(element, tag.c_str());
    if (!ok) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_VALIDATE_ENTITY_FAILURE_s, tag.c_str());
    }
    return ok;
}

// The returned document belongs to the caller, who must free it with freeDom. Null text, a parse
// error and a document turned down by checkExternalDocument all end in a null result with nothing
// left to free.
QELXMLUTILSObject *parseSnippet(const char *xml)
{
    QELXMLUTILSObject *snippet = xml != nullptr ? QELXMLUTILSParser_parseString(xml, "snippet") : nullptr;
    if (snippet == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse XML snippet string");
        return nullptr;
    }
    if (!VOZUVICfgFileParser_checkExternalDocument(snippet)) {
        QELXMLUTILSParser_freeDom(snippet);
        return nullptr;
    }
    return snippet;
}

}  // namespace

// ---- Kinds and lookup -------------------------------------------------------------------------

VOZUVIXmlEntityKind VOZUVICfgFileParser_getEntityKindFromTag(const char *tag)
{
    // Old and new spellings share a kind: participant and connection both give CONNECTION, and
    // dds_input and input both give INPUT. A null or unlisted tag gives OTHER. The parent is not
    // considered here; findEntity adds that check.
    static const struct {
        const char *tag;
        VOZUVIXmlEntityKind kind;
    } kinds[] = {
        {"routing_service", VOZUVI_XML_ENTITY_KIND_SERVICE},  {"domain_route", VOZUVI_XML_ENTITY_KIND_DOMAIN_ROUTE},
        {"participant", VOZUVI_XML_ENTITY_KIND_CONNECTION},   {"connection", VOZUVI_XML_ENTITY_KIND_CONNECTION},
        {"session", VOZUVI_XML_ENTITY_KIND_SESSION},          {"auto_route", VOZUVI_XML_ENTITY_KIND_AUTO_ROUTE},
        {"auto_topic_route", VOZUVI_XML_ENTITY_KIND_AUTO_ROUTE}, {"route", VOZUVI_XML_ENTITY_KIND_ROUTE},
        {"topic_route", VOZUVI_XML_ENTITY_KIND_ROUTE},        {"input", VOZUVI_XML_ENTITY_KIND_INPUT},
        {"dds_input", VOZUVI_XML_ENTITY_KIND_INPUT},          {"output", VOZUVI_XML_ENTITY_KIND_OUTPUT},
        {"dds_output", VOZUVI_XML_ENTITY_KIND_OUTPUT},
    };
    if (tag != nullptr) {
        for (const auto &k : kinds) {
            if (std::strcmp(k.tag, tag) == 0) {
                return k.kind;
            }
        }
    }
    return VOZUVI_XML_ENTITY_KIND_OTHER;
}

// Returns the element even when its kind is OTHER, so a caller that needs a real entity has to
// check the kind as well as the pointer. When null is returned, *kind is left as it was.
QELXMLUTILSObject *VOZUVICfgFileParser_findEntity(const QELXMLUTILSObject *root, VOZUVIXmlEntityKind *kind,
                                                  const char *name)
{
    if (root == nullptr || name == nullptr) {
        return nullptr;
    }
    // An empty name stands for the root itself; other names are resolved relative to it.
    QELXMLUTILSObject *element =
        name[0] == '\0' ? const_cast<QELXMLUTILSObject *>(root) : QELXMLUTILSObject_lookUp(root, name);
    if (element == nullptr) {
        return nullptr;
    }
    VOZUVIXmlEntityKind k = VOZUVICfgFileParser_getEntityKindFromTag(QELXMLUTILSObject_getTagName(element));
    // An input or output counts as an entity only directly below route or topic_route. The same
    // tag below auto_route or auto_topic_route is reported as OTHER.
    if (k == VOZUVI_XML_ENTITY_KIND_INPUT || k == VOZUVI_XML_ENTITY_KIND_OUTPUT) {
        QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(element);
        if (!tagIs(parent, "topic_route") && !tagIs(parent, "route")) {
            k = VOZUVI_XML_ENTITY_KIND_OTHER;
        }
    }
    if (kind != nullptr) {
        *kind = k;
    }
    return element;
}

const char *VOZUVICfgFileParser_findValidationRootTagForEntity(const QELXMLUTILSObject *element, DDS_Boolean update)
{
    // The two arrays run in parallel: the index found in plain selects the name in plainUpdate, so
    // an entry added to one needs its partner at the same position in the other.
    static const char *const plain[] = {"routing_service", "domain_route", "participant", "connection", "session",
                                        "auto_route",      "auto_topic_route", "route",   "topic_route"};
    static const char *const plainUpdate[] = {"routing_service_update", "domain_route_update", "participant_update",
                                              "connection_update",      "session_update",      "auto_route_update",
                                              "auto_topic_route_update", "route_update",       "topic_route_update"};
    const char *tag = element != nullptr ? QELXMLUTILSObject_getTagName(element) : nullptr;
    if (tag == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < sizeof(plain) / sizeof(plain[0]); ++i) {
        if (std::strcmp(tag, plain[i]) == 0) {
            return update ? plainUpdate[i] : plain[i];
        }
    }
    bool input = std::strcmp(tag, "input") == 0 || std::strcmp(tag, "dds_input") == 0;
    bool output = std::strcmp(tag, "output") == 0 || std::strcmp(tag, "dds_output") == 0;
    // Null tells loadEntity and parseUpdate that the tag is no known entity, and they reject the
    // element for it when validation is enforced.
    if (!input && !output) {
        return nullptr;
    }
    // The tag alone does not settle the root name for inputs and outputs, so the element must
    // already sit below its real parent. This is why loadEntity and parseUpdate copy into the tree
    // before they validate.
    const QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(element);
    const char *parentTag = parent != nullptr ? QELXMLUTILSObject_getTagName(parent) : nullptr;
    if (parentTag == nullptr) {
        parentTag = "";
    }
    // Either side can mark the topic form: a parent whose tag contains topic, or a port whose own
    // tag contains dds.
    bool topic = std::strstr(parentTag, "topic") != nullptr || std::strstr(tag, "dds") != nullptr;
    // index: auto (2) + topic (1)
    static const char *const names[2][4] = {
        {"route_input", "topic_route_input", "auto_route_input", "auto_topic_route_input"},
        {"route_output", "topic_route_output", "auto_route_output", "auto_topic_route_output"}};
    static const char *const updateNames[2][4] = {
        {"route_input_update", "topic_route_input_update", "auto_route_input_update", "auto_topic_route_input_update"},
        {"route_output_update", "topic_route_output_update", "auto_route_output_update",
         "auto_topic_route_output_update"}};
    // Example: dds_input below auto_route gives 2 for the auto prefix plus 1 for dds, index 3, so
    // the name is auto_topic_route_input. A plain output below route gives index 0 and
    // route_output, or route_output_update for an update.
    int index = (startsWith(parentTag, "auto") ? 2 : 0) + (topic ? 1 : 0);
    return update ? updateNames[output ? 1 : 0][index] : names[output ? 1 : 0][index];
}

// ---- Create and update ------------------------------------------------------------------------

QELXMLUTILSObject *VOZUVICfgFileParser_loadEntity(VOZUVICfgFileParser *self, QELXMLUTILSObject *parent, const char *xml)
{
    if (self == nullptr || parent == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "parent");
        return nullptr;
    }
    // xml is not checked above because parseSnippet handles null itself.
    QELXMLUTILSObject *snippet = parseSnippet(xml);
    if (snippet == nullptr) {
        return nullptr;
    }
    // The copy is what lives on in the tree, so the snippet can be freed at once, before the
    // result of the copy is checked.
    QELXMLUTILSObject *child = QELXMLUTILSObject_copyAsChild(parent, snippet);
    QELXMLUTILSParser_freeDom(snippet);
    if (child == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, "parsed entity");
        return nullptr;
    }
    bool ok = true;
    // With validation switched off, a tag without a known root name is not rejected here and goes
    // on to the extensions.
    if (self->property.enforce_xsd_validation) {
        const char *rootName = VOZUVICfgFileParser_findValidationRootTagForEntity(child, DDS_BOOLEAN_FALSE);
        if (rootName == nullptr) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_UNEXPECTED_TAG_ds, VOZUVI_XML_LINE(child), VOZUVI_XML_TAG(child));
            ok = false;
        } else {
            ok = validateAs(self, child, rootName);
        }
    }
    // Runs only for an element that passed validation, since ok is tested first.
    if (ok && !VOZUVICfgFileParser_initializeExtensionsExt(self, child)) {
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "initialize extensions");
        ok = false;
    }
    if (!ok) {
        // The element has been in the tree since the copy, so each failure after that point has to
        // take it out again. The parent then keeps no half-initialized child.
        VOZUVICfgFileParser_removeElement(self, child);
        return nullptr;
    }
    return child;
}

QELXMLUTILSObject *VOZUVICfgFileParser_parseUpdate(VOZUVICfgFileParser *self, QELXMLUTILSObject *target, const char *xml)
{
    // The target needs a parent because the update is added beside it, as a sibling. A root
    // element can therefore not be updated this way.
    if (self == nullptr || target == nullptr || QELXMLUTILSObject_getParent(target) == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "update target");
        return nullptr;
    }
    QELXMLUTILSObject *snippet = parseSnippet(xml);
    if (snippet == nullptr) {
        return nullptr;
    }
    // Two forms are accepted: the snippet may be the changed element itself, or a whole
    // configuration document in which the element is found by the target's fully qualified name.
    QELXMLUTILSObject *update = QELXMLUTILSObject_getRootElement(snippet);
    if (tagIs(update, VOZUVI_XML_ROOT_TAG)) {
        char *fqn = QELXMLUTILSObject_getFullyQualifiedName(target);
        update = fqn != nullptr ? QELXMLUTILSObject_lookUp(update, fqn) : nullptr;
        if (update == nullptr) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_ENTITY_NOT_FOUND_s, fqn != nullptr ? fqn : "");
        }
        // Freed only after the error message above has used it.
        DDS_String_free(fqn);
        if (update == nullptr) {
            QELXMLUTILSParser_freeDom(snippet);
            return nullptr;
        }
    }
    // The tags must be spelled alike, not just be of the same kind: a connection update for a
    // participant target is refused although both have the kind CONNECTION.
    if (!tagIs(update, QELXMLUTILSObject_getTagName(target))) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_dss, VOZUVI_XML_LINE(update), VOZUVI_XML_TAG(update),
                           "target update element has different tag");
        // Freed after logging, because update points into the snippet and the message reads its
        // line and tag.
        QELXMLUTILSParser_freeDom(snippet);
        return nullptr;
    }
    // Placing the copy under the target's parent gives it the same surroundings as the target, so
    // an input or output gets the matching update root name. The target itself is not touched
    // here; mergeUpdate does the merging.
    QELXMLUTILSObject *copy = QELXMLUTILSObject_copyAsChild(QELXMLUTILSObject_getParent(target), update);
    QELXMLUTILSParser_freeDom(snippet);
    if (copy == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, "parsed entity");
        return nullptr;
    }
    bool ok = true;
    if (self->property.enforce_xsd_validation) {
        // The update variant of the root name is asked for, for example session_update instead of
        // session.
        const char *rootName = VOZUVICfgFileParser_findValidationRootTagForEntity(copy, DDS_BOOLEAN_TRUE);
        if (rootName == nullptr) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_dss, VOZUVI_XML_LINE(copy), VOZUVI_XML_TAG(copy),
                               "unknown entity");
            ok = false;
        } else {
            ok = validateAs(self, copy, rootName);
        }
    }
    // The link to the target is kept by the parser, never in the document.
    if (ok && !VOZUVICfgFileParser_setUpdateTarget(self, copy, target)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "set up update target");
        ok = false;
    }
    // The link to the target is set before this step, so it is already in place while the
    // extensions are initialized.
    if (ok && !VOZUVICfgFileParser_initializeExtensionsExt(self, copy)) {
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "initialize extensions");
        ok = false;
    }
    // On success the copy stays in the tree beside the target, and the caller is responsible for
    // it from then on.
    if (!ok) {
        VOZUVICfgFileParser_removeElement(self, copy);
        return nullptr;
    }
    return copy;
}

DDS_Boolean VOZUVICfgFileParser_sortChildrenByKind(QELXMLUTILSObject *element)
{
    // Spellings of the same entity share one list, so participant and connection children are
    // sorted alike. The four route tags share one list, and so do the four input and output tags.
    static const TagTable tables[] = {
        {"routing_service", VOZUVI_XML_SERVICE_TAGS, VOZUVI_XML_SERVICE_TAG_COUNT},
        {"administration", VOZUVI_XML_ADMINISTRATION_TAGS, VOZUVI_XML_ADMINISTRATION_TAG_COUNT},
        {"monitoring", VOZUVI_XML_MONITORING_TAGS, VOZUVI_XML_MONITORING_TAG_COUNT},
        {"domain_route", VOZUVI_XML_DOMAIN_ROUTE_TAGS, VOZUVI_XML_DOMAIN_ROUTE_TAG_COUNT},
        {"participant", VOZUVI_XML_CONNECTION_TAGS, VOZUVI_XML_CONNECTION_TAG_COUNT},
        {"connection", VOZUVI_XML_CONNECTION_TAGS, VOZUVI_XML_CONNECTION_TAG_COUNT},
        {"session", VOZUVI_XML_SESSION_TAGS, VOZUVI_XML_SESSION_TAG_COUNT},
        {"topic_route", VOZUVI_XML_ROUTE_TAGS, VOZUVI_XML_ROUTE_TAG_COUNT},
        {"route", VOZUVI_XML_ROUTE_TAGS, VOZUVI_XML_ROUTE_TAG_COUNT},
        {"auto_topic_route", VOZUVI_XML_ROUTE_TAGS, VOZUVI_XML_ROUTE_TAG_COUNT},
        {"auto_route", VOZUVI_XML_ROUTE_TAGS, VOZUVI_XML_ROUTE_TAG_COUNT},
        {"input", VOZUVI_XML_STREAM_PORT_TAGS, VOZUVI_XML_STREAM_PORT_TAG_COUNT},
        {"dds_input", VOZUVI_XML_STREAM_PORT_TAGS, VOZUVI_XML_STREAM_PORT_TAG_COUNT},
        {"output", VOZUVI_XML_STREAM_PORT_TAGS, VOZUVI_XML_STREAM_PORT_TAG_COUNT},
        {"dds_output", VOZUVI_XML_STREAM_PORT_TAGS, VOZUVI_XML_STREAM_PORT_TAG_COUNT},
    };
    const char *tag = element != nullptr ? QELXMLUTILSObject_getTagName(element) : nullptr;
    if (tag == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    for (const TagTable &table : tables) {
        if (std::strcmp(table.tag, tag) == 0) {
            // A tag without a table is no error: the loop ends without a match, the children keep
            // their order and the function returns true. Only a null element, a missing tag name
            // or a failed sort gives false.
            if (!QELXMLUTILSUtils_sortChildren(element, table.tags, table.count)) {
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "sort children");
                return DDS_BOOLEAN_FALSE;
            }
            break;
        }
    }
    // The administration and monitoring children of a service keep their own order too.
    if (std::strcmp(tag, "routing_service") == 0) {
        // The recursion goes one level deep, because neither administration nor monitoring is
        // itself routing_service. Sessions, routes and other nested entities are not sorted from
        // here.
        for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(element); child != nullptr;
             child = QELXMLUTILSObject_getNextSibling(child)) {
            if ((tagIs(child, "administration") || tagIs(child, "monitoring")) &&
                !VOZUVICfgFileParser_sortChildrenByKind(child)) {
                return DDS_BOOLEAN_FALSE;
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVICfgFileParser_mergeUpdate(QELXMLUTILSObject *target, const QELXMLUTILSObject *update)
{
    // The checks run from left to right, so the merge is attempted only with two non-null elements
    // and the sort only after a successful merge. Sorting comes last because the merge can bring
    // in children that are not yet in the order of the tables.
    if (target == nullptr || update == nullptr || !QELXMLUTILSUtils_updateObject(target, update) ||
        !VOZUVICfgFileParser_sortChildrenByKind(target)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "update xml object");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- QoS ------------------------------------------------------------------------------------------

void VOZUVICfgFileParser_setQosUpdateBase(QELXMLUTILSObject *element, const void *qos)
{
    // Only the pointer is stored, so the QoS must stay alive until getEntityQos has read it. The
    // const is cast away just to fit the user data slot; getEntityQos takes it back as const and
    // uses it only as a copy source.
    if (element != nullptr) {
        QELXMLUTILSObject_setUserData(element, const_cast<void *>(qos));
    }
}

DDS_Boolean VOZUVICfgFileParser_getEntityQos(void *out, QELXMLUTILSObject *element, const char *topicFilter,
                                             VOZUVICfgFileQosGetter getter, VOZUVICfgFileQosCopier copier)
{
    // Found before the element's user data is cleared below. The combined check that follows
    // covers a null parser together with the null arguments.
    VOZUVICfgFileParser *parser = VOZUVICfgFileParser_fromElement(element);
    if (out == nullptr || element == nullptr || parser == nullptr || getter == nullptr || copier == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "QoS element");
        return DDS_BOOLEAN_FALSE;
    }
    // A base set by setQosUpdateBase serves for one call: it is read and cleared here, before
    // anything can fail. The next call for this element starts without a base unless one is set
    // again.
    const void *base = QELXMLUTILSObject_getUserData(element);
    QELXMLUTILSObject_setUserData(element, nullptr);
    const char *tag = QELXMLUTILSObject_getTagName(element);

    bool ok = true;
    QELXMLUTILSObject *small = nullptr;
    DDS_XMLObject *baseProfile = nullptr;
    DDS_XMLObject *profile = nullptr;
    bool baseNameSet = false;
    bool hadBaseName = false;
    std::string previousBaseName;

    if (base != nullptr) {
        // A profile holding the current QoS, from which the element's own profile inherits.
        std::string text = std::string("<") + tag + " name=\"qos_update\"/>";
        // The markup around the tag takes 21 characters, so a tag of up to 234 characters fits the
        // limit of 255. For datareader_qos the text has 35. A longer tag leaves small null and
        // ends in the error below.
        small = text.size() <= 255 ? QELXMLUTILSParser_parseString(text.c_str(), "qos_update") : nullptr;
        QELXMLUTILSObject *smallRoot = small != nullptr ? QELXMLUTILSObject_getRootElement(small) : nullptr;
        if (small != nullptr) {
            // lookUpLibraryNativeObject gets the parser from the element alone, so this separate
            // little document has to carry it.
            QELXMLUTILSObject_setUserData(small, parser);
        }
        if (smallRoot == nullptr || !VOZUVICfgFileParser_generateNativeExtensionObject(parser, smallRoot, topicFilter)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse XML snippet string");
            ok = false;
        } else {
            // The profile generated from the empty element is only a container: its QoS object is
            // then overwritten with the values of base, which gives the element's own profile
            // something to inherit from.
            baseProfile = VOZUVICfgFileParser_lookUpLibraryNativeObject(smallRoot);
            DDS_XMLObject *qosObject =
                baseProfile != nullptr ? DDS_XMLQosProfile_get_qos_object(baseProfile, tag, topicFilter) : nullptr;
            void *baseQos = qosObject != nullptr ? getter(qosObject) : nullptr;
            if (baseQos == nullptr || copier(baseQos, base) != DDS_RETCODE_OK) {
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "update target QoS from XML");
                ok = false;
            } else {
                // A base_name already on the element is saved as a copy, because the attribute is
                // about to be replaced. For this call the element inherits from the current QoS
                // instead of its configured base.
                const char *old = QELXMLUTILSObject_getAttribute(element, "base_name");
                if (old != nullptr) {
                    hadBaseName = true;
                    previousBaseName = old;
                }
                const char *fqn = DDS_XMLObject_get_fully_qualified_name(baseProfile);
                if (fqn == nullptr || !QELXMLUTILSObject_setAttribute(element, "base_name", fqn)) {
                    VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "base name attribute");
                    ok = false;
                } else {
                    // Set only once the attribute has really been changed, so the cleanup does not
                    // touch base_name on the earlier failure paths.
                    baseNameSet = true;
                }
            }
        }
    }
    if (ok) {
        // Comes after base_name has been set, since the profile is generated from the element as
        // it stands now. Settings present in the element override the base; the others keep the
        // current values.
        if (!VOZUVICfgFileParser_generateNativeExtensionObject(parser, element, topicFilter)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse XML snippet string");
            ok = false;
        } else if ((profile = VOZUVICfgFileParser_lookUpLibraryNativeObject(element)) == nullptr) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_ENTITY_NOT_FOUND_s, tag);
            ok = false;
        } else {
            DDS_XMLObject *qosObject = DDS_XMLQosProfile_get_qos_object(profile, tag, topicFilter);
            void *qos = qosObject != nullptr ? getter(qosObject) : nullptr;
            // The values are copied into out before the cleanup, because qos belongs to a profile
            // that is deleted just below.
            if (qos == nullptr || copier(out, qos) != DDS_RETCODE_OK) {
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "QoS from XML");
                ok = false;
            }
        }
    }
    // The deriving profile is deleted before the one it inherits from. Both are temporary, so
    // repeated calls do not fill the generated library, and pointers left null by a failure are
    // ignored.
    VOZUVIXmlUtils_deleteDdsXmlObject(parser->ddsXmlParser, profile);
    VOZUVIXmlUtils_deleteDdsXmlObject(parser->ddsXmlParser, baseProfile);
    if (small != nullptr) {
        QELXMLUTILSParser_freeDom(small);
    }
    // Brings the element back to its earlier state on success and on failure alike: an old
    // base_name gets its value back, and one that was not there before is removed.
    if (baseNameSet) {
        if (hadBaseName) {
            QELXMLUTILSObject_setAttribute(element, "base_name", previousBaseName.c_str());
        } else {
            QELXMLUTILSObject_removeAttribute(element, "base_name");
        }
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

namespace {

// Wraps the typed get and copy functions of one QoS type in the untyped signatures getEntityQos
// expects. As both are bound to the same Q, a reader getter cannot be paired with a writer copier
// by mistake.
template <typename Q, Q *(*Get)(DDS_XMLObject *), DDS_ReturnCode_t (*Copy)(Q *, const Q *)>
struct QosAccess {
    static void *get(DDS_XMLObject *object) { return Get(object); }
    static DDS_ReturnCode_t copy(void *dst, const void *src)
    {
        // The casts are not checked at run time: dst and src must really point to a Q. The typed
        // wrappers at the end see to that for out.
        return Copy(static_cast<Q *>(dst), static_cast<const Q *>(src));
    }
};

using ParticipantAccess =
    QosAccess<DDS_DomainParticipantQos, DDS_XMLParticipantQos_get_dds_qos, DDS_DomainParticipantQos_copy>;
using PublisherAccess = QosAccess<DDS_PublisherQos, DDS_XMLPublisherQos_get_dds_qos, DDS_PublisherQos_copy>;
using SubscriberAccess = QosAccess<DDS_SubscriberQos, DDS_XMLSubscriberQos_get_dds_qos, DDS_SubscriberQos_copy>;
using ReaderAccess = QosAccess<DDS_DataReaderQos, DDS_XMLDataReaderQos_get_dds_qos, DDS_DataReaderQos_copy>;
using WriterAccess = QosAccess<DDS_DataWriterQos, DDS_XMLDataWriterQos_get_dds_qos, DDS_DataWriterQos_copy>;

}  // namespace

// Looks at direct children only. tag2 may be null when there is just one tag to look for, and a
// null element gives null.
QELXMLUTILSObject *VOZUVIXmlUtils_getFirstChildWithTags(const QELXMLUTILSObject *element, const char *tag1,
                                                        const char *tag2)
{
    for (QELXMLUTILSObject *child = element != nullptr ? QELXMLUTILSObject_getFirstChild(element) : nullptr;
         child != nullptr; child = QELXMLUTILSObject_getNextSibling(child)) {
        // Document order decides, not the order of the arguments: if a child with tag2 comes
        // before one with tag1, the tag2 child is returned.
        if (tagIs(child, tag1) || (tag2 != nullptr && tagIs(child, tag2))) {
            return child;
        }
    }
    return nullptr;
}

// Takes the element that contains the QoS, while getDomainParticipantQosOf takes the QoS element
// itself.
DDS_Boolean VOZUVICfgFileParser_getParticipantQos(DDS_DomainParticipantQos *out, QELXMLUTILSObject *element)
{
    QELXMLUTILSObject *qos = VOZUVIXmlUtils_getFirstChildWithTags(element, "domain_participant_qos", "participant_qos");
    // Having no QoS element is a success and leaves out untouched, so the caller should fill it
    // with defaults beforehand. False is left for a QoS that is present but could not be read.
    return qos == nullptr ? DDS_BOOLEAN_TRUE : VOZUVICfgFileParser_getDomainParticipantQosOf(out, qos);
}

DDS_Boolean VOZUVICfgFileParser_getDomainParticipantQosOf(DDS_DomainParticipantQos *out, QELXMLUTILSObject *qosElement)
{
    // Participants, publishers and subscribers have no topic to select by, so the filter is null,
    // which reaches the stylesheet as an empty string.
    return VOZUVICfgFileParser_getEntityQos(out, qosElement, nullptr, ParticipantAccess::get, ParticipantAccess::copy);
}

DDS_Boolean VOZUVICfgFileParser_getPublisherQos(DDS_PublisherQos *out, QELXMLUTILSObject *qosElement)
{
    return VOZUVICfgFileParser_getEntityQos(out, qosElement, nullptr, PublisherAccess::get, PublisherAccess::copy);
}

DDS_Boolean VOZUVICfgFileParser_getSubscriberQos(DDS_SubscriberQos *out, QELXMLUTILSObject *qosElement)
{
    return VOZUVICfgFileParser_getEntityQos(out, qosElement, nullptr, SubscriberAccess::get, SubscriberAccess::copy);
}

// The topic filter is used twice on the way: as a stylesheet parameter when the profile is
// generated, and again when the QoS object is picked from that profile. Both have to get the same
// value.
DDS_Boolean VOZUVICfgFileParser_getDataReaderQos(DDS_DataReaderQos *out, QELXMLUTILSObject *qosElement,
                                                 const char *topicFilter)
{
    return VOZUVICfgFileParser_getEntityQos(out, qosElement, topicFilter, ReaderAccess::get, ReaderAccess::copy);
}

// As with the other typed getters, a base set on qosElement by setQosUpdateBase must be of the
// same QoS type as out, because it passes through a void pointer.
DDS_Boolean VOZUVICfgFileParser_getDataWriterQos(DDS_DataWriterQos *out, QELXMLUTILSObject *qosElement,
                                                 const char *topicFilter)
{
    return VOZUVICfgFileParser_getEntityQos(out, qosElement, topicFilter, WriterAccess::get, WriterAccess::copy);
}
