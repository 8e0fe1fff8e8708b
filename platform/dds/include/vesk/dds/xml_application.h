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

VESK_EXTERN_C_END

#endif
