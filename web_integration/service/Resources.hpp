// Texts compiled into the web integration service library (sources in web_integration/resource):
// the document type definition of the configuration files, in pieces concatenated in order.
#ifndef QEL_TAMSEL_RESOURCES_HPP
#define QEL_TAMSEL_RESOURCES_HPP

#include "utils/Export.hpp"

TAMSEL_API extern const char *const WEB_INTEGRATION_SERVICE_DTD[];
TAMSEL_API extern const int WEB_INTEGRATION_SERVICE_DTD_COUNT;

#endif
