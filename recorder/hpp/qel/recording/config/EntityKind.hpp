// The kinds of entity that a recording tool document describes.
#ifndef QEL_RECORDING_CONFIG_ENTITY_KIND_HPP
#define QEL_RECORDING_CONFIG_ENTITY_KIND_HPP

#include <cstdint>

namespace qel::recording::config {

struct EntityKind_def {
    enum type : int32_t {
        SERVICE = 0,             // "recording_service", "replay_service" or "converter"
        STORAGE = 1,             // "storage"
        DOMAIN_PARTICIPANT = 2,  // "domain_participant" (not an entity of the converter)
        SESSION = 3,             // "session"
        TOPIC_GROUP = 4,         // "topic_group"
        TOPIC = 5,               // "topic"
        INVALID = 6              // any other tag
    };
};

// A value type over the enumeration: compares and converts like the enumeration itself.
class EntityKind {
public:
    using type = EntityKind_def::type;
    static constexpr type SERVICE = EntityKind_def::SERVICE;
    static constexpr type STORAGE = EntityKind_def::STORAGE;
    static constexpr type DOMAIN_PARTICIPANT = EntityKind_def::DOMAIN_PARTICIPANT;
    static constexpr type SESSION = EntityKind_def::SESSION;
    static constexpr type TOPIC_GROUP = EntityKind_def::TOPIC_GROUP;
    static constexpr type TOPIC = EntityKind_def::TOPIC;
    static constexpr type INVALID = EntityKind_def::INVALID;

    constexpr EntityKind() = default;
    constexpr EntityKind(type value) : value_(value) {}  // NOLINT: implicit on purpose
    constexpr type underlying() const { return value_; }
    constexpr operator type() const { return value_; }  // NOLINT: implicit on purpose

private:
    type value_ = INVALID;
};

}  // namespace qel::recording::config

#endif
