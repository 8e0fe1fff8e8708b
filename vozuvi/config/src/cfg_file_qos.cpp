// The QoS tree of the parser: built-in profiles, the QoS libraries and types of the loaded
// configuration, and the profiles generated for QoS elements of configuration elements.
#include <cstdio>
#include <cstring>
#include <new>

#include "cfg_file_internals.h"
#include "cfg_log.h"
#include "vesk/core/heap.h"
#include "vesk/dlog/dlog.h"
#include "vozuvi/config/xml_texts.h"

namespace {

// Compares the whole tag name, case included. An element whose tag name is null matches nothing,
// so strcmp is not handed a null pointer from the element.
bool isTag(const QELXMLUTILSObject *element, const char *tag)
{
    const char *t = QELXMLUTILSObject_getTagName(element);
    return t != nullptr && std::strcmp(t, tag) == 0;
}

// Picks the children that markNewQosContent queues for the QoS tree; children with other tags are
// passed over there.
bool isQosContent(const QELXMLUTILSObject *element)
{
    return isTag(element, "qos_library") || isTag(element, "types") || isTag(element, "configuration_variables");
}

// Null means either that no QoS tree is loaded or that nothing has been generated into it yet.
// generateDocumentQos takes the second case as a reason to run the transformation even without new
// content.
DDS_XMLObject *generatedLibrary(const VOZUVICfgFileParser *self)
{
    return self->qosDocument != nullptr ? DDS_XMLObject_get_child(self->qosDocument, VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME)
                                        : nullptr;
}

// Transforms `input` with the QoS stylesheet and parses the result into the QoS tree.
bool transformIntoQosTree(VOZUVICfgFileParser *self, const QELXMLUTILSObject *input, const char *profileName,
                          const char *topicFilter)
{
    // profileName is empty for the document-wide run and the element's address for a single QoS
    // element. A null filter is sent as an empty string, so the stylesheet receives all three
    // parameters either way. The count passed with the array has to change with its size.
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
    // Nothing of a source that fails stays in the tree.
    bool ok = DDS_XMLParser_parse_dom(self->ddsXmlParser, self->qosDocument, output, self) != nullptr;
    if (!ok) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse QoS configuration");
    }
    // The transformed document is only an intermediate, released here whether or not the parse
    // succeeded.
    QELXMLUTILSParser_freeDom(output);
    return ok;
}

}  // namespace

// The unnamed second parameter is ignored: reports are logged under the name distributed_logger,
// with an empty text in place of a null message.
void VOZUVICfgFileParser_parserLogError(const char *message, const char *, DDS_Long line)
{
    VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_dss, (int)line, "distributed_logger", message != nullptr ? message : "");
}

// Has to run before registerDistLoggerExtension and initializeQosDocument, which work on the
// parser stored here. *failure is written only when the call fails.
DDS_Boolean VOZUVICfgFileParser_createDdsXmlParser(VOZUVICfgFileParser *self, const char **failure)
{
    self->ddsXmlParser = DDS_XMLParser_new();
    if (self->ddsXmlParser == nullptr) {
        *failure = "DDS_XMLParser";
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVICfgFileParser_registerDistLoggerExtension(VOZUVICfgFileParser *self, const char **failure)
{
    // The distributed logger's own class reads the element's settings; bad values come back
    // through the parser's error logger.
    self->distLoggerExtension = QEL_DL_XMLConfig_newExtensionClass(VOZUVICfgFileParser_parserLogError);
    if (self->distLoggerExtension == nullptr) {
        *failure = "XML class extension <distributed_logger>";
        return DDS_BOOLEAN_FALSE;
    }
    // A class that could not be registered is deleted on the spot, and the pointer is cleared so
    // that deleteDdsXmlParser does not delete it a second time.
    if (!DDS_XMLParser_register_extension_class(self->ddsXmlParser, self->distLoggerExtension)) {
        QEL_DL_XMLConfig_deleteExtensionClass(self->distLoggerExtension);
        self->distLoggerExtension = nullptr;
        *failure = "register XML extension class\n";
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The order matters: freeing the tree and unregistering the extension class both need a live
// parser, so the parser goes last. The pointers are cleared on the way, so a second call finds
// nothing left to release.
void VOZUVICfgFileParser_deleteDdsXmlParser(VOZUVICfgFileParser *self)
{
    VOZUVICfgFileParser_finalizeQosDocument(self);
    if (self->distLoggerExtension != nullptr) {
        if (self->ddsXmlParser == nullptr ||
            DDS_XMLParser_unregister_extension_class(self->ddsXmlParser, self->distLoggerExtension)) {
            QEL_DL_XMLConfig_deleteExtensionClass(self->distLoggerExtension);
        }
        self->distLoggerExtension = nullptr;
    }
    if (self->ddsXmlParser != nullptr) {
        DDS_XMLParser_delete(self->ddsXmlParser);
        self->ddsXmlParser = nullptr;
    }
}

DDS_Boolean VOZUVICfgFileParser_initializeQosDocument(VOZUVICfgFileParser *self)
{
    if (self->ddsXmlParser == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Overwrites qosDocument without freeing it, so an earlier tree has to be finalized first, as
    // resetQosDocument does.
    self->qosDocument = DDS_XMLParser_load_builtin_profiles(self->ddsXmlParser, nullptr);
    return self->qosDocument != nullptr;
}

void VOZUVICfgFileParser_finalizeQosDocument(VOZUVICfgFileParser *self)
{
    if (self->qosDocument != nullptr && self->ddsXmlParser != nullptr) {
        DDS_XMLParser_free_dom(self->ddsXmlParser, self->qosDocument);
    }
    self->qosDocument = nullptr;
    // The queue goes with the tree it was meant for. The check allows this to run during teardown
    // when the internals do not exist.
    if (self->internals != nullptr) {
        self->internals->pendingQos.clear();
    }
}

// Drops the generated library along with everything else in the tree and starts again from the
// built-in profiles. If loading them fails, qosDocument stays null, and later generation and
// lookups report that and give up.
void VOZUVICfgFileParser_resetQosDocument(VOZUVICfgFileParser *self)
{
    VOZUVICfgFileParser_finalizeQosDocument(self);
    if (!VOZUVICfgFileParser_initializeQosDocument(self)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "load builtin Qos Profiles");
    }
}

DDS_XMLObject *VOZUVICfgFileParser_getQosDocument(const VOZUVICfgFileParser *self)
{
    return self != nullptr ? self->qosDocument : nullptr;
}

// Starts a new queue with firstNew and the siblings after it; siblings before it and nested
// elements are not looked at. The queue holds plain pointers, so the elements must stay alive
// until generateDocumentQos has copied them. A null firstNew just empties the queue.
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
    if (self->internals->pendingQos.empty() && generatedLibrary(self) != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // The queued elements are copied under one fresh root so that they go through the stylesheet
    // together. With an empty queue the bare root is transformed alone, which is how the first
    // load gets its generated library.
    QELXMLUTILSObject *input = QELXMLUTILSParser_parseString("<dds/>", "QoS of the configuration");
    bool ok = input != nullptr;
    QELXMLUTILSObject *inputRoot = ok ? QELXMLUTILSObject_getRootElement(input) : nullptr;
    for (QELXMLUTILSObject *element : self->internals->pendingQos) {
        if (!ok || QELXMLUTILSObject_copyAsChild(inputRoot, element) == nullptr) {
            ok = false;
            break;
        }
    }
    // Cleared before the result is known, so a batch that fails is not tried again on the next
    // call.
    self->internals->pendingQos.clear();
    ok = ok && transformIntoQosTree(self, input, "", nullptr);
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
    // The element's address serves as its profile name. lookUpLibraryNativeObject formats the same
    // pointer the same way, so the profile is found only through the very same element, not
    // through a copy of it.
    std::snprintf(profileName, sizeof(profileName), "%p", (void *)element);
    // A profile generated again replaces the earlier one.
    DDS_XMLObject *library = generatedLibrary(self);
    DDS_XMLObject *old = library != nullptr ? DDS_XMLObject_get_child(library, profileName) : nullptr;
    if (old != nullptr) {
        DDS_XMLParser_delete_object(self->ddsXmlParser, old);
    }
    return transformIntoQosTree(self, element, profileName, topicFilter) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Only searches: generateNativeExtensionObject must have run for this element before. The parser
// is found from the element itself, so the element has to belong to a document that leads back to
// its parser.
DDS_XMLObject *VOZUVICfgFileParser_lookUpLibraryNativeObject(const QELXMLUTILSObject *element)
{
    VOZUVICfgFileParser *parser = VOZUVICfgFileParser_fromElement(element);
    if (parser == nullptr || parser->qosDocument == nullptr) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_s, "Invalid XML DDS QoS Root (Core Parser)");
        return nullptr;
    }
    DDS_XMLObject *library = generatedLibrary(parser);
    if (library == nullptr) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_s, "find generated QoS Library for XML object");
        return nullptr;
    }
    char profileName[256];
    std::snprintf(profileName, sizeof(profileName), "%p", (const void *)element);
    DDS_XMLObject *profile = DDS_XMLObject_get_child(library, profileName);
    if (profile == nullptr) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_ss, "find generated QoS profile for XML object; profile name = ", profileName);
    }
    return profile;
}

// Does nothing when either pointer is null, which lets getEntityQos clean up without tracking how
// far it got.
void VOZUVIXmlUtils_deleteDdsXmlObject(DDS_XMLParser *ddsXmlParser, DDS_XMLObject *object)
{
    if (ddsXmlParser != nullptr && object != nullptr) {
        DDS_XMLParser_delete_object(ddsXmlParser, object);
    }
}
