/* The DDS XML parser: QoS libraries and profiles, QoS elements, types, and extension classes for
 * elements that an application interprets itself.
 *
 * Plain C. A parse builds a tree of DDS_XMLObject records from XML documents; every source
 * parsed into the same root adds to it. Built-in classes make the objects of `qos_library`,
 * `qos_profile`, the QoS elements (`domain_participant_qos`/`participant_qos`, `topic_qos`,
 * `publisher_qos`, `subscriber_qos`, `datareader_qos`/`reader_qos`, `datawriter_qos`/
 * `writer_qos`, `participant_factory_qos`), `types`, and the named entity libraries
 * (`domain_library`, `participant_library`, `domain_participant_library`: one object each, whose
 * domains and participant definitions stay elements below it). Registered extension classes make the
 * objects of their tags; elements with neither are looked through.
 *
 * QoS resolution: a QoS element starts from the QoS named by its `base_name` attribute (a QoS
 * profile or a QoS element, "library::profile" or a name in the same library), else from the
 * same kind of QoS of its profile's base profiles (`base_name` attribute, or `base_name` with
 * one `element` per base, later bases overriding earlier ones), else from the DDS defaults; then
 * its own settings apply. Inside a profile, the QoS element of a kind whose `topic_filter`
 * pattern matches the topic name is used, else the one without filter. An unknown base name, a
 * cycle or an illegal value is an error that names it, its file and its line.
 *
 * Threads: a parser and the trees made with it are used by one thread at a time (callers that
 * share a tree hold their own lock); different parsers and trees are independent. */
#ifndef VESK_XML_QOS_PROFILE_H
#define VESK_XML_QOS_PROFILE_H

#include "vesk/core/basic_types.h"
#include "vesk/xml/export.h"
#include "vesk/xml/qos.h"
#include "vesk/xml/xmlutils.h"

VESK_EXTERN_C_BEGIN

typedef struct DDS_XMLParser DDS_XMLParser;
typedef struct DDS_XMLExtensionClass DDS_XMLExtensionClass;

/* The state of one parse, given to extension-class functions. A function that rejects the
 * content sets `error`, which fails the whole source. */
typedef struct DDS_XMLContext {
    DDS_Boolean error;
    DDS_Long currentLine;
    const char *filePath;
    void *userData; /* the user data given to the parse call */
} DDS_XMLContext;

#define DDS_XMLContext_INITIALIZER {DDS_BOOLEAN_FALSE, 0, NULL, NULL}

/* An object of the tree. Extension objects begin with this record and initialise it with
 * DDS_XMLObject_initialize. All members are read-only for users. */
typedef struct DDS_XMLObject {
    char *name;    /* "name" attribute, or null */
    char *tagName;
    struct DDS_XMLObject *parent;
    struct DDS_XMLObject *firstChild;
    struct DDS_XMLObject *lastChild;
    struct DDS_XMLObject *nextSibling;
    struct DDS_XMLObject *prevSibling;
    DDS_Long childCount;
    const DDS_XMLExtensionClass *extensionClass; /* null for built-in objects */
    DDS_Long lineNumber;
    const char *filePath;
    QELXMLUTILSObject *element; /* the element the object was made from (owned by the tree) */
    void *userData;
    void *_impl; /* built-in object state */
    char *_fullName;
} DDS_XMLObject;

/* ---- Extension classes ----
 * on_new gets the class, the parent object, the element's attributes (name, value, ..., null)
 * and the context; it allocates its record, calls DDS_XMLObject_initialize on it and returns it
 * (null fails the source). on_start_tag and on_end_tag get the elements inside the object that
 * belong to no class (start: attributes; end: the element's text); on_delete releases the
 * object (calling DDS_XMLObject_finalize). */
typedef DDS_XMLObject *(*DDS_XMLExtensionClass_OnNewFunction)(const DDS_XMLExtensionClass *extension_class,
                                                              DDS_XMLObject *parent, const char **attributes,
                                                              DDS_XMLContext *context);
typedef void (*DDS_XMLExtensionClass_OnStartTagFunction)(DDS_XMLObject *self, const char *tag_name,
                                                         const char **attributes, DDS_XMLContext *context);
typedef void (*DDS_XMLExtensionClass_OnEndTagFunction)(DDS_XMLObject *self, const char *tag_name,
                                                       const char *element_text, DDS_XMLContext *context);
typedef void (*DDS_XMLExtensionClass_OnDeleteFunction)(DDS_XMLObject *self);

QELXML2_API DDS_XMLExtensionClass *DDS_XMLExtensionClass_new(const char *tag_name, void *user_data,
                                                             DDS_XMLExtensionClass_OnStartTagFunction on_start_tag,
                                                             DDS_XMLExtensionClass_OnEndTagFunction on_end_tag,
                                                             DDS_XMLExtensionClass_OnNewFunction on_new,
                                                             DDS_XMLExtensionClass_OnDeleteFunction on_delete);
QELXML2_API void DDS_XMLExtensionClass_delete(DDS_XMLExtensionClass *self);
QELXML2_API const char *DDS_XMLExtensionClass_get_tag_name(const DDS_XMLExtensionClass *self);
QELXML2_API void *DDS_XMLExtensionClass_get_user_data(const DDS_XMLExtensionClass *self);

/* Links a new object under `parent` (may be null: a detached object). */
QELXML2_API DDS_Boolean DDS_XMLObject_initialize(DDS_XMLObject *self, DDS_XMLObject *parent, const char *tag_name,
                                                 const char *name);
/* Unlinks the object from its parent and releases its name and tag. */
QELXML2_API void DDS_XMLObject_finalize(DDS_XMLObject *self);

/* ---- Parser ---- */
QELXML2_API DDS_XMLParser *DDS_XMLParser_new(void);
/* Deletes the parser (trees made with it must have been freed first). */
QELXML2_API void DDS_XMLParser_delete(DDS_XMLParser *self);
/* A tag registered twice is refused. */
QELXML2_API DDS_Boolean DDS_XMLParser_register_extension_class(DDS_XMLParser *self, DDS_XMLExtensionClass *extension_class);
QELXML2_API DDS_Boolean DDS_XMLParser_unregister_extension_class(DDS_XMLParser *self,
                                                                DDS_XMLExtensionClass *extension_class);

/* Parse functions: the objects of the source are added to `root` (a new root `dds` object when
 * null); the result is the root, or null after a failure, in which case nothing of that source
 * stays in the tree (a new root is freed). `root` may also be any object of a tree: the source's
 * elements then become its children (an element loaded under a parent; the new objects are the
 * parent's last children). With `dtd` pieces the source is validated against
 * them first. When the definition schema "definitions/qel_dds_qos_profiles_definitions.xsd" is a
 * registered resource, `qos_library` elements are validated against it. `user_data` reaches
 * extension classes through the context. */
QELXML2_API DDS_XMLObject *DDS_XMLParser_parse_file(DDS_XMLParser *self, DDS_XMLObject *root, const char *path,
                                                   const char *const *dtd, DDS_UnsignedLong dtd_count,
                                                   void *user_data);
QELXML2_API DDS_XMLObject *DDS_XMLParser_parse_url_group(DDS_XMLParser *self, DDS_XMLObject *root,
                                                        const char *url_group, const char *const *dtd,
                                                        DDS_UnsignedLong dtd_count, void *user_data);
QELXML2_API DDS_XMLObject *DDS_XMLParser_parse_string_array(DDS_XMLParser *self, DDS_XMLObject *root,
                                                           const char *const *strings, DDS_UnsignedLong count,
                                                           const char *const *dtd, DDS_UnsignedLong dtd_count,
                                                           void *user_data);
/* Parses a copy of a document or element (its root tag need not be `dds`: the element is taken
 * as one child of the root). */
QELXML2_API DDS_XMLObject *DDS_XMLParser_parse_dom(DDS_XMLParser *self, DDS_XMLObject *root,
                                                  const QELXMLUTILSObject *document, void *user_data);
/* Adds the built-in profiles (library "BuiltinQosLib": "Generic.KeepLastReliable",
 * "Generic.KeepLastReliable.TransientLocal", "Generic.Monitoring2"). */
QELXML2_API DDS_XMLObject *DDS_XMLParser_load_builtin_profiles(DDS_XMLParser *self, DDS_XMLObject *root);

/* The standard QoS sources, in this order, each added when present:
 *   1. the built-in profiles;
 *   2. "$VESKHOME/resource/xml/VESK_QOS_PROFILES.xml" (unless policy->ignore_resource_profile);
 *   3. the URL group in the environment variable VESK_QOS_PROFILES (unless
 *      policy->ignore_environment_profile);
 *   4. "USER_QOS_PROFILES.xml" in the working directory (unless policy->ignore_user_profile);
 *   5. each URL group of policy->url_profile, then the texts of policy->string_profile as one
 *      document.
 * When policy->string_profile_dtd holds DTD text pieces, every source except the built-in one and
 * VESK_QOS_PROFILES is validated against that DTD.
 * `policy` may be null (everything enabled, nothing extra). A source that exists but does not
 * parse fails the whole load (null, root freed when it was created here) unless
 * `skip_broken_sources`, in which case it is skipped with a warning. */
QELXML2_API DDS_XMLObject *DDS_XMLParser_load_standard_qos_profiles(DDS_XMLParser *self, DDS_XMLObject *root,
                                                                   const struct DDS_ProfileQosPolicy *policy,
                                                                   DDS_Boolean skip_broken_sources);

/* Frees a root (or any object) with its subtree: extension objects through their class. */
QELXML2_API void DDS_XMLParser_free_dom(DDS_XMLParser *self, DDS_XMLObject *object);
/* Unlinks an object from its parent and frees it with its subtree; a QoS library left empty is
 * freed too. A parsed document is freed with the last object made from it. */
QELXML2_API void DDS_XMLParser_delete_object(DDS_XMLParser *self, DDS_XMLObject *object);

/* Makes the objects of `element`, an element already placed below the element of `owner` (an
 * element loaded into the tree's own document): the QoS, library, profile, types and
 * extension-class elements in it become objects below `owner`, as a parse would have made them
 * (inside an extension object, the class's tag handlers are not called for the other elements).
 * The element stays owned by its document. False (logged) on failure; the objects made are freed. */
QELXML2_API DDS_Boolean DDS_XMLParser_build_objects_in_place(DDS_XMLParser *self, DDS_XMLObject *owner,
                                                           QELXMLUTILSObject *element, void *user_data);

/* ---- Objects ---- */
QELXML2_API const char *DDS_XMLObject_get_name(const DDS_XMLObject *self);
QELXML2_API const char *DDS_XMLObject_get_tag_name(const DDS_XMLObject *self);
QELXML2_API DDS_XMLObject *DDS_XMLObject_get_parent(const DDS_XMLObject *self);
QELXML2_API DDS_XMLObject *DDS_XMLObject_get_first_child(const DDS_XMLObject *self);
QELXML2_API DDS_XMLObject *DDS_XMLObject_get_next_sibling(const DDS_XMLObject *self);
QELXML2_API DDS_XMLObject *DDS_XMLObject_get_first_child_with_tag(const DDS_XMLObject *self, const char *tag);
QELXML2_API DDS_XMLObject *DDS_XMLObject_get_next_sibling_with_tag(const DDS_XMLObject *self, const char *tag);
QELXML2_API DDS_Long DDS_XMLObject_get_child_count(const DDS_XMLObject *self);
/* The last child named `name` (later definitions win). */
QELXML2_API DDS_XMLObject *DDS_XMLObject_get_child(const DDS_XMLObject *self, const char *name);
/* "::library::profile" style name (leading "::"); valid while the object lives. */
QELXML2_API const char *DDS_XMLObject_get_fully_qualified_name(DDS_XMLObject *self);
/* Finds an object by fully qualified name below `root` (leading "::" optional). Several
 * libraries with one name are searched from the last loaded. */
QELXML2_API DDS_XMLObject *DDS_XMLObject_lookup(const DDS_XMLObject *root, const char *name);
QELXML2_API DDS_Long DDS_XMLObject_get_line_number(const DDS_XMLObject *self);
QELXML2_API const char *DDS_XMLObject_get_file_path(const DDS_XMLObject *self);
/* Text of the object's `annotation`/`documentation` child element, or "". */
QELXML2_API const char *DDS_XMLObject_get_documentation(const DDS_XMLObject *self);

/* ---- QoS ----
 * The resolved QoS of a QoS object (resolved once, then kept; the pointer stays valid while the
 * object lives and may be written to, which later resolutions that inherit from it see). Null,
 * after logging, when the object is not of that kind or does not resolve. */
QELXML2_API struct DDS_DomainParticipantFactoryQos *DDS_XMLParticipantFactoryQos_get_dds_qos(DDS_XMLObject *self);
QELXML2_API struct DDS_DomainParticipantQos *DDS_XMLParticipantQos_get_dds_qos(DDS_XMLObject *self);
QELXML2_API struct DDS_TopicQos *DDS_XMLTopicQos_get_dds_qos(DDS_XMLObject *self);
QELXML2_API struct DDS_PublisherQos *DDS_XMLPublisherQos_get_dds_qos(DDS_XMLObject *self);
QELXML2_API struct DDS_SubscriberQos *DDS_XMLSubscriberQos_get_dds_qos(DDS_XMLObject *self);
QELXML2_API struct DDS_DataReaderQos *DDS_XMLDataReaderQos_get_dds_qos(DDS_XMLObject *self);
QELXML2_API struct DDS_DataWriterQos *DDS_XMLDataWriterQos_get_dds_qos(DDS_XMLObject *self);

/* The QoS element of a profile for a QoS tag (either spelling, e.g. "datawriter_qos") and a
 * topic name (null: the element without topic filter), or null. */
QELXML2_API DDS_XMLObject *DDS_XMLQosProfile_get_qos_object(const DDS_XMLObject *profile, const char *qos_tag,
                                                           const char *topic_name);
/* The profile marked is_default_qos="true" that was loaded last, or null. */
QELXML2_API DDS_XMLObject *DDS_XMLParser_get_default_qos_profile(const DDS_XMLObject *root);

/* The profile marked is_default_participant_factory_profile="true" that was loaded last, or null. */
QELXML2_API DDS_XMLObject *DDS_XMLParser_get_default_participant_factory_profile(const DDS_XMLObject *root);

/* ---- The default participant-factory profile of the process ----
 * Whatever loads profiles (any parser, any tree: the participant factory's standard sources, a
 * QoS provider, a service's own configuration file), a source that holds a profile marked
 * is_default_participant_factory_profile="true" has that profile's participant-factory QoS
 * resolved when the source is loaded and noted here (the source's last such profile; a later
 * source's replaces it). The participant factory takes the noted settings before it creates its
 * first participant (see "vesk/dds/domain.h").
 * _serial: 0 until a profile was noted; grows by one each time a profile whose settings differ
 * from those noted before is noted (loading the same settings again leaves it).
 * _copy: copies the noted QoS into `qos` (initialised or zero) and returns its serial; 0, with
 * `qos` untouched, when none was noted or the copy failed. */
QELXML2_API DDS_UnsignedLong DDS_XMLParser_get_default_participant_factory_serial(void);
QELXML2_API DDS_UnsignedLong DDS_XMLParser_copy_default_participant_factory_qos(struct DDS_DomainParticipantFactoryQos *qos);

/* QoS of a profile given as "library::profile" (a QoS element name also works) for a topic
 * name (may be null), copied into `qos` (initialised or zero). OK, BAD_PARAMETER (unknown
 * profile, logged with its name) or ERROR (does not resolve). */
QELXML2_API DDS_ReturnCode_t DDS_XMLQosProfile_get_participant_factory_qos(
    const DDS_XMLObject *root, const char *profile, struct DDS_DomainParticipantFactoryQos *qos);
QELXML2_API DDS_ReturnCode_t DDS_XMLQosProfile_get_participant_qos(const DDS_XMLObject *root, const char *profile,
                                                                   struct DDS_DomainParticipantQos *qos);
QELXML2_API DDS_ReturnCode_t DDS_XMLQosProfile_get_topic_qos(const DDS_XMLObject *root, const char *profile,
                                                             const char *topic_name, struct DDS_TopicQos *qos);
QELXML2_API DDS_ReturnCode_t DDS_XMLQosProfile_get_publisher_qos(const DDS_XMLObject *root, const char *profile,
                                                                 struct DDS_PublisherQos *qos);
QELXML2_API DDS_ReturnCode_t DDS_XMLQosProfile_get_subscriber_qos(const DDS_XMLObject *root, const char *profile,
                                                                  struct DDS_SubscriberQos *qos);
QELXML2_API DDS_ReturnCode_t DDS_XMLQosProfile_get_datareader_qos(const DDS_XMLObject *root, const char *profile,
                                                                  const char *topic_name,
                                                                  struct DDS_DataReaderQos *qos);
QELXML2_API DDS_ReturnCode_t DDS_XMLQosProfile_get_datawriter_qos(const DDS_XMLObject *root, const char *profile,
                                                                  const char *topic_name,
                                                                  struct DDS_DataWriterQos *qos);

/* ---- Value conversions of XML texts ----
 * Surrounding blanks are ignored. Integers are decimal or hexadecimal ("0x"), or one of the
 * words LENGTH_UNLIMITED, LENGTH_AUTO, AUTO_MAX_TOTAL_INSTANCES, DURATION_INFINITE_SEC,
 * DURATION_INFINITE_NSEC, DURATION_ZERO_SEC, DURATION_ZERO_NSEC, AUTO_WRITER_DEPTH (with or
 * without "DDS_", any case). Booleans: true/false, 1/0, yes/no, DDS_BOOLEAN_TRUE/FALSE (any case).
 * A malformed or out-of-range text returns 0 (booleans: -1) and sets context->error when a
 * context is given; it is logged with the context's line. */
QELXML2_API DDS_Long DDS_XMLHelper_str_to_int(const char *text, DDS_XMLContext *context);
QELXML2_API DDS_UnsignedLong DDS_XMLHelper_str_to_unsigned_int(const char *text, DDS_XMLContext *context);
QELXML2_API DDS_Long DDS_XMLHelper_str_to_int_with_interval(const char *text, DDS_Long min, DDS_Long max,
                                                            DDS_XMLContext *context);
QELXML2_API DDS_Double DDS_XMLHelper_str_to_double(const char *text, DDS_XMLContext *context);
/* 1 for true, 0 for false, -1 for a malformed text. */
QELXML2_API DDS_Long DDS_XMLHelper_str_to_boolean(const char *text, DDS_XMLContext *context);

VESK_EXTERN_C_END

#endif
