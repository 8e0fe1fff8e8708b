// Names between the recording tools' entities and the routing engine's entities.
#include "qel/recording/config/XmlVozuviAdapter.hpp"

#include <initializer_list>

#include "qel/rodidave/ResourceIdentifier.hpp"

namespace qel::recording::config {

namespace {

// The domain route that the stylesheets put every entity of a service in.
const char DOMAIN_ROUTE_NAME[] = "DomainRoute";
// The recorder's storage connection; the name the way back gives a storage entity.
const char RECORDER_STORAGE_CONNECTION[] = "qel.recorder.adapter.storage";
// Parts of the engine's names that mark an entity of the recorder itself.
const char RECORDER_BUILTIN[] = "qel.recorder.builtin";

// The storage adapter's connections: the recorder's, the converter's two and the replay's two.
bool names_storage_connection(const std::string &text)
{
    for (const char *name : {RECORDER_STORAGE_CONNECTION, "input_storage", "output_storage",
                             "qel.replay.connection.input", "qel.replay.connection.output"}) {
        if (text.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The part without its surrounding double quotes.
std::string unquoted(const std::string &part)
{
    if (part.size() >= 2 && part.front() == '"' && part.back() == '"') {
        return part.substr(1, part.size() - 2);
    }
    return part;
}

}  // namespace

const XmlVozuviAdapter &XmlVozuviAdapter::instance()
{
    static const XmlVozuviAdapter adapter;
    return adapter;
}

XmlVozuviAdapter::XmlVozuviAdapter()
    : kind_map_{{EntityKind::SERVICE, routing::ROUTING_SERVICE},
                {EntityKind::STORAGE, routing::CONNECTION},
                {EntityKind::DOMAIN_PARTICIPANT, routing::CONNECTION},
                {EntityKind::SESSION, routing::SESSION},
                {EntityKind::TOPIC_GROUP, routing::AUTO_ROUTE},
                {EntityKind::TOPIC, routing::ROUTE}}
{
}

RecorderEntityId XmlVozuviAdapter::to_recorder_entity(routing::EntityKind kind, const std::string &full_name) const
{
    EntityKind tool_kind;
    switch (kind) {
    case routing::ROUTING_SERVICE:
        tool_kind = EntityKind::SERVICE;
        break;
    case routing::CONNECTION:
        tool_kind = names_storage_connection(full_name) ? EntityKind::STORAGE : EntityKind::DOMAIN_PARTICIPANT;
        break;
    case routing::SESSION:
        tool_kind = EntityKind::SESSION;
        break;
    case routing::AUTO_ROUTE:
        tool_kind = EntityKind::TOPIC_GROUP;
        break;
    case routing::ROUTE:
        tool_kind = EntityKind::TOPIC;
        break;
    default:
        return RecorderEntityId::nil();
    }

    std::string name;
    rodidave::EntityFullNameIterator parts(full_name);
    for (int index = 0; parts.next(); ++index) {
        if (index == 1) {
            continue;  // the domain route
        }
        const std::string part = parts.part();
        const std::string text = unquoted(part);
        if (text.find(RECORDER_BUILTIN) != std::string::npos) {
            return RecorderEntityId::nil();
        }
        if (names_storage_connection(text)) {
            name += "::";
            break;
        }
        if (index != 0) {
            name += "::";
        }
        name += part;
    }
    return RecorderEntityId(name, tool_kind);
}

RoutingEntityId XmlVozuviAdapter::from_recorder_entity(EntityKind kind, const std::string &full_name) const
{
    const auto found = kind_map_.find(kind.underlying());
    if (found == kind_map_.end()) {
        return RoutingEntityId::nil();
    }
    std::string name;
    rodidave::EntityFullNameIterator parts(full_name);
    for (int index = 0; parts.next(); ++index) {
        const std::string part = parts.part();
        if (part.empty() && parts.at_end() && index > 0) {
            break;  // a trailing "::" adds no part
        }
        if (index != 0) {
            name += "::";
        }
        name += part;
        if ((kind != EntityKind::SERVICE && index == 0) || kind == EntityKind::STORAGE) {
            name += std::string("::") + DOMAIN_ROUTE_NAME;
        }
        if (kind == EntityKind::STORAGE) {
            name += std::string("::") + RECORDER_STORAGE_CONNECTION;
        }
    }
    return RoutingEntityId(name, found->second);
}

}  // namespace qel::recording::config
