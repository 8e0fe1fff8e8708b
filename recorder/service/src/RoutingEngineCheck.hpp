// Creates the routing engine compiled into this library from a routing document, without
// starting it, and deletes it again: whether the engine accepts the document that a tool
// configuration was translated into. The recording service object creates its engine the same
// way; the tests of the translation use this entry.
#ifndef QEL_RECORDING_SERVICE_ROUTING_ENGINE_CHECK_HPP
#define QEL_RECORDING_SERVICE_ROUTING_ENGINE_CHECK_HPP

#include <string>

#include "qel/recording/ApplicationRoleKind.hpp"
#include "qel/recording/export.hpp"

namespace qel::recording::service::detail {

// True when the engine was created from `routing_xml` for the routing_service `service_name`.
QEL_RECORDING_API bool create_routing_engine(const std::string &routing_xml, const std::string &service_name,
                                             ApplicationRoleKind role);

}  // namespace qel::recording::service::detail

#endif
