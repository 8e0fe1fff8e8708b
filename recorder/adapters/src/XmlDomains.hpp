// Domains named by the tool document, shared by the output and input connections.
#ifndef QEL_RECORDING_ADAPTERS_XML_DOMAINS_HPP
#define QEL_RECORDING_ADAPTERS_XML_DOMAINS_HPP

#include <cstdint>

#include "vesk/xml/xmlutils.h"

namespace qel::recording::adapters::detail {

// The domain id of a domain_participant element (0 without a domain_id). ServiceException when
// the text is not an integer.
int32_t participant_domain(const QELXMLUTILSObject *participant);
// The domain of the participant that a topic or topic group element refers to (its
// participant_ref, else its session's default_participant_ref). ServiceException when the
// service has no such participant.
int32_t domain_for_topic(const QELXMLUTILSObject *topic);

}  // namespace qel::recording::adapters::detail

#endif
