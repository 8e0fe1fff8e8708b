// The QoS document of the parser: QoS libraries and types of the loaded configuration, and the
// profiles generated for QoS elements of configuration elements.
#include <cstdio>
#include <cstring>

#include "cfg_file_internals.h"
#include "cfg_log.h"
#include "vozuvi/config/xml_texts.h"

namespace {

bool isTag(const QELXMLUTILSObject *element, const char *tag)
{
    const char *t = QELXMLUTILSObject_getTagName(element);
    return t != nullptr && std::strcmp(t, tag) == 0;
}

bool isQosContent(const QELXMLUTILSObject *element)
{
    return isTag(element, "qos_library") || isTag(element, "types") || isTag(element, "configuration_variables");
}

QELXMLUTILSObject *childWithName(const QELXMLUTILSObject *parent, const char *tag, const char *name)
{
    for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChildWithTag(parent, tag); child != nullptr;
         child = QELXMLUTILSObject_getNextSiblingWithTag(child, tag)) {
        const char *childName = QELXMLUTILSObject_getName(child);
        if (childName != nullptr && std::strcmp(childName, name) == 0) {
            return child;
        }
    }
    return nullptr;
}

// Moves the output of the QoS stylesheet into the QoS document: a library joins the library of
// the same name (a profile replacing one of its name), anything else is appended.
bool mergeQosOutput(VOZUVICfgFileParser *self, QELXMLUTILSObject *output)
{
    QELXMLUTILSObject *target = QELXMLUTILSObject_getRootElement(self->qosDocument);
    QELXMLUTILSObject *source = QELXMLUTILSObject_getRootElement(output);
    if (target == nullptr || source == nullptr) {
        return false;
    }
    for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(source); child != nullptr;
         child = QELXMLUTILSObject_getNextSibling(child)) {
        if (isTag(child, "configuration_variables")) {
            continue;
        }
        const char *name = QELXMLUTILSObject_getName(child);
        QELXMLUTILSObject *library = isTag(child, "qos_library") && name != nullptr
                                         ? childWithName(target, "qos_library", name)
                                         : nullptr;
        if (library == nullptr) {
            if (QELXMLUTILSObject_copyAsChild(target, child) == nullptr) {
                return false;
            }
            continue;
        }
        for (QELXMLUTILSObject *entry = QELXMLUTILSObject_getFirstChild(child); entry != nullptr;
             entry = QELXMLUTILSObject_getNextSibling(entry)) {
            const char *entryName = QELXMLUTILSObject_getName(entry);
            QELXMLUTILSObject *old =
                entryName != nullptr ? childWithName(library, QELXMLUTILSObject_getTagName(entry), entryName) : nullptr;
            if (old != nullptr) {
                QELXMLUTILSParser_freeDom(old);
            }
            if (QELXMLUTILSObject_copyAsChild(library, entry) == nullptr) {
                return false;
            }
        }
    }
    return true;
}

bool transformIntoQosDocument(VOZUVICfgFileParser *self, const QELXMLUTILSObject *input, const char *profileName,
                              const char *topicFilter)
{
    QELXMLUTILSTransformationParameter parameters[] = {
        {VOZUVI_XMLSUPPORT_QOS_LIBRARY_NAME_PARAM, VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME,
         QELXMLUTILS_TRANSFORMATION_PARAMETER_KIND_STRING},
        {VOZUVI_XMLSUPPORT_QOS_PROFILE_NAME_PARAM, profileName, QELXMLUTILS_TRANSFORMATION_PARAMETER_KIND_STRING},
        {VOZUVI_XMLSUPPORT_QOS_TOPIC_FILTER_NAME_PARAM, topicFilter != nullptr ? topicFilter : "",
         QELXMLUTILS_TRANSFORMATION_PARAMETER_KIND_STRING},
    };
    QELXMLUTILSObject *output = QELXMLUTILSTransformer_transformWithParams(self->qosTransformer, input, parameters, 3);
    if (output == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "transform to well-formed DDS QoS document");
        return false;
    }
    bool ok = mergeQosOutput(self, output);
    if (!ok) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse QoS configuration");
    }
    QELXMLUTILSParser_freeDom(output);
    return ok;
}

}  // namespace

DDS_Boolean VOZUVICfgFileParser_initializeQosDocument(VOZUVICfgFileParser *self)
{
    self->qosDocument = QELXMLUTILSParser_parseString("<dds/>", "builtin QoS profiles");
    return self->qosDocument != nullptr;
}

void VOZUVICfgFileParser_finalizeQosDocument(VOZUVICfgFileParser *self)
{
    if (self->qosDocument != nullptr) {
        QELXMLUTILSParser_freeDom(self->qosDocument);
        self->qosDocument = nullptr;
    }
    if (self->internals != nullptr) {
        self->internals->pendingQos.clear();
    }
}

void VOZUVICfgFileParser_resetQosDocument(VOZUVICfgFileParser *self)
{
    VOZUVICfgFileParser_finalizeQosDocument(self);
    if (!VOZUVICfgFileParser_initializeQosDocument(self)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "QoS document");
    }
}

QELXMLUTILSObject *VOZUVICfgFileParser_getQosDocument(const VOZUVICfgFileParser *self)
{
    return self != nullptr ? self->qosDocument : nullptr;
}

void VOZUVICfgFileParser_markNewQosContent(VOZUVICfgFileParser *self, QELXMLUTILSObject *firstNew)
{
    self->internals->pendingQos.clear();
    for (QELXMLUTILSObject *child = firstNew; child != nullptr; child = QELXMLUTILSObject_getNextSibling(child)) {
        if (isQosContent(child)) {
            self->internals->pendingQos.push_back(child);
        }
    }
}

DDS_Boolean VOZUVICfgFileParser_generateDocumentQos(VOZUVICfgFileParser *self)
{
    if (self->qosDocument == nullptr) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_s, "Invalid XML DDS QoS Root (Core Parser)");
        return DDS_BOOLEAN_FALSE;
    }
    // The generated library exists from the first load on, so that profiles can join it.
    bool needLibrary = childWithName(QELXMLUTILSObject_getRootElement(self->qosDocument), "qos_library",
                                     VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME) == nullptr;
    if (self->internals->pendingQos.empty() && !needLibrary) {
        return DDS_BOOLEAN_TRUE;
    }
    QELXMLUTILSObject *input = QELXMLUTILSParser_parseString("<dds/>", "QoS of the configuration");
    bool ok = input != nullptr;
    QELXMLUTILSObject *inputRoot = ok ? QELXMLUTILSObject_getRootElement(input) : nullptr;
    for (QELXMLUTILSObject *element : self->internals->pendingQos) {
        if (!ok || QELXMLUTILSObject_copyAsChild(inputRoot, element) == nullptr) {
            ok = false;
            break;
        }
    }
    self->internals->pendingQos.clear();
    ok = ok && transformIntoQosDocument(self, input, "", nullptr);
    if (input != nullptr) {
        QELXMLUTILSParser_freeDom(input);
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVICfgFileParser_generateNativeExtensionObject(VOZUVICfgFileParser *self, QELXMLUTILSObject *element,
                                                              const char *topicFilter)
{
    if (self == nullptr || element == nullptr || self->qosDocument == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "QoS element");
        return DDS_BOOLEAN_FALSE;
    }
    char profileName[256];
    std::snprintf(profileName, sizeof(profileName), "%p", (void *)element);
    return transformIntoQosDocument(self, element, profileName, topicFilter) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

QELXMLUTILSObject *VOZUVICfgFileParser_lookUpLibraryNativeObject(const QELXMLUTILSObject *element)
{
    VOZUVICfgFileParser *parser = VOZUVICfgFileParser_fromElement(element);
    if (parser == nullptr || parser->qosDocument == nullptr) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_s, "Invalid XML DDS QoS Root (Core Parser)");
        return nullptr;
    }
    QELXMLUTILSObject *library = childWithName(QELXMLUTILSObject_getRootElement(parser->qosDocument), "qos_library",
                                               VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME);
    if (library == nullptr) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_s, "find generated QoS Library for XML object");
        return nullptr;
    }
    char profileName[256];
    std::snprintf(profileName, sizeof(profileName), "%p", (const void *)element);
    for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(library); child != nullptr;
         child = QELXMLUTILSObject_getNextSibling(child)) {
        const char *name = QELXMLUTILSObject_getName(child);
        if (name != nullptr && std::strcmp(name, profileName) == 0) {
            return child;
        }
    }
    VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_ss, "find generated QoS profile for XML object; profile name = ", profileName);
    return nullptr;
}

void VOZUVIXmlUtils_deleteDdsXmlObject(VOZUVICfgFileParser *, QELXMLUTILSObject *object)
{
    if (object != nullptr) {
        QELXMLUTILSParser_freeDom(object);
    }
}
