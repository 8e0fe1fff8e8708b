// A routing engine made from one XML configuration text, without the default configuration files,
// as the collector's route tests and benchmarks start it. Needs the routing service library
// (qel/routing/RoutingServiceImpl.hpp) on the including target.
#ifndef COLLECTORTEST_ENGINE_FROM_XML_HPP
#define COLLECTORTEST_ENGINE_FROM_XML_HPP

#include <string>

#include "qel/routing/RoutingServiceImpl.hpp"

namespace collectortest {

// The engine named `service_name` configured by `xml`, or nullptr when the text is refused.
inline QEL_RoutingService *engine_from_xml(const std::string &xml, const char *service_name = "svc")
{
    QEL_RoutingServiceProperty property;
    QEL_RoutingServiceProperty_initialize(&property);
    const char *strings[] = {xml.c_str()};
    property.cfg_strings = strings;
    property.cfg_strings_count = 1;
    property.service_name = DDS_String_dup(service_name);
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    QEL_RoutingService *service = QEL_RoutingService_new(&property);
    // The strings belong to the caller: finalize must not free them.
    property.cfg_strings = nullptr;
    property.cfg_strings_count = 0;
    QEL_RoutingServiceProperty_finalize(&property);
    return service;
}

}  // namespace collectortest

#endif
