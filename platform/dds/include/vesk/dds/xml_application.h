/* The participant factory's XML tree: the parser and the root of the profiles that the factory
 * loads from its profile policy (see "vesk/xml/qos_profile.h" for the sources and their order).
 *
 * The parser is made on first use and lives as long as the factory; extension classes registered
 * with it make the objects of their elements in every later load. The root is loaded on first use
 * and again after a change of the profile policy (DDS_DomainParticipantFactory_set_qos) or a
 * load_profiles; unload_profiles frees it. A pointer into the tree stays valid until then. */
#ifndef VESK_DDS_XML_APPLICATION_H
#define VESK_DDS_XML_APPLICATION_H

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
 *     the tree's `types`; optional `registered_name`): the type is registered as dynamic data
 *     under the registered name, else the element's name; other kinds are refused;
 *   - `topic` (name, `register_type_ref` naming a `register_type` of the participant or a type
 *     already registered; optional `registered_name` as the topic name; `topic_qos`);
 *   - `publisher`/`subscriber` (name as publisher_name/subscriber_name; `publisher_qos`/
 *     `subscriber_qos`), holding `data_writer`/`data_reader`;
 *   - `data_writer`/`data_reader` (name as publication_name/subscription_name; `topic_ref` naming
 *     a `topic` element of the participant or a topic name; `datawriter_qos`/`datareader_qos`;
 *     readers may hold one `filter`/`content_filter` with an SQL `expression` and
 *     `expression_parameters`); directly under the participant they use the implicit publisher
 *     or subscriber.
 * `domain_ref` and `base_name` on participants, and `multiplicity` other than 1, are refused.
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

VESK_EXTERN_C_END

#endif
