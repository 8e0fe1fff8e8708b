// The routing configuration parser: file search order and loading, pre-processing, merging,
// validation, the tag visitor and the object builder.
#include "vozuvi/config/cfg_file_parser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cfg_file_internals.h"
#include "cfg_log.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/core/version.h"
#include "vozuvi/config/xml_texts.h"


namespace {

// Logged in place of the tag when a document has no root element.
const char *const kUnknownTag = "";

// Number of successful initializeGlobals calls not yet matched by finalizeGlobals. It is read and
// changed only under the global lock.
int g_globalsCount = 0;

bool fileExists(const char *path)
{
    // stat follows symbolic links, so a link to a regular file counts as a file, while a directory
    // of that name does not.
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Lexical normalisation: absolute (from the working directory), without "." and "..".
bool normalizePath(const std::string &path, std::string *out)
{
    // Works on the text only: links are not resolved and the path need not exist. With the working
    // directory /w, the path a/./b/../c becomes /w/a/c.
    std::string full = path;
    if (full.empty()) {
        return false;
    }
    if (full[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)) == nullptr) {
            return false;
        }
        std::string absolute(cwd);
        absolute.push_back('/');
        absolute.append(full);
        full.swap(absolute);
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at each slash. A path that ends in a slash yields one last empty part, which is
    // dropped like those from doubled slashes.
    while (start <= full.size()) {
        size_t slash = full.find('/', start);
        std::string part = full.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            // Going up from the top stays at the top, as in the file system: /../a gives /a.
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    out->clear();
    for (const std::string &part : parts) {
        out->push_back('/');
        out->append(part);
    }
    if (out->empty()) {
        out->push_back('/');
    }
    return true;
}

const char *nameOrEmpty(const QELXMLUTILSObject *element)
{
    const char *name = QELXMLUTILSObject_getName(element);
    return name != nullptr ? name : "";
}

// An element without a tag name matches nothing, so callers need no null check of the tag.
bool isTag(const QELXMLUTILSObject *element, const char *tag)
{
    const char *t = QELXMLUTILSObject_getTagName(element);
    return t != nullptr && std::strcmp(t, tag) == 0;
}

// Step 3 of the visitor: a routing_service of a default or user routing file gives way to a
// later one of the same name.
void replaceEarlierServices(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element)
{
    const char *name = QELXMLUTILSObject_getName(element);
    if (name == nullptr) {
        return;
    }
    QELXMLUTILSObject *sibling = QELXMLUTILSObject_getPreviousSibling(element);
    while (sibling != nullptr) {
        // Read before the removal below, which frees the sibling and with it the link to the one
        // before.
        QELXMLUTILSObject *before = QELXMLUTILSObject_getPreviousSibling(sibling);
        const char *siblingName = QELXMLUTILSObject_getName(sibling);
        const char *path = QELXMLUTILSObject_getFilePath(sibling);
        // Only the earlier element's file is looked at. An earlier service from another file is
        // left in place, and the duplicate check in the visitor then reports the clash.
        if (isTag(sibling, VOZUVI_XML_ROUTING_SERVICE_TAG) && siblingName != nullptr &&
            std::strcmp(siblingName, name) == 0 && path != nullptr &&
            (std::strstr(path, VOZUVI_XML_USER_ROUTING_FILE) != nullptr ||
             std::strstr(path, VOZUVI_XML_DEFAULT_ROUTING_FILE) != nullptr)) {
            VOZUVICfgFileParser_removeElement(parser, sibling);
        }
        sibling = before;
    }
}

// Runs over the tree ahead of the builder, which relies on its results: variables expanded,
// registered elements named, and no such element sharing its name with an earlier sibling unless
// it is an update snippet. Returning false makes the load fail.
DDS_Boolean visitXmlObject(void *visitorData, QELXMLUTILSObject *element)
{
    VOZUVICfgFileParser *parser = static_cast<VOZUVICfgFileParser *>(visitorData);
    // Expansion comes first, because the name comparisons below need the final text.
    if (!VOZUVIXmlVariableExpansor_visit(&parser->expansor, element)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_ds, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element));
        return DDS_BOOLEAN_FALSE;
    }
    // Elements of tags without an extension get no object, so they are neither named nor checked
    // for duplicates.
    if (VOZUVICfgFileParser_findExtension(parser, QELXMLUTILSObject_getTagName(element)) == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // An update snippet hangs beside its target and carries its name: it replaces nothing and is
    // no duplicate.
    bool update = VOZUVICfgFileParser_getUpdateTarget(parser, element) != nullptr;
    // Has to run before the duplicate check, which would otherwise reject the later service.
    if (isTag(element, VOZUVI_XML_ROUTING_SERVICE_TAG) && !update) {
        replaceEarlierServices(parser, element);
    }
    if (update) {
        // An unnamed snippet takes its target's name, so that merging it renames nothing.
        const char *targetName = QELXMLUTILSObject_getName(VOZUVICfgFileParser_getUpdateTarget(parser, element));
        if (QELXMLUTILSObject_getName(element) == nullptr && targetName != nullptr &&
            !QELXMLUTILSObject_setAttribute(element, "name", targetName)) {
            VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "update name");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    if (!VOZUVIXmlUtils_setAutoName(element)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Set by now, either by the document or by the automatic naming above, so it is compared
    // without a null check.
    const char *name = QELXMLUTILSObject_getName(element);
    // Looking at earlier siblings is enough, since of two equal names the later element finds the
    // earlier. The tag plays no part: a participant and a session of one name under the same
    // parent clash too, and so does an automatic name that meets a written one.
    for (QELXMLUTILSObject *sibling = QELXMLUTILSObject_getPreviousSibling(element); sibling != nullptr;
         sibling = QELXMLUTILSObject_getPreviousSibling(sibling)) {
        const char *siblingName = QELXMLUTILSObject_getName(sibling);
        if (siblingName != nullptr && std::strcmp(siblingName, name) == 0) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_ENTITY_ALREADY_EXISTS_ds, VOZUVI_XML_LINE(sibling), name);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Builds every child of `element` in document order, except the tag `skipTag` (may be null).
DDS_Boolean buildChildren(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element, const char *skipTag)
{
    // Stops at the first child that fails. Objects built so far stay attached to their elements,
    // where finalizeExtensions finds and deletes them.
    for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(element); child != nullptr;
         child = QELXMLUTILSObject_getNextSibling(child)) {
        if (skipTag != nullptr && isTag(child, skipTag)) {
            continue;
        }
        if (!VOZUVICfgFileParser_initializeExtensionsI(parser, child)) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "initialize XML extensions for object = ", nameOrEmpty(child));
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Document-level processing of the root element, run at every load.
DDS_Boolean processRootElement(VOZUVICfgFileParser *parser, QELXMLUTILSObject *root)
{
    // Validation covers the whole root element, merged content included. It runs after the
    // visitor, so the schema sees expanded variables and automatic names.
    if (parser->property.enforce_xsd_validation && VOZUVICfgFileParser_getUpdateTarget(parser, root) == nullptr &&
        !QELXMLUTILSValidator_validate(parser->validator, root)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_VALIDATE_ENTITY_FAILURE_s, VOZUVI_XML_TAG(root));
        return DDS_BOOLEAN_FALSE;
    }

    // The middleware's product version, unless the document names its own.
    const DDS_ProductVersion_t product = VESK_Config_Version_get_product_version();
    const char *version = QELXMLUTILSObject_getAttribute(root, "version");
    int major = product.major, minor = product.minor, release = product.release;
    if (version != nullptr) {
        // Library calls do not reset errno on success, so a value left from earlier would look
        // like a failed scan.
        errno = 0;
        // All three numbers are required: "6.1" converts only 2 and is reported. The version feeds
        // nothing but the message below, so a bad one is logged and loading goes on.
        if (std::sscanf(version, "%d.%d.%d", &major, &minor, &release) != 3 || errno != 0) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_dss, VOZUVI_XML_LINE(root), VOZUVI_XML_TAG(root),
                               "invalid value in attribute 'version'");
        }
    }
    // Reported once per parser, at the first document that gets this far. The fourth number comes
    // from the product even if the document names a version: 6.1.0 with product revision 2 prints
    // 6.1.0.2.
    if (!parser->versionReported) {
        char text[64];
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", major, minor, release, (int)product.revision);
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_ss, "configuration detected as version=", text);
        parser->versionReported = DDS_BOOLEAN_TRUE;
    }

    // The QoS is generated before the children are built, so it already exists when their creation
    // and set-up functions run.
    if (!VOZUVICfgFileParser_generateDocumentQos(parser)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "generate QoS");
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLUTILSObject_setUserData(root, parser);
    // Services are skipped here and built by loadService when one is asked for. A load therefore
    // checks their names and variables in the visitor, but does not run their set-up functions.
    return buildChildren(parser, root, VOZUVI_XML_ROUTING_SERVICE_TAG);
}

// Applies the pre-processing stylesheet named by the variable dictionary, if any. Returns the
// document to process (the given one, or a new transformed one in *transformed).
bool preprocess(VOZUVICfgFileParser *parser, QELXMLUTILSObject *document, QELXMLUTILSObject **transformed)
{
    *transformed = nullptr;
    const QEL_RoutingServiceProperties *dictionary = parser->property.user_environment;
    if (dictionary == nullptr) {
        return true;
    }
    for (DDS_Long i = 0; i < dictionary->count; ++i) {
        const char *name = dictionary->properties[i].name;
        // The prefix is optional, and what follows its first occurrence is compared with the
        // property name. The first matching entry decides; later ones are not looked at.
        const char *prefix = std::strstr(name, VOZUVI_XML_PREPROCESS_XSLT_PROPERTY_PREFIX);
        if (prefix != nullptr) {
            name = prefix + std::strlen(VOZUVI_XML_PREPROCESS_XSLT_PROPERTY_PREFIX);
        }
        if (std::strcmp(name, VOZUVI_XML_PREPROCESS_XSLT_PROPERTY) != 0) {
            continue;
        }
        const char *path = dictionary->properties[i].value;
        // A matching entry without a value means no pre-processing, not a failure.
        if (path == nullptr) {
            return true;
        }
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_ss, "applying pre-preprocessing xslt from file=", path);
        QELXMLUTILSTransformer *transformer = QELXMLUTILSTransformer_newFromFile(path);
        if (transformer == nullptr) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "load pre-processing xslt from file=", path);
            return false;
        }
        *transformed = QELXMLUTILSTransformer_transform(transformer, document);
        QELXMLUTILSTransformer_delete(transformer);
        if (*transformed == nullptr) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "error applying pre-processing xslt from file", path);
            return false;
        }
        return true;
    }
    return true;
}

bool loadFileIfPresent(VOZUVICfgFileParser *parser, const std::string &path, bool *loaded)
{
    *loaded = false;
    // A missing file is no error; a caller that cares reads *loaded.
    if (!fileExists(path.c_str())) {
        return true;
    }
    std::string normalized;
    // A failed normalisation is logged but not fatal: the path is then loaded as it was given.
    if (!normalizePath(path, &normalized)) {
        VOZUVICfgLog_error(&QEL_LOG_NORMALIZE_PATH_FAILURE_s, path.c_str());
        normalized = path;
    }
    *loaded = true;
    // *loaded is already true at this point, so it tells that the file was present, not that it
    // loaded. The return value tells the latter.
    if (!VOZUVICfgFileParser_loadUrlGroup(parser, normalized.c_str())) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_LOAD_FILE_FAILURE_s, normalized.c_str());
        return false;
    }
    return true;
}

}  // namespace

// ---- Globals ----------------------------------------------------------------------------------

DDS_Boolean VOZUVICfgFileParser_initializeGlobals(void)
{
    // The lock covers both the count and the library's start-up, so of several concurrent callers
    // one initialises and the others wait, then just raise the count.
    QELOsapi_global_lock();
    DDS_Boolean ok = DDS_BOOLEAN_TRUE;
    if (g_globalsCount == 0) {
        if (!QELXMLUTILSGlobals_initialize()) {
            VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "QELXMLUTILSGlobals");
            ok = DDS_BOOLEAN_FALSE;
        } else {
            for (const VOZUVIXmlSchemaResource *r = VOZUVI_XML_SUPPORT_DEFINITION_RESOURCES; r->name != nullptr; ++r) {
                if (!QELXMLUTILSGlobals_registerStringResource(r->name, r->pieces, (DDS_UnsignedLong)r->count)) {
                    VOZUVICfgLog_error(&VOZUVI_LOG_XML_REGISTER_DEFINITION_FAILURE_s, r->name);
                    // Undoes the start-up, so that the count left at 0 stays true and the next
                    // call begins again from nothing.
                    QELXMLUTILSGlobals_finalize();
                    ok = DDS_BOOLEAN_FALSE;
                    break;
                }
            }
        }
    }
    // A failed call is not counted, so it must not be paired with a finalizeGlobals call.
    if (ok) {
        ++g_globalsCount;
    }
    QELOsapi_global_unlock();
    return ok;
}

void VOZUVICfgFileParser_finalizeGlobals(void)
{
    QELOsapi_global_lock();
    // The last user shuts the library down. A call with the count already at 0 changes nothing.
    if (g_globalsCount > 0 && --g_globalsCount == 0) {
        QELXMLUTILSGlobals_finalize();
    }
    QELOsapi_global_unlock();
}

// ---- Creation and release ------------------------------------------------------------------

VOZUVICfgFileParser *VOZUVICfgFileParser_newWithParams(const VOZUVICfgFileParserProperty *property,
                                                       DDS_Long serviceKind, const char *selfDirectory)
{
    VOZUVICfgFileParser *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileParser)) {
        return nullptr;
    }
    if (property != nullptr) {
        self->property = *property;
    } else {
        self->property = VOZUVICfgFileParserProperty_INITIALIZER;
    }
    self->serviceKind = serviceKind;
    self->selfDirectory = selfDirectory;

    // Each creation step runs only if the ones before it succeeded. A failing step leaves its
    // description in `failure`, and the single exit at the end logs it and tears down what exists.
    const char *failure = nullptr;
    const char *infrastructure = nullptr;
    self->internals = new (std::nothrow) VOZUVICfgFileParserInternals();
    if (self->internals == nullptr) {
        failure = "parser internals";
    } else if (!VOZUVICfgFileParser_createDdsXmlParser(self, &failure)) {
        // (the step named itself in `failure`)
    } else if ((self->domMutex = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr)) == nullptr) {
        failure = "XML DOM Mutex";
    } else if (!VOZUVICfgFileParser_registerDistLoggerExtension(self, &failure)) {
        // (the step named itself in `failure`)
    } else if (!VOZUVICfgFileParser_registerBuiltinExtensions(self)) {
        failure = "register built-in parser extesions";
    } else if (!VOZUVIXmlVariableExpansor_initialize(&self->expansor, self->property.user_environment, nullptr)) {
        failure = "variable expansor visitor";
    } else if ((self->validator = QELXMLUTILSValidator_newFromStringArray(
                    VOZUVI_XML_SUPPORT_ROUTING_SERVICE_XSD, (DDS_UnsignedLong)VOZUVI_XML_SUPPORT_ROUTING_SERVICE_XSD_COUNT)) ==
               nullptr) {
        failure = "xsd QELXMLUTILSValidator";
        infrastructure = "XML support infrastructure";
    } else {
        for (const VOZUVIXmlValidationRoot &root : VOZUVI_XML_SUPPORT_VALIDATION_ROOTS) {
            if (!QELXMLUTILSValidator_addValidationRoot(self->validator, root.root, root.type)) {
                failure = "validation roots";
                infrastructure = "XML support infrastructure";
                break;
            }
        }
    }
    // The second stage needs the first one complete, because loading a file runs the variable
    // expansor, the registered extensions and, if enabled, the validator.
    if (failure == nullptr) {
        self->qosTransformer = QELXMLUTILSTransformer_newFromStringArray(
            VOZUVI_XML_SUPPORT_QOS_XSLT, (DDS_UnsignedLong)VOZUVI_XML_SUPPORT_QOS_XSLT_COUNT);
        if (self->qosTransformer == nullptr) {
            failure = "to QosLibrary QELXMLUTILSTransfomer";
            infrastructure = "XML support infrastructure";
        } else if (!VOZUVICfgFileParser_initializeQosDocument(self)) {
            failure = "load builtin Qos Profiles";
        } else if (!self->property.skip_default_files) {
            // The standard QoS files are loaded ahead of the routing files, and the latter only
            // for the routing service kind. Absent default files are tolerated by the loaders, but
            // one that is present and does not load makes the creation fail.
            if (!VOZUVICfgFileParser_loadStandardQosFiles(self)) {
                failure = "load standard QoS files";
            } else if (serviceKind == VOZUVI_SERVICE_KIND_ROUTING_SERVICE &&
                       !VOZUVICfgFileParser_loadDefaultFiles(self, selfDirectory)) {
                failure = "load default config files";
            }
        }
    }
    if (failure != nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, failure);
        if (infrastructure != nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, infrastructure);
        }
        // finalize is used on a half-made parser here, so a member added to the parser has to be
        // tested for null there before it is released.
        VOZUVICfgFileParser_finalize(self);
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileParser");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// Releases what the parser holds, but not the structure itself. The order matters: objects hang on
// the tree's elements and are deleted through the extension list, so they go first, then the tree,
// and the list only after both.
void VOZUVICfgFileParser_finalize(VOZUVICfgFileParser *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVICfgFileParser_finalizeQosDocument(self);
    if (self->root != nullptr) {
        QELXMLUTILSObject *rootElement = QELXMLUTILSObject_getRootElement(self->root);
        if (rootElement != nullptr) {
            VOZUVICfgFileParser_finalizeExtensions(self, rootElement);
        }
        QELXMLUTILSParser_freeDom(self->root);
        self->root = nullptr;
    }
    VOZUVICfgFileParser_deleteDdsXmlParser(self);
    // The head moves on before its node is freed, since the link to the next node lies in that
    // memory.
    while (self->extensionHead != nullptr) {
        VOZUVIXmlObjectExtension *extension = self->extensionHead;
        self->extensionHead = extension->next;
        DDS_String_free(extension->tag);
        QELOsapiHeap_freeStructure(extension);
    }
    self->extensionTail = nullptr;
    self->extensionCount = 0;
    if (self->domMutex != nullptr) {
        QELOsapiSemaphore_delete(self->domMutex);
        self->domMutex = nullptr;
    }
    VOZUVIXmlVariableExpansor_finalize(&self->expansor);
    if (self->validator != nullptr) {
        QELXMLUTILSValidator_delete(self->validator);
        self->validator = nullptr;
    }
    if (self->qosTransformer != nullptr) {
        QELXMLUTILSTransformer_delete(self->qosTransformer);
        self->qosTransformer = nullptr;
    }
    // Holds the update links and the queue of pending QoS elements. Deleting null is allowed, so a
    // parser whose internals were not allocated needs no test.
    delete self->internals;
    self->internals = nullptr;
}

void VOZUVICfgFileParser_delete(VOZUVICfgFileParser *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVICfgFileParser_finalize(self);
    QELOsapiHeap_freeStructure(self);
}

// ---- Loading ----------------------------------------------------------------------------------

DDS_Boolean VOZUVICfgFileParser_processDom(VOZUVICfgFileParser *self, QELXMLUTILSObject *document,
                                           QELXMLUTILSObject **transformedOut)
{
    // Ownership: the given document stays with the caller unless it became self->root. A
    // transformed one that did not become the root goes back through transformedOut or, if the
    // caller passed none, is freed here.
    if (transformedOut != nullptr) {
        *transformedOut = nullptr;
    }
    // Runs before anything is changed, so a refused document leaves the tree as it was.
    if (!VOZUVICfgFileParser_checkExternalDocument(document)) {
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLUTILSObject *transformed = nullptr;
    if (!preprocess(self, document, &transformed)) {
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLUTILSObject *effective = transformed != nullptr ? transformed : document;
    // The stylesheet's output is checked as well, since it may contain reserved markers that the
    // input did not have.
    if (transformed != nullptr && !VOZUVICfgFileParser_checkExternalDocument(transformed)) {
        QELXMLUTILSParser_freeDom(transformed);
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLUTILSObject *newRoot = QELXMLUTILSObject_getRootElement(effective);
    if (newRoot == nullptr || !isTag(newRoot, VOZUVI_XML_ROOT_TAG)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_UNEXPECTED_TAG_ds, VOZUVI_XML_LINE(newRoot),
                           newRoot != nullptr ? VOZUVI_XML_TAG(newRoot) : kUnknownTag);
        if (transformed != nullptr) {
            QELXMLUTILSParser_freeDom(transformed);
        }
        return DDS_BOOLEAN_FALSE;
    }

    // The children that this load adds: their QoS libraries and types are new.
    QELXMLUTILSObject *rootElement = nullptr;
    // The first document becomes the tree itself; later ones are merged into it.
    if (self->root == nullptr) {
        self->root = effective;
        rootElement = newRoot;
        VOZUVICfgFileParser_markNewQosContent(self, QELXMLUTILSObject_getFirstChild(rootElement));
    } else {
        rootElement = QELXMLUTILSObject_getRootElement(self->root);
        QELXMLUTILSObject *last = nullptr;
        // The last child before the merge marks the border, which relies on the merge appending at
        // the end. With A and B in the tree and C in the new document, `last` is B and the first
        // new element is C. If the root was empty, its first child is new.
        for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(rootElement); c != nullptr;
             c = QELXMLUTILSObject_getNextSibling(c)) {
            last = c;
        }
        if (!QELXMLUTILSParser_mergeRoot(self->root, effective)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "merge root");
            if (transformed != nullptr) {
                QELXMLUTILSParser_freeDom(transformed);
            }
            return DDS_BOOLEAN_FALSE;
        }
        QELXMLUTILSObject *firstNew =
            last != nullptr ? QELXMLUTILSObject_getNextSibling(last) : QELXMLUTILSObject_getFirstChild(rootElement);
        VOZUVICfgFileParser_markNewQosContent(self, firstNew);
    }
    // Set before the visit and the build, because fromElement finds the parser through the root
    // element.
    QELXMLUTILSObject_setUserData(rootElement, self);

    // Visits and builds from the root again, older content included. The builder passes over
    // elements that already have an object.
    DDS_Boolean ok = VOZUVICfgFileParser_initializeExtensionsExt(self, rootElement);
    if (!ok) {
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "parser extensions");
    }
    if (transformed != nullptr) {
        if (self->root == transformed) {
            // The transformed document became the root; the caller frees the parsed one.
        } else if (transformedOut != nullptr) {
            *transformedOut = transformed;
        } else {
            QELXMLUTILSParser_freeDom(transformed);
        }
    }
    return ok;
}

// Processes a parsed document and frees what did not become the root. A document that became
// the root and then failed is dropped with its objects, so that a failed load leaves no
// half-checked tree for the next one to merge into.
static DDS_Boolean processAndRelease(VOZUVICfgFileParser *self, QELXMLUTILSObject *document)
{
    // Taken before processDom, which may install a root. It tells whether a tree present after a
    // failure came from this load.
    bool wasEmpty = self->root == nullptr;
    QELXMLUTILSObject *transformed = nullptr;
    DDS_Boolean ok = VOZUVICfgFileParser_processDom(self, document, &transformed);
    if (transformed != nullptr) {
        QELXMLUTILSParser_freeDom(transformed);
    }
    if (!ok && wasEmpty && self->root != nullptr) {
        QELXMLUTILSObject *rootElement = QELXMLUTILSObject_getRootElement(self->root);
        if (rootElement != nullptr) {
            // Objects, update links and pending QoS entries refer to elements of this tree, so
            // they go before it is freed.
            VOZUVICfgFileParser_finalizeExtensions(self, rootElement);
            VOZUVICfgFileParser_removeUpdateTargets(self, rootElement);
        }
        // The root is then the transformed document, which has to be freed here: processDom hands
        // one out only when it did not become the root.
        if (self->root != document) {
            QELXMLUTILSParser_freeDom(self->root);
        }
        self->root = nullptr;
        // Discards the QoS generated from the dropped tree, which would otherwise outlive its
        // source.
        VOZUVICfgFileParser_resetQosDocument(self);
    }
    // Frees the parsed document after a merge, after a transformation that replaced it, or after a
    // failure that cleared the root. It is kept only if it is now the tree.
    if (self->root != document) {
        QELXMLUTILSParser_freeDom(document);
    }
    return ok;
}

DDS_Boolean VOZUVICfgFileParser_loadUrlGroup(VOZUVICfgFileParser *self, const char *urlGroup)
{
    if (self == nullptr || urlGroup == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "url group");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgLog_warn(&VOZUVI_LOG_XML_LOAD_URL_GROUP_s, urlGroup);
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseUrlGroupList(urlGroup);
    if (document == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse URL group");
        return DDS_BOOLEAN_FALSE;
    }
    // processAndRelease takes over the document whatever the outcome, so it must not be used or
    // freed after this call.
    if (!processAndRelease(self, document)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "process DOM");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVICfgFileParser_loadString(VOZUVICfgFileParser *self, const char *const *strings, DDS_Long count)
{
    // The count has to be at least 1. The test also protects the cast to unsigned below, where a
    // negative count would turn into a huge one.
    if (self == nullptr || strings == nullptr || count <= 0) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "strings");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgLog_warn(&VOZUVI_LOG_XML_ANY_s, "load configuration from string");
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseStringArray(strings, (DDS_UnsignedLong)count);
    if (document == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse XML string");
        return DDS_BOOLEAN_FALSE;
    }
    if (!processAndRelease(self, document)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "process DOM");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVICfgFileParser_loadStandardQosFiles(VOZUVICfgFileParser *self)
{
    const char *home = std::getenv("VESKHOME");
    // An empty variable counts as unset. What is found is loaded into the same tree in this order:
    // the file under VESKHOME, the VESK_QOS_PROFILES list, then the user's profile file.
    if (home != nullptr && *home != '\0') {
        char path[4096];
        if (QELOsapiUtility_snprintf(path, sizeof(path), "%s/resource/xml/VESK_QOS_PROFILES.xml", home) < 0) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "populating the path to VESK_QOS_PROFILES.xml");
            return DDS_BOOLEAN_FALSE;
        }
        bool loaded = false;
        if (!loadFileIfPresent(self, path, &loaded)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    const char *profiles = std::getenv("VESK_QOS_PROFILES");
    if (profiles != nullptr && *profiles != '\0') {
        // Unlike the two files around it, this list is loaded without a test for presence, so a
        // variable that names something that cannot be loaded makes the whole call fail.
        if (!VOZUVICfgFileParser_loadUrlGroup(self, profiles)) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "load group url=", profiles);
            return DDS_BOOLEAN_FALSE;
        }
    }
    bool loaded = false;
    return loadFileIfPresent(self, VOZUVI_XML_USER_QOS_PROFILES_FILE, &loaded) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

char *VOZUVIUtils_getDefaultFileAbsolutePath(char *out, const char *directory, const char *relativeDirectory,
                                             const char *fileName)
{
    // An empty string signals failure, because `out` is returned in every case. The caller's
    // buffer has to hold 513 bytes: up to 512 characters and the terminator.
    out[0] = '\0';
    char composed[512];
    if (QELOsapiUtility_snprintf(composed, sizeof(composed), "%s/%s/%s", directory != nullptr ? directory : ".",
                                 relativeDirectory, fileName) < 0) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_GET_TEMPLATE, "defafult file path (path too long?)");
        return out;
    }
    std::string normalized;
    // A relative directory grows by the working directory during normalisation, so the length is
    // tested again even though the composed text did fit.
    if (!normalizePath(composed, &normalized) || normalized.size() > 512) {
        VOZUVICfgLog_error(&QEL_LOG_NORMALIZE_PATH_FAILURE_s, composed);
        return out;
    }
    std::memcpy(out, normalized.c_str(), normalized.size() + 1);
    return out;
}

DDS_Boolean VOZUVICfgFileParser_loadDefaultFiles(VOZUVICfgFileParser *self, const char *directory)
{
    char path[513];
    // Two directory layouts are tried, the second only if the first has no file. For the directory
    // /opt/v/bin/x they lead to /opt/xml and /opt/v/resource/xml.
    VOZUVIUtils_getDefaultFileAbsolutePath(path, directory, "../../../xml", VOZUVI_XML_DEFAULT_ROUTING_FILE);
    if (path[0] == '\0' || !fileExists(path)) {
        VOZUVIUtils_getDefaultFileAbsolutePath(path, directory, "../../resource/xml", VOZUVI_XML_DEFAULT_ROUTING_FILE);
    }
    if (path[0] != '\0' && fileExists(path)) {
        if (!VOZUVICfgFileParser_loadUrlGroup(self, path)) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FILE_FAILURE_s, path);
            return DDS_BOOLEAN_FALSE;
        }
    } else {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_FILE_NOT_FOUND_s, VOZUVI_XML_DEFAULT_ROUTING_FILE);
    }
    bool loaded = false;
    // Loaded after the default file, so that a service defined here replaces the default one of
    // the same name when the visitor runs.
    if (!loadFileIfPresent(self, VOZUVI_XML_USER_ROUTING_FILE, &loaded)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!loaded) {
        VOZUVICfgLog_warn(&VOZUVI_LOG_XML_FILE_NOT_FOUND_s, VOZUVI_XML_USER_ROUTING_FILE);
    }
    return DDS_BOOLEAN_TRUE;
}

void *VOZUVICfgFileParser_loadService(VOZUVICfgFileParser *self, const char *serviceName)
{
    if (self == nullptr || self->root == nullptr) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_ANY_s, "no configurations found");
        return nullptr;
    }
    QELXMLUTILSObject *rootElement = QELXMLUTILSObject_getRootElement(self->root);
    QELXMLUTILSObject *element =
        serviceName != nullptr ? QELXMLUTILSObject_lookUp(rootElement, serviceName) : nullptr;
    if (element == nullptr) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_ENTITY_NOT_FOUND_s, serviceName != nullptr ? serviceName : "(null)");
        return nullptr;
    }
    // The lookup goes by name and may return another kind of element, so the tag is tested before
    // the element's object is handed out as a service.
    if (!isTag(element, VOZUVI_XML_ROUTING_SERVICE_TAG)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_ENTITY_WITH_TAG_NOT_PRESENT_ss, serviceName, VOZUVI_XML_ROUTING_SERVICE_TAG);
        return nullptr;
    }
    // The loads left services out, so the service object and those below it are built here. Asking
    // again for a service already built returns the same object, which stays attached to its
    // element and is deleted by finalizeExtensions, not by the caller.
    if (!VOZUVICfgFileParser_initializeExtensionsExt(self, element)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "initialize parser extensions, service name = ", serviceName);
        return nullptr;
    }
    return QELXMLUTILSObject_getUserData(element);
}

// ---- The object tree ------------------------------------------------------------------------

VOZUVICfgFileParser *VOZUVICfgFileParser_fromElement(const QELXMLUTILSObject *element)
{
    if (element == nullptr) {
        return nullptr;
    }
    // The root element of the configuration tree holds the parser; a small document made for
    // the parser (a QoS snippet) holds it as the document's user data. The root element of any
    // other document may hold a configuration object instead, which is never taken for a parser.
    QELXMLUTILSObject *root = QELXMLUTILSObject_getRootElement(element);
    if (root != nullptr && isTag(root, VOZUVI_XML_ROOT_TAG) && QELXMLUTILSObject_getUserData(root) != nullptr) {
        return static_cast<VOZUVICfgFileParser *>(QELXMLUTILSObject_getUserData(root));
    }
    QELXMLUTILSObject *document = QELXMLUTILSObject_getDocument(element);
    return document != nullptr ? static_cast<VOZUVICfgFileParser *>(QELXMLUTILSObject_getUserData(document)) : nullptr;
}

DDS_Boolean VOZUVICfgFileParser_initializeExtensionsExt(VOZUVICfgFileParser *self, QELXMLUTILSObject *element)
{
    // The whole subtree is visited before the builder starts on it, so a bad variable or duplicate
    // name deep down is reported before set-up functions run.
    if (!QELXMLUTILSObject_visit(element, visitXmlObject, self)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_ds, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element));
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVICfgFileParser_initializeExtensionsI(self, element);
}

DDS_Boolean VOZUVICfgFileParser_initializeExtensionsI(VOZUVICfgFileParser *self, QELXMLUTILSObject *element)
{
    // The tag alone is not enough: the element must sit directly under the document. A nested
    // element with the same tag is handled like any other.
    if (isTag(element, VOZUVI_XML_ROOT_TAG) && QELXMLUTILSObject_getParent(element) != nullptr &&
        QELXMLUTILSObject_isDocument(QELXMLUTILSObject_getParent(element))) {
        return processRootElement(self, element);
    }
    VOZUVIXmlObjectExtension *extension = VOZUVICfgFileParser_findExtension(self, QELXMLUTILSObject_getTagName(element));
    if (extension == nullptr) {
        // A tag without an extension gets no object itself, but elements below it may have one, so
        // the walk goes on.
        return buildChildren(self, element, nullptr);
    }
    // Makes the build repeatable. Each load walks the tree from the root again, and objects from
    // earlier loads must not be created twice.
    if (QELXMLUTILSObject_getUserData(element) != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    void *object = extension->newFunction(self, element);
    if (object == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "extension object");
        return DDS_BOOLEAN_FALSE;
    }
    // Attached before the children are built, so code run for them can reach it through the
    // element, and finalizeExtensions can delete it if a later step fails.
    QELXMLUTILSObject_setUserData(element, object);
    if (!buildChildren(self, element, nullptr)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Set-up runs after the children are built, so their objects are in place when it looks at
    // them.
    if (extension->setUpFunction != nullptr && !extension->setUpFunction(self, object)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_dss, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element),
                           "set up extension object");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

void VOZUVICfgFileParser_finalizeExtensions(VOZUVICfgFileParser *self, QELXMLUTILSObject *element)
{
    // Children go before their parent, so a parent's object outlives the objects below it.
    for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(element); child != nullptr;
         child = QELXMLUTILSObject_getNextSibling(child)) {
        VOZUVICfgFileParser_finalizeExtensions(self, child);
    }
    VOZUVIXmlObjectExtension *extension = VOZUVICfgFileParser_findExtension(self, QELXMLUTILSObject_getTagName(element));
    void *object = QELXMLUTILSObject_getUserData(element);
    // User data alone does not prove there is an object to delete. The root element holds the
    // parser there and, its tag being absent from the built-in table, is left alone unless someone
    // registers that tag.
    if (extension != nullptr && object != nullptr) {
        extension->deleteFunction(object);
        // Objects are gone; a later build of the same element starts afresh.
        QELXMLUTILSObject_setUserData(element, nullptr);
    }
}

void VOZUVICfgFileParser_removeElement(VOZUVICfgFileParser *self, QELXMLUTILSObject *element)
{
    if (element == nullptr) {
        return;
    }
    // The order is binding: deleting the objects needs the elements, and finding the links means
    // walking up the parents, so the tree is freed last. Without the second step, links and
    // pending QoS entries would keep pointers to freed elements.
    VOZUVICfgFileParser_finalizeExtensions(self, element);
    VOZUVICfgFileParser_removeUpdateTargets(self, element);
    QELXMLUTILSParser_freeDom(element);
}

// ---- Update targets -------------------------------------------------------------------------

DDS_Boolean VOZUVICfgFileParser_setUpdateTarget(VOZUVICfgFileParser *self, const QELXMLUTILSObject *update,
                                                QELXMLUTILSObject *target)
{
    if (self == nullptr || self->internals == nullptr || update == nullptr || target == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "update target attribute");
        return DDS_BOOLEAN_FALSE;
    }
    // The insertion may throw when memory runs out, and the exception is turned into the error
    // return that callers expect. A second call for the same update replaces its target.
    try {
        self->internals->links[update] = target;
    } catch (...) {
        VOZUVICfgLog_error(&QEL_LOG_SET_FAILURE_s, "update target attribute");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

QELXMLUTILSObject *VOZUVICfgFileParser_getUpdateTarget(const VOZUVICfgFileParser *self, const QELXMLUTILSObject *update)
{
    if (self == nullptr || self->internals == nullptr || update == nullptr) {
        return nullptr;
    }
    // Null is the normal answer for an element that updates nothing, and the visitor uses it as
    // that test.
    auto found = self->internals->links.find(update);
    return found != self->internals->links.end() ? found->second : nullptr;
}

// An element counts as within itself, and a null element is within nothing. The walk follows
// parent links, so the elements must not have been freed yet.
static bool isWithin(const QELXMLUTILSObject *element, const QELXMLUTILSObject *ancestor)
{
    for (const QELXMLUTILSObject *e = element; e != nullptr; e = QELXMLUTILSObject_getParent(e)) {
        if (e == ancestor) {
            return true;
        }
    }
    return false;
}

void VOZUVICfgFileParser_removeUpdateTargets(VOZUVICfgFileParser *self, const QELXMLUTILSObject *element)
{
    if (self == nullptr || self->internals == nullptr || element == nullptr) {
        return;
    }
    auto &links = self->internals->links;
    for (auto it = links.begin(); it != links.end();) {
        // A link goes if either end lies in the subtree, since either pointer would dangle once
        // the subtree is freed.
        if (isWithin(it->first, element) || isWithin(it->second, element)) {
            it = links.erase(it);
        } else {
            ++it;
        }
    }
    auto &pending = self->internals->pendingQos;
    for (auto it = pending.begin(); it != pending.end();) {
        // Elements still waiting for QoS generation are forgotten too, or the next generation
        // would read freed memory.
        it = isWithin(*it, element) ? pending.erase(it) : it + 1;
    }
}

// Called for the elements of a document from outside, which must not carry the markers reserved
// for the parser. The first marker found decides the message, and returning false refuses the
// document as a whole.
static DDS_Boolean checkExternalElement(void *, QELXMLUTILSObject *element)
{
    const char *reason = nullptr;
    if (QELXMLUTILSObject_getAttribute(element, VOZUVI_XML_OBJECT_UPDATE_ATTRIBUTE) != nullptr) {
        reason = "reserved attribute " VOZUVI_XML_OBJECT_UPDATE_ATTRIBUTE " is not allowed";
    } else if (QELXMLUTILSObject_getProcessingInstruction(element, VOZUVI_XML_OBJECT_SAVE_PI) != nullptr) {
        reason = "reserved processing instruction " VOZUVI_XML_OBJECT_SAVE_PI " is not allowed";
    } else if (QELXMLUTILSObject_getProcessingInstruction(element, QEL_ROUTING_SERVICE_XML_AUTOROUTE_FQN_PI_NAME) != nullptr) {
        reason = "reserved processing instruction " QEL_ROUTING_SERVICE_XML_AUTOROUTE_FQN_PI_NAME " is not allowed";
    }
    if (reason != nullptr) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_dss, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element), reason);
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "refused document from ", QELXMLUTILSObject_getFilePath(element));
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVICfgFileParser_checkExternalDocument(const QELXMLUTILSObject *document)
{
    if (document == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Takes a whole document or a single element; for an element the check starts there and goes
    // down.
    QELXMLUTILSObject *root = QELXMLUTILSObject_isDocument(document) ? QELXMLUTILSObject_getRootElement(document)
                                                                      : const_cast<QELXMLUTILSObject *>(document);
    // A document without a root element has nothing to refuse here. processDom rejects it in its
    // own test of the root tag.
    return root == nullptr || QELXMLUTILSObject_visit(root, checkExternalElement, nullptr);
}
