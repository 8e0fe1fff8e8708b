// The routing engine's entity kinds, with the numbers its entity listener reports.
#ifndef QEL_ROUTING_ENTITY_KIND_HPP
#define QEL_ROUTING_ENTITY_KIND_HPP

#include <cstdint>

namespace qel::routing {

enum EntityKind : int32_t {
    ROUTING_SERVICE = 0,
    DOMAIN_ROUTE = 1,
    CONNECTION = 2,  // a participant or a connection
    SESSION = 3,
    AUTO_ROUTE = 4,
    ROUTE = 5,
    INPUT = 6,
    OUTPUT = 7
};

}  // namespace qel::routing

#endif
