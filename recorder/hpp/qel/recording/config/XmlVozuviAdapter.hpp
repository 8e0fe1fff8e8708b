// Names between the recording tools' entities and the routing engine's entities.
//
// The tool's documents are translated into one domain route per service, so the engine names
// every non-service entity with the domain route as its second part: the tool's S::P is the
// engine's S::DomainRoute::P. The storage connections of the storage adapter are the tool's one
// storage entity, named after its service followed by "::".
#ifndef QEL_RECORDING_CONFIG_XML_VOZUVI_ADAPTER_HPP
#define QEL_RECORDING_CONFIG_XML_VOZUVI_ADAPTER_HPP

#include <map>
#include <string>

#include "qel/recording/config/EntityKind.hpp"
#include "qel/recording/export.hpp"
#include "qel/rodidave/EntityId.hpp"
#include "qel/routing/EntityKind.hpp"

namespace qel::recording::config {

using RecorderEntityId = rodidave::EntityId<EntityKind>;
using RoutingEntityId = rodidave::EntityId<routing::EntityKind>;

class QEL_RECORDING_API XmlVozuviAdapter {
public:
    // The one adapter of the process, built on first use.
    static const XmlVozuviAdapter &instance();

    // The tool entity of an engine entity; the nil id for engine entities without one (domain
    // routes, inputs, outputs and the recorder's own built-in entities).
    RecorderEntityId to_recorder_entity(routing::EntityKind kind, const std::string &full_name) const;
    // The engine entity of a tool entity; the nil id for INVALID.
    RoutingEntityId from_recorder_entity(EntityKind kind, const std::string &full_name) const;

    XmlVozuviAdapter(const XmlVozuviAdapter &) = delete;
    XmlVozuviAdapter &operator=(const XmlVozuviAdapter &) = delete;

private:
    XmlVozuviAdapter();

    std::map<EntityKind::type, routing::EntityKind> kind_map_;
};

}  // namespace qel::recording::config

#endif
