/* XML utilities: documents and elements, URL groups, named schema resources, validation against
 * XML Schema or DTD, XSLT, merging and sorting of elements, variable expansion, saving as text.
 *
 * Plain C. A QELXMLUTILSObject is either a document (what the parsers return) or an element of a
 * document. Elements keep the file they came from and their source line, also after they were
 * merged into another document or copied.
 *
 * Safety: documents are parsed without network access, without entity substitution and without
 * loading external DTDs or XIncludes. A document whose DOCTYPE declares entities is refused, as
 * is a document larger than QELXMLUTILS_MAX_DOCUMENT_SIZE bytes or nested deeper than
 * QELXMLUTILS_MAX_DOCUMENT_DEPTH elements. Stylesheets run with file writes, directory creation
 * and network access forbidden. Every refusal is logged with the source and line.
 *
 * Threads: one document (and a validator or transformer object) is used by one thread at a
 * time; different documents, validators and transformers may be used concurrently. */
#ifndef VESK_XML_XMLUTILS_H
#define VESK_XML_XMLUTILS_H

#include <stdarg.h>
#include <stdio.h>

#include "vesk/core/basic_types.h"
#include "vesk/xml/export.h"

VESK_EXTERN_C_BEGIN

#define QELXMLUTILS_MAX_DOCUMENT_SIZE (64 * 1024 * 1024)
#define QELXMLUTILS_MAX_DOCUMENT_DEPTH 256

typedef struct QELXMLUTILSObject QELXMLUTILSObject;

/* ---- Globals --------------------------------------------------------------------------------
 * Reference counted: every initialize needs a finalize; the last finalize drops the registered
 * resources. */
QELXML2_API DDS_Boolean QELXMLUTILSGlobals_initialize(void);
QELXML2_API void QELXMLUTILSGlobals_finalize(void);

/* Registers a text, given as `count` pieces that are concatenated in order, under `name` (for
 * example "definitions/qel_service_common_definitions.xsd"). Schemas and stylesheets that include
 * or import a location ending with that name read this text instead of a file. Registering a
 * name again replaces its text. */
QELXML2_API DDS_Boolean QELXMLUTILSGlobals_registerStringResource(const char *name, const char *const *pieces,
                                                                 DDS_UnsignedLong count);

/* ---- Parsing ----------------------------------------------------------------------------------
 * All parsers return a new document (free it with QELXMLUTILSParser_freeDom) or null after
 * logging why.
 *
 * URL group list: entries separated by ";". An entry is a file path (optionally "file://"
 * followed by the path) or "str://" followed by an XML text, which may be enclosed in double
 * quotes (needed when the text itself holds a ";"). Blank entries are skipped. Several entries
 * give one document: the first, with the others merged into it (QELXMLUTILSParser_mergeRoot). */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSParser_parseUrlGroupList(const char *url_group);
/* Parses one file. */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSParser_parseFile(const char *path);
/* Parses one XML text; `source_name` is what messages and QELXMLUTILSObject_getFilePath give
 * (null: "string://"). */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSParser_parseString(const char *text, const char *source_name);
/* Parses the concatenation of `count` strings as one XML text. */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSParser_parseStringArray(const char *const *strings, DDS_UnsignedLong count);

/* Moves every child element of `document`'s root element to the end of `root`'s root element
 * (the moved elements keep their identity, file and line). Both arguments may be documents or
 * root elements. The root elements must have the same tag. `document` is left empty and is still
 * the caller's to free. */
QELXML2_API DDS_Boolean QELXMLUTILSParser_mergeRoot(QELXMLUTILSObject *root, QELXMLUTILSObject *document);

/* Frees a document, or unlinks an element from its parent and frees it with its subtree. */
QELXML2_API void QELXMLUTILSParser_freeDom(QELXMLUTILSObject *object);

/* ---- Navigation -------------------------------------------------------------------------------
 * Children and siblings are elements only (text, comments and processing instructions are
 * skipped). The parent of a root element is its document; a document has no parent. For a
 * document, the first child is its root element. */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_getFirstChild(const QELXMLUTILSObject *self);
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_getFirstChildWithTag(const QELXMLUTILSObject *self, const char *tag);
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_getNextSibling(const QELXMLUTILSObject *self);
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_getNextSiblingWithTag(const QELXMLUTILSObject *self,
                                                                       const char *tag);
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_getPreviousSibling(const QELXMLUTILSObject *self);
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_getParent(const QELXMLUTILSObject *self);
QELXML2_API DDS_Long QELXMLUTILSObject_getChildCount(const QELXMLUTILSObject *self);
/* The document an element belongs to (a document gives itself). */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_getDocument(const QELXMLUTILSObject *self);
/* The root element of the element's document (a document gives its root element). */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_getRootElement(const QELXMLUTILSObject *self);
QELXML2_API DDS_Boolean QELXMLUTILSObject_isDocument(const QELXMLUTILSObject *self);

/* ---- Content ----------------------------------------------------------------------------------
 * Returned strings stay valid until the element changes or is freed. */
QELXML2_API const char *QELXMLUTILSObject_getTagName(const QELXMLUTILSObject *self);
QELXML2_API DDS_Boolean QELXMLUTILSObject_setTagName(QELXMLUTILSObject *self, const char *tag);
/* The text directly inside the element (its text and CDATA children joined, untrimmed); "" when
 * it has none. */
QELXML2_API const char *QELXMLUTILSObject_getText(const QELXMLUTILSObject *self);
/* Replaces the text children of the element by one text (null removes the text). */
QELXML2_API DDS_Boolean QELXMLUTILSObject_setText(QELXMLUTILSObject *self, const char *text);
/* Whether the element holds text other than white space. */
QELXML2_API DDS_Boolean QELXMLUTILSObject_hasText(const QELXMLUTILSObject *self);
QELXML2_API const char *QELXMLUTILSObject_getAttribute(const QELXMLUTILSObject *self, const char *name);
/* Sets (adds or replaces) an attribute; a new attribute goes after the existing ones. */
QELXML2_API DDS_Boolean QELXMLUTILSObject_setAttribute(QELXMLUTILSObject *self, const char *name, const char *value);
/* Removes an attribute; true also when it was absent. */
QELXML2_API DDS_Boolean QELXMLUTILSObject_removeAttribute(QELXMLUTILSObject *self, const char *name);
/* Attributes in stored order: count, then name and value by index (null past the end). */
QELXML2_API DDS_Long QELXMLUTILSObject_getAttributeCount(const QELXMLUTILSObject *self);
QELXML2_API const char *QELXMLUTILSObject_getAttributeName(const QELXMLUTILSObject *self, DDS_Long index);
QELXML2_API const char *QELXMLUTILSObject_getAttributeValue(const QELXMLUTILSObject *self, DDS_Long index);
/* The value of the element's "name" attribute, or null. */
QELXML2_API const char *QELXMLUTILSObject_getName(const QELXMLUTILSObject *self);
/* Source line (0 when unknown). Lines above 65535 are kept. Processing instructions
 * "qel-linenumber" in the source set the line of the element that follows them (and shift the
 * lines of its descendants) until "END-OF-XML-FRAGMENT". */
QELXML2_API DDS_Long QELXMLUTILSObject_getLineNumber(const QELXMLUTILSObject *self);
/* The file (or source name) the element was parsed from; "" when unknown. A processing
 * instruction "qel-filename" holding a path gives the element that follows it, and what that
 * element holds, that file instead (text generated from other files names them this way). */
QELXML2_API const char *QELXMLUTILSObject_getFilePath(const QELXMLUTILSObject *self);
/* Logs, as an error of this library, "<file>:<line>: <<tag>>: <text>" for the element: how the QoS
 * readers report a value they refuse ("...: <depth>: illegal value "ten" (integer expected)"), for
 * readers of other settings. */
QELXML2_API void QELXMLUTILSObject_logError(const QELXMLUTILSObject *self, const char *text);
/* Text of the element's `annotation`/`documentation` child, or "". */
QELXML2_API const char *QELXMLUTILSObject_getDocumentation(const QELXMLUTILSObject *self);

/* User data: any pointer, kept with the element or document (not freed by the utilities). */
QELXML2_API void QELXMLUTILSObject_setUserData(QELXMLUTILSObject *self, void *user_data);
QELXML2_API void *QELXMLUTILSObject_getUserData(const QELXMLUTILSObject *self);

/* Processing instructions directly inside the element: the value of the first one with the
 * target, or null; adding puts the instruction before the first child. */
QELXML2_API const char *QELXMLUTILSObject_getProcessingInstruction(const QELXMLUTILSObject *self,
                                                                  const char *target);
QELXML2_API DDS_Boolean QELXMLUTILSObject_addProcessingInstruction(QELXMLUTILSObject *self, const char *target,
                                                                  const char *value);

/* ---- Names ------------------------------------------------------------------------------------
 * The fully qualified name of an element joins the "name" attributes of the element and of its
 * named ancestors below the root element with "::"; a name that itself holds "::" is written in
 * double quotes. Elements without a name are transparent. */
QELXML2_API char *QELXMLUTILSObject_getFullyQualifiedName(const QELXMLUTILSObject *self); /* DDS_String_free */
/* Finds an element by fully qualified name (an optional leading "::" is ignored) below `root`
 * (a document or an element), or null. */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_lookUp(const QELXMLUTILSObject *root, const char *name);

/* ---- Walking and editing ---------------------------------------------------------------------- */
typedef DDS_Boolean (*QELXMLUTILSObject_VisitFunction)(void *visitor_data, QELXMLUTILSObject *element);
/* Calls `function` for the element and every element below it in document order; stops and
 * returns false at the first false. Elements removed by the function are not visited. */
QELXML2_API DDS_Boolean QELXMLUTILSObject_visit(QELXMLUTILSObject *self, QELXMLUTILSObject_VisitFunction function,
                                               void *visitor_data);
/* A deep copy of `source` (an element, or the root element of a document) as the last child of
 * `parent`; processing instructions right before the source element travel with it. Returns
 * the copy. */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_copyAsChild(QELXMLUTILSObject *parent, const QELXMLUTILSObject *source);
/* A new empty element with `tag` (and `text` when not null) as the last child of `parent`. */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSObject_addChild(QELXMLUTILSObject *parent, const char *tag, const char *text);

/* Merges `update` into `target`: attributes of the update are set on the target; each child
 * element of the update updates the target's child with the same tag and name (unnamed children
 * pair up by position among same-tag siblings) or is copied in when there is none; a text-only
 * update child replaces the target child's text. Children and attributes the update does not
 * name are kept. The attribute "qel_xml_object_update" is never copied. */
QELXML2_API DDS_Boolean QELXMLUTILSUtils_updateObject(QELXMLUTILSObject *target, const QELXMLUTILSObject *update);
/* Stable sort of the element's children by the position of their tag in `tags`; children with
 * a tag not in the list go last, in their order. */
QELXML2_API DDS_Boolean QELXMLUTILSUtils_sortChildren(QELXMLUTILSObject *self, const char *const *tags,
                                                     DDS_UnsignedLong tag_count);

/* ---- Saving -----------------------------------------------------------------------------------
 * A save context writes into an open file (`fout`), else into `buffer` (holding at most
 * `capacity` characters including the terminator; what does not fit is counted but not
 * written), else only counts. `length` is the number of characters of the whole output; `error`
 * is set when a write failed. Fill `fout` or `buffer`/`capacity`, then call _initialize. */
typedef struct QELXMLSaveContext {
    FILE *fout;
    char *buffer;
    DDS_UnsignedLong capacity;
    DDS_UnsignedLong length;
    DDS_Long depth; /* indentation level */
    DDS_Boolean error;
} QELXMLSaveContext;

#define QELXMLSaveContext_INITIALIZER {NULL, NULL, 0, 0, 0, DDS_BOOLEAN_FALSE}
#define QELXMLSAVECONTEXT_INDENT_WIDTH 4

/* Resets the count, depth and error flag (the target is kept; a buffer gets an empty string). */
QELXML2_API void QELXMLSaveContext_initialize(QELXMLSaveContext *self);
/* printf-formatted text, written as given. */
QELXML2_API void QELXMLSaveContext_freeform(QELXMLSaveContext *self, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
QELXML2_API void QELXMLSaveContext_freeform_v(QELXMLSaveContext *self, const char *format, va_list args);
/* Text with XML escaping: &, <, > always; " and line breaks and tabs too when `in_attribute`. */
QELXML2_API void QELXMLSaveContext_writeEscaped(QELXMLSaveContext *self, const char *text, DDS_Boolean in_attribute);
/* Text written as given (`length` bytes, no terminator needed). */
QELXML2_API void QELXMLSaveContext_write(QELXMLSaveContext *self, const char *text, size_t length);
/* The same as a print writer (DDS_PrintWriteFn of vesk/types/print.h) whose `out` is a save
 * context: printers then write into buffers that count what does not fit. */
QELXML2_API DDS_Boolean QELXMLSaveContext_printWrite(void *context, const char *text, size_t length);
/* Blanks for the current depth. */
QELXML2_API void QELXMLSaveContext_indent(QELXMLSaveContext *self);

/* What QELXMLUTILSObject_save writes. */
#define QELXMLUTILS_SAVE_ELEMENT 0   /* the element with its subtree */
#define QELXMLUTILS_SAVE_CHILDREN 1  /* only the child elements */
#define QELXMLUTILS_SAVE_NAME_ONLY 2 /* an empty element carrying only the name attribute */

/* Writes indented XML: attributes in stored order, text and attribute values escaped, processing
 * instructions kept, comments dropped. A document is written with an XML declaration. */
QELXML2_API DDS_Boolean QELXMLUTILSObject_save(const QELXMLUTILSObject *self, QELXMLSaveContext *context,
                                              DDS_Long kind);
/* The element or document as text (QELXMLUTILSObject_save into a string); free with
 * DDS_String_free. Null after a failure. */
QELXML2_API char *QELXMLUTILSObject_toString(const QELXMLUTILSObject *self);

/* ---- Validation -------------------------------------------------------------------------------- */
typedef struct QELXMLUTILSValidator QELXMLUTILSValidator;

/* An XML Schema validator from the schema text given as pieces. The schema is compiled at the
 * first validation (after the roots below were added); includes name registered resources. */
QELXML2_API QELXMLUTILSValidator *QELXMLUTILSValidator_newFromStringArray(const char *const *pieces,
                                                                         DDS_UnsignedLong count);
/* A DTD validator from the DTD text given as pieces (parameter entities declared in the text
 * are expanded; the first declaration of one wins). An element that the DTD declares ANY is
 * opaque: its attributes are checked, the elements it holds are not (they need no declaration),
 * so that what a specialised reader checks (QoS elements, libraries) stays with that reader. */
QELXML2_API QELXMLUTILSValidator *QELXMLUTILSValidator_newDtdFromStringArray(const char *const *pieces,
                                                                            DDS_UnsignedLong count);
/* Lets an element named `root_name` be validated as the schema type `type_name` (one global
 * element declaration is added to the schema for each pair). XML Schema validators only. */
QELXML2_API DDS_Boolean QELXMLUTILSValidator_addValidationRoot(QELXMLUTILSValidator *self, const char *root_name,
                                                              const char *type_name);
/* Validates a document, or one element as a root of its tag. Each violation is logged with the
 * element's file, line and tag. */
QELXML2_API DDS_Boolean QELXMLUTILSValidator_validate(QELXMLUTILSValidator *self, const QELXMLUTILSObject *object);
QELXML2_API void QELXMLUTILSValidator_delete(QELXMLUTILSValidator *self);

/* ---- XSLT ---------------------------------------------------------------------------------------- */
typedef struct QELXMLUTILSTransformer QELXMLUTILSTransformer;

/* Parameter kinds. A string parameter is passed as a literal (quotes in it are handled); an
 * expression parameter as an XPath expression. */
#define QELXMLUTILS_TRANSFORMATION_PARAMETER_KIND_EXPRESSION 0
#define QELXMLUTILS_TRANSFORMATION_PARAMETER_KIND_STRING 13

typedef struct QELXMLUTILSTransformationParameter {
    const char *name;
    const char *value;
    DDS_Long kind;
} QELXMLUTILSTransformationParameter;

QELXML2_API QELXMLUTILSTransformer *QELXMLUTILSTransformer_newFromStringArray(const char *const *pieces,
                                                                             DDS_UnsignedLong count);
QELXML2_API QELXMLUTILSTransformer *QELXMLUTILSTransformer_newFromFile(const char *path);
/* Transforms a document or an element (as the root of a document); the result is a new
 * document, or null when the stylesheet failed or stopped itself with a terminating message
 * (whose text is logged as an error). Other messages are logged as warnings. Elements of the
 * result that the stylesheet preceded with a "qel-linenumber" instruction carry that line (and
 * with a "qel-filename" instruction, that file). Extension functions: EXSLT, and of Saxon's
 * namespace "http://icl.com/saxon" line-number() and systemId(); systemId() answers the file of
 * the context node as this library records it (for an element merged in from another document,
 * that document's file, where the document's own URL would name the first file only). */
QELXML2_API QELXMLUTILSObject *QELXMLUTILSTransformer_transformWithParams(
    QELXMLUTILSTransformer *self, const QELXMLUTILSObject *object,
    const QELXMLUTILSTransformationParameter *parameters, DDS_UnsignedLong parameter_count);
QELXML2_API QELXMLUTILSObject *QELXMLUTILSTransformer_transform(QELXMLUTILSTransformer *self,
                                                                const QELXMLUTILSObject *object);
QELXML2_API void QELXMLUTILSTransformer_delete(QELXMLUTILSTransformer *self);

/* ---- Variable expansion --------------------------------------------------------------------------
 * References "$(NAME)" in element text and attribute values are replaced. The value of NAME
 * comes first from the environment, then from the dictionary (names and values, `count`
 * pairs), then from the lookup callback. A reference that no source defines fails the expansion
 * with a message naming it, the file and the line. "$$(" stands for a literal "$(". The expansor
 * keeps the caller's arrays (not copies): they must outlive it. */
typedef const char *(*QELXMLUTILSVariableLookupFunction)(void *lookup_data, const char *name);

typedef struct QELXMLUTILSVariableExpansor {
    const char *const *names;
    const char *const *values;
    DDS_UnsignedLong count;
    QELXMLUTILSVariableLookupFunction lookup;
    void *lookup_data;
} QELXMLUTILSVariableExpansor;

QELXML2_API DDS_Boolean QELXMLUTILSVariableExpansor_initialize(QELXMLUTILSVariableExpansor *self,
                                                              const char *const *names, const char *const *values,
                                                              DDS_UnsignedLong count,
                                                              QELXMLUTILSVariableLookupFunction lookup,
                                                              void *lookup_data);
/* Expands the element's own text and attributes (not its children). */
QELXML2_API DDS_Boolean QELXMLUTILSVariableExpansor_expandElement(const QELXMLUTILSVariableExpansor *self,
                                                                 QELXMLUTILSObject *element);
/* Expands the element and its whole subtree (a document: its root element and below). */
QELXML2_API DDS_Boolean QELXMLUTILSVariableExpansor_expandTree(const QELXMLUTILSVariableExpansor *self,
                                                              QELXMLUTILSObject *object);
/* Expands one text; the result is freed with DDS_String_free. `element` (may be null) names the
 * place in messages. */
QELXML2_API char *QELXMLUTILSVariableExpansor_expandString(const QELXMLUTILSVariableExpansor *self, const char *text,
                                                          const QELXMLUTILSObject *element);

VESK_EXTERN_C_END

#endif
