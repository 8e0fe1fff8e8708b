#include "rest_api/RequestHandler.hpp"

#include <cstring>

namespace qel::tamsel::rest {

RequestHandler::~RequestHandler() = default;

char *RequestHandler::parse_entity_name(char *&cursor, std::size_t offset)
{
    if (cursor == nullptr || std::strlen(cursor) <= offset) {
        cursor = nullptr;
        return nullptr;
    }
    char *name = cursor + offset;
    char *slash = std::strchr(name, '/');
    if (slash == nullptr) {
        cursor = nullptr;
    } else {
        *slash = '\0';
        cursor = slash + 1;
    }
    return name;
}

void RequestHandler::parse_groups(EntityName &name, char *&cursor, const std::string *cfg_name,
                                  std::initializer_list<std::size_t> offsets, bool last_optional)
{
    if (cfg_name != nullptr) {
        name.add_name(*cfg_name);
    }
    std::size_t remaining = offsets.size();
    for (std::size_t group_offset : offsets) {
        const char *group = parse_entity_name(cursor, group_offset);
        --remaining;
        if (group != nullptr) {
            name.add_name(group);
        } else if (remaining > 0 || !last_optional) {
            name.add_name("");
        }
    }
}

void DdsHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    if (parse_entity_name(cursor, offset::ROOT) != nullptr) {
        name.add_name("dds");
    }
}

void TypesHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    parse_groups(name, cursor, nullptr, {offset::TYPE});
}

void DomainLibraryHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    parse_groups(name, cursor, nullptr, {offset::DOMAIN_LIBRARY});
}

void QosLibraryHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    parse_groups(name, cursor, nullptr, {offset::QOS_LIBRARY});
}

void QosProfileHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    parse_groups(name, cursor, nullptr, {offset::QOS_LIBRARY, offset::QOS_PROFILE});
}

void ApplicationHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION});
}

void DomainParticipantHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT});
}

void PublisherHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::PUBLISHER});
}

void SubscriberHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::SUBSCRIBER});
}

void TopicHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::TOPIC});
}

void RegisteredTypeHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::REGISTERED_TYPE});
}

void BuiltinSubscriberHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::BUILTIN_SUBSCRIBER});
}

void DataWriterHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg,
                 {offset::APPLICATION, offset::PARTICIPANT, offset::PUBLISHER, offset::DATA_WRITER});
}

void DataReaderHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg,
                 {offset::APPLICATION, offset::PARTICIPANT, offset::SUBSCRIBER, offset::DATA_READER});
}

void BuiltinDataReaderHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg,
                 {offset::APPLICATION, offset::PARTICIPANT, offset::BUILTIN_SUBSCRIBER,
                  offset::BUILTIN_DATA_READER});
}

void InstanceManagerHandler::parse_uri(EntityName &name, std::string &custom_operation, char *&cursor,
                                       const std::string &cfg)
{
    // The writer's name is always present in a path routed here; the instance method follows.
    parse_groups(name, cursor, &cfg,
                 {offset::APPLICATION, offset::PARTICIPANT, offset::PUBLISHER, offset::DATA_WRITER}, false);
    const char *operation = parse_entity_name(cursor, offset::INSTANCE_METHOD);
    if (operation != nullptr) {
        custom_operation = operation;
    }
}

} // namespace qel::tamsel::rest
