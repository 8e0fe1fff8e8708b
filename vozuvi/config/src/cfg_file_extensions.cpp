// The built-in tag extensions of the routing configuration, and the helpers on configuration
// elements that every configuration object shares.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfg_log.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_routes.h"

// ---- The built-in table ---------------------------------------------------------------------
//
// One row per tag, in registration order: the configuration object of each tag.

const VOZUVIXmlObjectExtensionDescription VOZUVI_XML_BUILTIN_EXTENSIONS[VOZUVI_XML_BUILTIN_EXTENSION_COUNT] = {
    {"adapter_library", VOZUVICfgFilePluginLibrary_new, nullptr, VOZUVICfgFilePluginLibrary_delete},
    {"transformation_library", VOZUVICfgFilePluginLibrary_new, nullptr, VOZUVICfgFilePluginLibrary_delete},
    {"plugin_library", VOZUVICfgFilePluginLibrary_new, nullptr, VOZUVICfgFilePluginLibrary_delete},
    {"adapter_plugin", VOZUVICfgFilePlugin_new, nullptr, VOZUVICfgFilePlugin_delete},
    {"java_adapter_plugin", VOZUVICfgFilePlugin_new, nullptr, VOZUVICfgFilePlugin_delete},
    {"transformation_plugin", VOZUVICfgFilePlugin_new, nullptr, VOZUVICfgFilePlugin_delete},
    {"processor_plugin", VOZUVICfgFilePlugin_new, nullptr, VOZUVICfgFilePlugin_delete},
    {"routing_service", VOZUVICfgFileService_new, VOZUVICfgFileService_setUp, VOZUVICfgFileService_delete},
    {"domain_route", VOZUVICfgFileDomainRoute_new, VOZUVICfgFileDomainRoute_setUp, VOZUVICfgFileDomainRoute_delete},
    {"connection", VOZUVICfgFileConnection_new, VOZUVICfgFileConnection_setUp, VOZUVICfgFileConnection_delete},
    {"participant", VOZUVICfgFileParticipant_new, VOZUVICfgFileParticipant_setUp, VOZUVICfgFileParticipant_delete},
    {"session", VOZUVICfgFileSession_new, VOZUVICfgFileSession_setUp, VOZUVICfgFileSession_delete},
    {"route", VOZUVICfgFileTopicRoute_new, VOZUVICfgFileTopicRoute_setUp, VOZUVICfgFileTopicRoute_delete},
    {"topic_route", VOZUVICfgFileTopicRoute_new, VOZUVICfgFileTopicRoute_setUp, VOZUVICfgFileTopicRoute_delete},
    {"auto_route", VOZUVICfgFileAutoTopicRoute_new, VOZUVICfgFileAutoTopicRoute_setUp, VOZUVICfgFileAutoTopicRoute_delete},
    {"auto_topic_route", VOZUVICfgFileAutoTopicRoute_new, VOZUVICfgFileAutoTopicRoute_setUp, VOZUVICfgFileAutoTopicRoute_delete},
    {"input", VOZUVICfgFileStreamPortFactory_new, VOZUVICfgFileStreamPortFactory_setUp, VOZUVICfgFileStreamPortFactory_delete},
    {"dds_input", VOZUVICfgFileStreamPortFactory_new, VOZUVICfgFileStreamPortFactory_setUp, VOZUVICfgFileStreamPortFactory_delete},
    {"output", VOZUVICfgFileStreamPortFactory_new, VOZUVICfgFileStreamPortFactory_setUp, VOZUVICfgFileStreamPortFactory_delete},
    {"dds_output", VOZUVICfgFileStreamPortFactory_new, VOZUVICfgFileStreamPortFactory_setUp, VOZUVICfgFileStreamPortFactory_delete},
    {"transformation", VOZUVICfgFileTransformation_new, VOZUVICfgFileTransformation_setUp, VOZUVICfgFileTransformation_delete},
    {"processor", VOZUVICfgFileProcessor_new, VOZUVICfgFileProcessor_setUp, VOZUVICfgFileProcessor_delete},
};

// Ties an element to its name. The element is borrowed from the document tree, so the object has
// to be deleted before the tree is freed. A null result, on a failed allocation, makes the object
// builder stop the build.
void *VOZUVICfgFileElementObject_new(VOZUVICfgFileParser *, QELXMLUTILSObject *element)
{
    VOZUVICfgFileElementObject *object = nullptr;
    if (!QELOsapiHeap_allocateStructure(&object, struct VOZUVICfgFileElementObject)) {
        return nullptr;
    }
    object->element = element;
    object->name = QELXMLUTILSObject_getName(element);
    return object;
}

// Releases the structure alone; the element stays with its document tree, which frees it later.
void VOZUVICfgFileElementObject_delete(void *object)
{
    QELOsapiHeap_freeStructure(object);
}

// ---- Registration ---------------------------------------------------------------------------

VOZUVIXmlObjectExtension *VOZUVICfgFileParser_findExtension(const VOZUVICfgFileParser *self, const char *tag)
{
    if (self == nullptr || tag == nullptr) {
        return nullptr;
    }
    // Linear walk with an exact, case-sensitive match. Tags are unique in the list because
    // registration refuses duplicates, so the first hit is the only one.
    for (VOZUVIXmlObjectExtension *e = self->extensionHead; e != nullptr; e = e->next) {
        if (std::strcmp(e->tag, tag) == 0) {
            return e;
        }
    }
    return nullptr;
}

// Adds a tag to the parser's list, after which the visitor names its elements and the builder
// makes objects for them. The set-up function may be null, as it is for the plugin and library
// rows of the built-in table. The other two functions may not, since the builder and the finalizer
// call them without a check.
DDS_Boolean VOZUVICfgFileParser_registerExtension(VOZUVICfgFileParser *self, const char *tag,
                                                  VOZUVIXmlObjectExtension_NewFunction newFunction,
                                                  VOZUVIXmlObjectExtension_SetUpFunction setUpFunction,
                                                  VOZUVIXmlObjectExtension_DeleteFunction deleteFunction)
{
    if (self == nullptr || tag == nullptr || newFunction == nullptr || deleteFunction == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "extension");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIXmlObjectExtension *extension = nullptr;
    // Three failures meet in the null test below: a tag already taken, a failed allocation and a
    // failed copy of the tag. The first one therefore logs two errors, the duplicate and the
    // failed registration.
    if (VOZUVICfgFileParser_findExtension(self, tag) != nullptr) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "an extension already exists with name=", tag);
    } else if (QELOsapiHeap_allocateStructure(&extension, struct VOZUVIXmlObjectExtension)) {
        // The list keeps its own copy of the tag, so the caller's string may go away; the parser's
        // finalizer frees the copy before the node.
        extension->tag = DDS_String_dup(tag);
        if (extension->tag == nullptr) {
            QELOsapiHeap_freeStructure(extension);
            extension = nullptr;
        }
    }
    if (extension == nullptr) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "register extension with name=", tag);
        return DDS_BOOLEAN_FALSE;
    }
    extension->newFunction = newFunction;
    extension->setUpFunction = setUpFunction;
    extension->deleteFunction = deleteFunction;
    // Appending at the tail keeps registration order. With an empty list the tail is null, so the
    // new node becomes the head as well.
    extension->previous = self->extensionTail;
    if (self->extensionTail != nullptr) {
        self->extensionTail->next = extension;
    } else {
        self->extensionHead = extension;
    }
    self->extensionTail = extension;
    ++self->extensionCount;
    return DDS_BOOLEAN_TRUE;
}

// Stops at the first row that fails. Rows registered before it stay in the list and are released
// by the parser's finalizer. A second call on the same parser fails on the first row, whose tag is
// then taken.
DDS_Boolean VOZUVICfgFileParser_registerBuiltinExtensions(VOZUVICfgFileParser *self)
{
    for (const VOZUVIXmlObjectExtensionDescription &row : VOZUVI_XML_BUILTIN_EXTENSIONS) {
        if (!VOZUVICfgFileParser_registerExtension(self, row.tag, row.newFunction, row.setUpFunction,
                                                   row.deleteFunction)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Helpers on configuration elements -----------------------------------------------------

DDS_Boolean VOZUVIXmlUtils_setAutoName(QELXMLUTILSObject *element)
{
    // A name given in the document is kept as it is. This also makes a repeated visit harmless,
    // because the name set on the first pass is found here on the next.
    if (QELXMLUTILSObject_getAttribute(element, "name") != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    const char *tag = QELXMLUTILSObject_getTagName(element);
    // The position is one-based and counts earlier siblings of the same tag, named or not: for a
    // route that follows a route and a session it is 2.
    int position = 1;
    for (QELXMLUTILSObject *sibling = QELXMLUTILSObject_getPreviousSibling(element); sibling != nullptr;
         sibling = QELXMLUTILSObject_getPreviousSibling(sibling)) {
        if (std::strcmp(QELXMLUTILSObject_getTagName(sibling), tag) == 0) {
            ++position;
        }
    }
    std::string name;
    bool upper = true;
    // Turns the tag into capitalised words without underscores: the third topic_route under its
    // parent is named TopicRoute3.
    for (const char *c = tag; *c != '\0'; ++c) {
        if (*c == '_') {
            upper = true;
            continue;
        }
        name += upper ? (char)std::toupper((unsigned char)*c) : *c;
        upper = false;
    }
    char buffer[256];
    if (QELOsapiUtility_snprintf(buffer, sizeof(buffer), "%s%d", name.c_str(), position) < 0 ||
        !QELXMLUTILSObject_setAttribute(element, "name", buffer)) {
        VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "automatic name");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIXmlObject_getEnabledAttribute(const QELXMLUTILSObject *element, DDS_Boolean *flag)
{
    const char *value = QELXMLUTILSObject_getAttribute(element, "enabled");
    // Without the attribute the flag is left untouched, so the caller has to store its default
    // there beforehand.
    if (value == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!REDAString_strToBoolean(value, flag)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_UNEXPECTED_ATTRIBUTE_VALUE_dss, VOZUVI_XML_LINE(element), value, "enabled");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIXmlObject_checkReferencedObject(const QELXMLUTILSObject *element, const char *reference,
                                                  const char *expectedTag)
{
    if (reference == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    const QELXMLUTILSObject *found = QELXMLUTILSObject_lookUp(QELXMLUTILSObject_getRootElement(element), reference);
    // A reference that resolves to nothing passes, like a null one: this check only objects to an
    // element found under the wrong tag.
    if (found == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    const char *tag = QELXMLUTILSObject_getTagName(found);
    // The Java variant of a plugin is accepted as the plain one: java_adapter_plugin minus its
    // first 5 characters equals adapter_plugin. The expected tag is compared as given, so pass it
    // without the prefix.
    if (std::strncmp(tag, "java_", 5) == 0) {
        tag += 5;
    }
    if (std::strcmp(tag, expectedTag) != 0) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_ENTITY_WITH_TAG_NOT_PRESENT_ss, reference, expectedTag);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

void *VOZUVIXmlObject_getUpdateTargetExtensionObject(const QELXMLUTILSObject *element)
{
    VOZUVICfgFileParser *parser = VOZUVICfgFileParser_fromElement(element);
    if (parser == nullptr) {
        return nullptr;
    }
    // Null covers three cases: no parser for the element, an element that updates nothing, and a
    // target whose object has not been built yet.
    QELXMLUTILSObject *target = VOZUVICfgFileParser_getUpdateTarget(parser, element);
    return target != nullptr ? QELXMLUTILSObject_getUserData(target) : nullptr;
}
