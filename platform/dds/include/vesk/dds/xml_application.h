/* The participant factory's XML tree: the parser and the root of the profiles that the factory
 * loads from its profile policy (see "vesk/xml/qos_profile.h" for the sources and their order).
 *
 * The parser is made on first use and lives as long as the factory; extension classes registered
 * with it make the objects of their elements in every later load. The root is loaded on first use
 * and again after a change of the profile policy (DDS_DomainParticipantFactory_set_qos) or a
 * load_profiles; unload_profiles frees it. A pointer into the tree stays valid until then. */
#ifndef VESK_DDS_XML_APPLICATION_H
#define VESK_DDS_XML_APPLICATION_H

#include "vesk/core/worker.h"
#include "vesk/dds/domain.h"
#include "vesk/xml/qos_profile.h"

VESK_EXTERN_C_BEGIN

/* The factory's XML parser (null only when it cannot be made). */
VESKC_API DDS_XMLParser *DDS_DomainParticipantFactory_get_xml_parserI(DDS_DomainParticipantFactory *self);
/* The root of the factory's profile tree, loaded when needed; null when a source fails to load. */
VESKC_API DDS_XMLObject *DDS_DomainParticipantFactory_get_xml_rootI(DDS_DomainParticipantFactory *self);

/* ---- Participants from their XML definition ----
 * A definition is a `domain_participant` element of the tree, named by its full name: the names
 * of the objects above it and its own, joined with "::" (e.g. "cfg::app::p" for a participant of
 * application "app" inside an extension object "cfg"). Below the last object of the tree the
 * name follows the `name` attributes of the elements (the last element of a name wins).
 *
 * The participant is created in the domain of its `domain_id` attribute (0 when absent), with the
 * factory's default participant QoS overlaid by its `participant_qos`/`domain_participant_qos`
 * element and the participant name given in the parameters (null: the definition's full name).
 * Then its children, in document order:
 *   - `register_type` (name; kind "dynamicData", the default, with `type_ref` naming a type of
 *     the tree's `types`, or a built-in kind: "builtin.string" and "builtin.octets" are a struct
 *     with one member "value", a string or a sequence of octets, and "builtin.keyedString" and
 *     "builtin.keyedOctets" put a string key "key" before it (unbounded, final); optional
 *     `registered_name`): the type is registered as dynamic data under the registered name, else
 *     the element's name; other kinds ("userGenerated") are refused;
 *   - `topic` (name, `register_type_ref` naming a `register_type` of the participant or a type
 *     already registered; optional `registered_name` as the topic name; `topic_qos`);
 *   - `publisher`/`subscriber` (name as publisher_name/subscriber_name; `publisher_qos`/
 *     `subscriber_qos`), holding `data_writer`/`data_reader`;
 *   - `data_writer`/`data_reader` (name as publication_name/subscription_name; `topic_ref` naming
 *     a `topic` element of the participant or a topic name; `datawriter_qos`/`datareader_qos`;
 *     readers may hold one `filter`/`content_filter` with an SQL `expression` and
 *     `expression_parameters`); directly under the participant they use the implicit publisher
 *     or subscriber.
 * A participant's `base_name` names another definition (e.g. "Library::Participant" of a
 * `participant_library`), whose entities are made first (bases of bases before; at most 16, no
 * cycle); `domain_id`, `domain_ref` and the participant QoS come from the nearest definition of
 * the chain that has them. `domain_ref` names a `domain` of a `domain_library`
 * ("Library::Domain"): its `register_type` and `topic` elements are made before all others and its
 * `domain_id` applies when no definition of the chain gives one. Names that the entities refer to
 * (`topic_ref`, `register_type_ref`) are looked for in the participant, then its bases, then the
 * domain. `multiplicity="N"` (1 to 10000) on a publisher, subscriber, writer or reader makes N of
 * them, named after the element, then "name#1" ... "name#N-1".
 * Every refusal is logged with the element's file and line; a failure deletes what was made. */
typedef struct DDS_DomainParticipantConfigParams_t {
    const char *participant_name; /* null: the definition's full name */
} DDS_DomainParticipantConfigParams_t;

#define DDS_DomainParticipantConfigParams_t_INITIALIZER {NULL}

VESKC_API DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_from_config_w_params(
    DDS_DomainParticipantFactory *self, const char *configuration_name, const DDS_DomainParticipantConfigParams_t *params);
VESKC_API DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_from_config(
    DDS_DomainParticipantFactory *self, const char *configuration_name);

/* The element of a definition's full name (see above), or null. */
VESKC_API QELXMLUTILSObject *DDS_DomainParticipantFactory_lookup_definitionI(DDS_DomainParticipantFactory *self,
                                                                           const char *full_name);

/* Registers a dynamic-data type support that the participant then owns: it is deleted when the
 * registration ends. On failure the caller keeps it. */
VESKC_API DDS_ReturnCode_t DDS_DynamicDataTypeSupport_register_owned_typeI(DDS_DynamicDataTypeSupport *self,
                                                                          DDS_DomainParticipant *participant,
                                                                          const char *type_name);

/* ---- Elements loaded, unloaded and saved at run time ----
 * The calls below and the creation from a definition are serialised on one lock of the tree.
 *
 * load_xml_element parses `xml_text` (one element, from its start tag; the safe parser), checks
 * it against the DTD of the factory's profile policy (string_profile_dtd) when one is set, and
 * places it as the last child of the element named by `parent_name`:
 *   - "" or null: the root; the element must make an object of the tree (a `qos_library`,
 *     `types` or extension-class element);
 *   - "types": a `types` element is added as one more `types` object of the root;
 *   - any other full name: an object of the tree (e.g. a QoS library or an extension object) or
 *     an element below one (an application, a participant definition, a publisher...). QoS and
 *     extension elements inside the loaded element become objects as if they had been in a file.
 * A named element whose parent already holds a child with the same tag and name is refused; at
 * the root, a name that any object of the root already has is refused whatever its kind, since
 * names at the root are looked up, unloaded and loaded under without regard to kind.
 * A `register_type` loaded under a participant definition whose participant exists (its name is
 * the definition's full name) is registered with that participant too.
 * On success `*loaded_name` (free with DDS_String_free) is the loaded element's full name without
 * a leading "::". Results: OK; BAD_PARAMETER when the parent is not found or an argument is null;
 * ERROR for text that does not parse or validate, or an element that cannot be placed or built
 * (nothing of it stays). */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_load_xml_element(DDS_DomainParticipantFactory *self,
                                                                        char **loaded_name, const char *parent_name,
                                                                        const char *xml_text);
/* Unloads the element (with the objects made from it) named by its full name: an object of the
 * tree, an element below one, or "types::T" (a type of the root's `types` objects; refused with
 * ERROR while another type uses it). BAD_PARAMETER when nothing has that name. Entities created
 * from the element keep running. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_unload_xml_element(DDS_DomainParticipantFactory *self,
                                                                          const char *full_name);
/* Writes the element named by `name` into the context; "" or null writes "<dds>", the element of
 * every object at the root in load order, "</dds>". BAD_PARAMETER when nothing has that name,
 * ERROR when the context reports a write error. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_save_xml_element(DDS_DomainParticipantFactory *self,
                                                                        QELXMLSaveContext *context, const char *name);

/* ---- Entities of a loaded element ----
 * `full_name` names an element of the tree below a participant definition, typically one just
 * loaded. The entities are made as the participant's creation would have made them, in the given
 * participant, publisher or subscriber; `topic_ref` and `register_type_ref` name elements of the
 * enclosing participant definition or existing topics and types. Publishers/subscribers: a
 * `publisher` (`subscriber`) element, or a participant definition for all of its publishers
 * (subscribers); writers/readers: a `data_writer` (`data_reader`) element, or a publisher
 * (subscriber) element for all of its writers (readers). OK; BAD_PARAMETER when the element is
 * missing or of another tag; ERROR when an entity cannot be made (the entities made by the call
 * are deleted again). The topic call gives the new topic, or null. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_create_publishers_from_config(DDS_DomainParticipant *self,
                                                                              const char *full_name);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_create_subscribers_from_config(DDS_DomainParticipant *self,
                                                                               const char *full_name);
VESKC_API DDS_Topic *DDS_DomainParticipant_create_topic_from_config(DDS_DomainParticipant *self,
                                                                   const char *full_name);
VESKC_API DDS_ReturnCode_t DDS_Publisher_create_datawriters_from_config(DDS_Publisher *self, const char *full_name);
VESKC_API DDS_ReturnCode_t DDS_Subscriber_create_datareaders_from_config(DDS_Subscriber *self, const char *full_name);

/* ---- Per-thread workers and objects per worker ----
 * create_worker_per_threadI gives the calling thread its worker of the factory's worker factory,
 * named `name` (an existing worker of the thread is renamed); the worker goes at thread end.
 * An object per worker holds one object per thread, made on the thread's first get_objectI by
 * the create function (null: no object, asked again next time) and destroyed by the destroy
 * function at thread end on that thread, or, for every thread, when the object per worker is
 * destroyed (on the destroying thread). The functions get the thread's worker. */
typedef void *(*DDS_ObjectPerWorker_CreateFunction)(void *create_param, REDAWorker *worker);
typedef void (*DDS_ObjectPerWorker_DestroyFunction)(void *object, void *destroy_param, REDAWorker *worker);
typedef struct DDS_ObjectPerWorker DDS_ObjectPerWorker;

VESKC_API REDAWorker *DDS_DomainParticipantFactory_create_worker_per_threadI(DDS_DomainParticipantFactory *self,
                                                                            const char *name);
/* The calling thread's worker (made, named "worker_<thread id>", when the thread has none). */
VESKC_API REDAWorker *DDS_DomainParticipantFactory_get_worker_per_threadI(DDS_DomainParticipantFactory *self);
VESKC_API DDS_ObjectPerWorker *DDS_DomainParticipantFactory_create_object_per_workerI(
    DDS_DomainParticipantFactory *self, const char *name, DDS_ObjectPerWorker_CreateFunction create_function,
    void *create_param, DDS_ObjectPerWorker_DestroyFunction destroy_function, void *destroy_param);
VESKC_API void DDS_DomainParticipantFactory_destroy_object_per_workerI(DDS_DomainParticipantFactory *self,
                                                                       DDS_ObjectPerWorker *object_per_worker,
                                                                       REDAWorker *worker);
VESKC_API const char *DDS_ObjectPerWorker_get_nameI(const DDS_ObjectPerWorker *self);
/* The calling thread's object, made when missing; null when the create function gave none. */
VESKC_API void *DDS_ObjectPerWorker_get_objectI(DDS_ObjectPerWorker *self);

VESK_EXTERN_C_END

#endif
