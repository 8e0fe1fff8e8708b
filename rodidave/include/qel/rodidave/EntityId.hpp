// The identifier of an entity by full name and kind, over the kinds of either the recording
// tools' documents or the routing engine.
#ifndef QEL_RODIDAVE_ENTITY_ID_HPP
#define QEL_RODIDAVE_ENTITY_ID_HPP

#include <string>
#include <type_traits>
#include <utility>

namespace qel::rodidave {

template <typename Kind>
class EntityId {
public:
    // The kind value 6, which the tool kinds call INVALID.
    static constexpr int INVALID_KIND_VALUE = 6;

    EntityId() : kind(invalid_kind()) {}
    EntityId(std::string full_name, Kind entity_kind) : name(std::move(full_name)), kind(entity_kind) {}

    // The identifier of no entity: empty name and kind 6. Built once, thread-safely.
    static const EntityId &nil()
    {
        static const EntityId instance;
        return instance;
    }

    bool is_nil() const { return name.empty() && kind == invalid_kind(); }

    friend bool operator==(const EntityId &a, const EntityId &b) { return a.kind == b.kind && a.name == b.name; }
    friend bool operator!=(const EntityId &a, const EntityId &b) { return !(a == b); }

    std::string name;
    Kind kind;

private:
    static Kind invalid_kind()
    {
        if constexpr (std::is_enum_v<Kind>) {
            return static_cast<Kind>(INVALID_KIND_VALUE);
        } else {
            return Kind(static_cast<typename Kind::type>(INVALID_KIND_VALUE));
        }
    }
};

}  // namespace qel::rodidave

#endif
