/* The routing service's configuration parser.
 *
 * One parser per routing service instance turns the service's XML sources (the middleware's QoS
 * profile files, the default and user routing files, the caller's files or strings) into one
 * merged document tree with a "dds" root, validated against the compiled-in schema, and builds
 * configuration objects for the elements of the registered tags. Each object is the user data of
 * its element (the root element's user data is the parser), so the element tree is also the tree
 * of configuration objects.
 *
 * Tag extensions: each registered tag has a new function (element -> object), an optional setUp
 * (run after every descendant has its object) and a delete function. The built-in table
 * (VOZUVI_XML_BUILTIN_EXTENSIONS, cfg_file_extensions.cpp) lists the 22 tags of the routing
 * configuration; the configuration objects of each tag replace its row there.
 *
 * Update targets: a remote-update snippet is linked to the element it updates through a table
 * kept by the parser (VOZUVICfgFileParser_setUpdateTarget), never through the document, and
 * documents from outside may not carry the parser's reserved attribute and processing
 * instructions (VOZUVICfgFileParser_checkExternalDocument). */
#ifndef VOZUVI_CONFIG_CFG_FILE_PARSER_H
#define VOZUVI_CONFIG_CFG_FILE_PARSER_H

#include "basrel/records.h"
#include "vesk/core/basic_types.h"
#include "vesk/core/thread.h"
#include "vesk/xml/qos_profile.h"
#include "vesk/xml/xmlutils.h"
#include "vozuvi/config/xml_values.h"

VESK_EXTERN_C_BEGIN

/* Service kind of the routing service itself (the recording family and the collector embed the
 * engine with other kinds and do not read the routing files). */
#define VOZUVI_SERVICE_KIND_ROUTING_SERVICE 3

/* Names the parser reserves: never accepted in a document that comes from outside. */
#define VOZUVI_XML_OBJECT_UPDATE_ATTRIBUTE "qel_xml_object_update"
#define VOZUVI_XML_OBJECT_SAVE_PI "qel-object-save"
#define QEL_ROUTING_SERVICE_XML_AUTOROUTE_FQN_PI_NAME "qel-vozuvi-ar-fqn"

#define VOZUVI_XML_ROOT_TAG "dds"
#define VOZUVI_XML_ROUTING_SERVICE_TAG "routing_service"
#define VOZUVI_XML_DEFAULT_ROUTING_FILE "QEL_ROUTING_SERVICE.xml"
#define VOZUVI_XML_USER_ROUTING_FILE "USER_ROUTING_SERVICE.xml"
#define VOZUVI_XML_USER_QOS_PROFILES_FILE "USER_QOS_PROFILES.xml"
#define VOZUVI_XML_PREPROCESS_XSLT_PROPERTY "preprocess.xslt.path"
#define VOZUVI_XML_PREPROCESS_XSLT_PROPERTY_PREFIX "qel.routing_service."
#define VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME "#qel.routing_service.qos_library"

typedef struct VOZUVICfgFileParser VOZUVICfgFileParser;

/* ---- Tag extensions ----------------------------------------------------------------------- */
typedef void *(*VOZUVIXmlObjectExtension_NewFunction)(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
typedef DDS_Boolean (*VOZUVIXmlObjectExtension_SetUpFunction)(VOZUVICfgFileParser *parser, void *object);
typedef void (*VOZUVIXmlObjectExtension_DeleteFunction)(void *object);

typedef struct VOZUVIXmlObjectExtension {
    struct VOZUVIXmlObjectExtension *next;
    struct VOZUVIXmlObjectExtension *previous;
    char *tag; /* owned copy */
    VOZUVIXmlObjectExtension_NewFunction newFunction;
    VOZUVIXmlObjectExtension_SetUpFunction setUpFunction; /* may be null */
    VOZUVIXmlObjectExtension_DeleteFunction deleteFunction;
} VOZUVIXmlObjectExtension;

/* One row of the built-in table. */
typedef struct VOZUVIXmlObjectExtensionDescription {
    const char *tag;
    VOZUVIXmlObjectExtension_NewFunction newFunction;
    VOZUVIXmlObjectExtension_SetUpFunction setUpFunction;
    VOZUVIXmlObjectExtension_DeleteFunction deleteFunction;
} VOZUVIXmlObjectExtensionDescription;

#define VOZUVI_XML_BUILTIN_EXTENSION_COUNT 22
extern const VOZUVIXmlObjectExtensionDescription VOZUVI_XML_BUILTIN_EXTENSIONS[VOZUVI_XML_BUILTIN_EXTENSION_COUNT];

/* The object that a tag without its own configuration object gets: the element and its name. */
typedef struct VOZUVICfgFileElementObject {
    QELXMLUTILSObject *element;
    const char *name;
} VOZUVICfgFileElementObject;
void *VOZUVICfgFileElementObject_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
void VOZUVICfgFileElementObject_delete(void *object);

/* ---- The parser -------------------------------------------------------------------------- */

/* A transport plug-in registered by the caller: participants whose QoS loads a transport of that
 * name (or alias) get the create function's address. */
typedef struct VOZUVICfgFileRegisteredTransport {
    const char *name;
    void *createFunction;
} VOZUVICfgFileRegisteredTransport;

/* What the parser reads of the service's start-up property. */
typedef struct VOZUVICfgFileParserProperty {
    /* validate loaded and edited XML against the compiled-in schema */
    DDS_Boolean enforce_xsd_validation;
    /* load neither the standard QoS files nor the default and user routing files */
    DDS_Boolean skip_default_files;
    /* variable dictionary ($(name) values and the pre-processing stylesheet), may be null;
     * borrowed, must outlive the parser */
    const QEL_RoutingServiceProperties *user_environment;
    /* the service's own start-up property (a QEL_RoutingServiceProperty), read by the configuration
     * objects (monitoring switches, application name, domain ID base); borrowed, may be null */
    const void *service_property;
    /* the caller's transports (borrowed array, may be null) */
    const VOZUVICfgFileRegisteredTransport *registered_transports;
    DDS_Long registered_transport_count;
} VOZUVICfgFileParserProperty;

#define VOZUVICfgFileParserProperty_INITIALIZER {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, NULL, NULL, NULL, 0}

/* Parser-side state kept out of the document: the links of update snippets to their targets
 * and the top-level elements whose QoS a load has yet to generate. */
struct VOZUVICfgFileParserInternals;

struct VOZUVICfgFileParser {
    /* parses the QoS documents (built-in profiles, QoS libraries, types, generated profiles) */
    DDS_XMLParser *ddsXmlParser;
    /* the merged configuration document (null until the first load) */
    QELXMLUTILSObject *root;
    /* "XML DOM Mutex": taken by the callers that read or edit the tree after start-up */
    QELOsapiSemaphore *domMutex;
    /* the QoS tree: built-in profiles, every QoS library and type, generated QoS profiles */
    DDS_XMLObject *qosDocument;
    /* lets the QoS parser keep distributed_logger elements */
    DDS_XMLExtensionClass *distLoggerExtension;
    /* registered tag extensions, in registration order */
    VOZUVIXmlObjectExtension *extensionHead;
    VOZUVIXmlObjectExtension *extensionTail;
    DDS_Long extensionCount;
    VOZUVICfgFileParserProperty property;
    DDS_Long serviceKind;
    const char *selfDirectory;
    DDS_Boolean versionReported;
    VOZUVIXmlVariableExpansor expansor;
    QELXMLUTILSValidator *validator;
    QELXMLUTILSTransformer *qosTransformer;
    struct VOZUVICfgFileParserInternals *internals;
};

/* Process-wide set-up (XML utilities and the definition schemas); reference counted. */
DDS_Boolean VOZUVICfgFileParser_initializeGlobals(void);
void VOZUVICfgFileParser_finalizeGlobals(void);

/* A new parser, filled (unless the property says to skip them) with the standard QoS files and,
 * for the routing service kind, the default and user routing files. `property` is copied;
 * `selfDirectory` (where the default routing file is sought) is borrowed. Null on failure. */
VOZUVICfgFileParser *VOZUVICfgFileParser_newWithParams(const VOZUVICfgFileParserProperty *property,
                                                       DDS_Long serviceKind, const char *selfDirectory);
/* Finalizes and frees a parser (null is ignored). */
void VOZUVICfgFileParser_delete(VOZUVICfgFileParser *self);
/* Releases everything the parser owns; the record itself stays the caller's. */
void VOZUVICfgFileParser_finalize(VOZUVICfgFileParser *self);

/* Loads one URL group (";"-separated files and "str://" texts) or an array of XML strings as one
 * new document. */
DDS_Boolean VOZUVICfgFileParser_loadUrlGroup(VOZUVICfgFileParser *self, const char *urlGroup);
DDS_Boolean VOZUVICfgFileParser_loadString(VOZUVICfgFileParser *self, const char *const *strings, DDS_Long count);
/* Pre-processing, merge, validation and object building for one newly parsed document. The
 * document becomes the root or is merged into it; *transformedOut receives a transformed copy
 * that the caller must free when it did not become the root (may be null). */
DDS_Boolean VOZUVICfgFileParser_processDom(VOZUVICfgFileParser *self, QELXMLUTILSObject *document,
                                           QELXMLUTILSObject **transformedOut);

DDS_Boolean VOZUVICfgFileParser_loadStandardQosFiles(VOZUVICfgFileParser *self);
DDS_Boolean VOZUVICfgFileParser_loadDefaultFiles(VOZUVICfgFileParser *self, const char *directory);
/* "<directory>/<relativeDirectory>/<fileName>" normalised into `out` (513 bytes); returns out,
 * an empty string after a failure. */
char *VOZUVIUtils_getDefaultFileAbsolutePath(char *out, const char *directory, const char *relativeDirectory,
                                             const char *fileName);

/* The object of the named routing_service, built on this call; null on failure. */
void *VOZUVICfgFileParser_loadService(VOZUVICfgFileParser *self, const char *serviceName);

/* Error callback of the distributed-logger settings: logs a parse failure of the element. */
void VOZUVICfgFileParser_parserLogError(const char *message, const char *function, DDS_Long line);

/* ---- Tag extensions and the object tree --------------------------------------------------- */
DDS_Boolean VOZUVICfgFileParser_registerExtension(VOZUVICfgFileParser *self, const char *tag,
                                                  VOZUVIXmlObjectExtension_NewFunction newFunction,
                                                  VOZUVIXmlObjectExtension_SetUpFunction setUpFunction,
                                                  VOZUVIXmlObjectExtension_DeleteFunction deleteFunction);
DDS_Boolean VOZUVICfgFileParser_registerBuiltinExtensions(VOZUVICfgFileParser *self);
/* The extension of a tag, or null. */
VOZUVIXmlObjectExtension *VOZUVICfgFileParser_findExtension(const VOZUVICfgFileParser *self, const char *tag);
/* Visitor (variables, automatic names, duplicate names) over the subtree, then the builder. */
DDS_Boolean VOZUVICfgFileParser_initializeExtensionsExt(VOZUVICfgFileParser *self, QELXMLUTILSObject *element);
/* The builder: objects are created parent first and set up children first. */
DDS_Boolean VOZUVICfgFileParser_initializeExtensionsI(VOZUVICfgFileParser *self, QELXMLUTILSObject *element);
/* Deletes the objects of a subtree, children before their parent. */
void VOZUVICfgFileParser_finalizeExtensions(VOZUVICfgFileParser *self, QELXMLUTILSObject *element);
/* Deletes the objects of a subtree, forgets its update-target links and frees it. */
void VOZUVICfgFileParser_removeElement(VOZUVICfgFileParser *self, QELXMLUTILSObject *element);

/* The parser of the tree an element belongs to: the user data of its "dds" root element, else
 * the user data of its document (set it on a small document made for the parser), or null. */
VOZUVICfgFileParser *VOZUVICfgFileParser_fromElement(const QELXMLUTILSObject *element);

/* ---- Update targets ------------------------------------------------------------------------- */
/* Marks `update` as the update snippet of `target`. */
DDS_Boolean VOZUVICfgFileParser_setUpdateTarget(VOZUVICfgFileParser *self, const QELXMLUTILSObject *update,
                                                QELXMLUTILSObject *target);
/* The element that `update` updates, or null. */
QELXMLUTILSObject *VOZUVICfgFileParser_getUpdateTarget(const VOZUVICfgFileParser *self, const QELXMLUTILSObject *update);
/* Forgets the links of `element` and of every element below it. */
void VOZUVICfgFileParser_removeUpdateTargets(VOZUVICfgFileParser *self, const QELXMLUTILSObject *element);
/* Refuses (false, logged with file and line) a document from outside that carries the reserved
 * update attribute or the parser's internal processing instructions. */
DDS_Boolean VOZUVICfgFileParser_checkExternalDocument(const QELXMLUTILSObject *document);

/* ---- Helpers on configuration elements -------------------------------------------------------- */
/* Names an unnamed element after its tag in camel case and its position among same-tag
 * siblings ("topic_route" -> TopicRoute1, TopicRoute2, ...). */
DDS_Boolean VOZUVIXmlUtils_setAutoName(QELXMLUTILSObject *element);
/* The attribute "enabled" as a boolean; without it *flag keeps its value. */
DDS_Boolean VOZUVIXmlObject_getEnabledAttribute(const QELXMLUTILSObject *element, DDS_Boolean *flag);
/* A reference that resolves must name an element of `expectedTag` (a leading "java_" of the
 * found tag is ignored); an unresolved reference passes. */
DDS_Boolean VOZUVIXmlObject_checkReferencedObject(const QELXMLUTILSObject *element, const char *reference,
                                                  const char *expectedTag);
/* The configuration object of the element that `element` updates, or null when it is no update
 * snippet. */
void *VOZUVIXmlObject_getUpdateTargetExtensionObject(const QELXMLUTILSObject *element);

/* ---- Saving -------------------------------------------------------------------------------------
 * Writes the subtree as indented XML: an element with children as an opening tag, the children
 * one level deeper and a closing tag; an element with text on one line; an empty element as a
 * self-closing tag. A child marked with the processing instruction "qel-object-save" "0" (a
 * route generated by an auto route) is left out with its subtree. Text and attribute values are
 * escaped. The dds element gets the xmlns:xsi declaration; noNamespaceSchemaLocation attributes
 * are dropped. */
DDS_Boolean VOZUVIXmlObject_save(const QELXMLUTILSObject *element, QELXMLSaveContext *context);

#define VOZUVI_XML_SAVE_TAG_OPEN 0x01          /* opening tag, else closing tag */
#define VOZUVI_XML_SAVE_TAG_SELF_CLOSE 0x08    /* opening tag ends with "/>" and a line break */
#define VOZUVI_XML_SAVE_TAG_OPEN_CHILDREN 0x10 /* opening tag ends with ">", a line break, one level deeper */
#define VOZUVI_XML_SAVE_TAG_CLOSE_INDENT 0x20  /* closing tag: one level less, indented */
/* Writes one tag as the flags say; a closing tag always ends the line. */
void VOZUVIXmlObject_saveElementTag(const QELXMLUTILSObject *element, QELXMLSaveContext *context,
                                    DDS_UnsignedLong flags);

VESK_EXTERN_C_END

#endif
