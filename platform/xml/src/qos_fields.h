// Reading QoS elements into the QoS records: one table of fields per policy and per record.
#pragma once

#include <cstddef>

#include <libxml/tree.h>

#include "vesk/xml/qos.h"

namespace qelxml {

enum class QosKind { participant_factory, participant, topic, publisher, subscriber, datareader, datawriter, none };

// The kind of a QoS element tag (both spellings), or none.
QosKind qos_kind_of_tag(const char *tag);
// The record size, default set-up, release, copy of a kind.
size_t qos_record_size(QosKind kind);
bool qos_record_initialize(QosKind kind, void *record);
void qos_record_finalize(QosKind kind, void *record);
bool qos_record_copy(QosKind kind, void *dst, const void *src);
const char *qos_kind_name(QosKind kind);

// Applies the settings of a QoS element (its child policies) onto `record`. Illegal values are
// logged with file and line and make the result false; unknown tags are logged and ignored.
bool apply_qos_element(QosKind kind, void *record, const xmlNode *element);

} // namespace qelxml
