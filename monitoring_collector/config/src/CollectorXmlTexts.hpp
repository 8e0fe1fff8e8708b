// The collector's compiled-in texts, each an array of string pieces and their count (generated
// at build time from monitoring_collector/config/xml and the routing engine's common
// definitions).
#ifndef QEL_MONITORING_COLLECTOR_CONFIG_XML_TEXTS_HPP
#define QEL_MONITORING_COLLECTOR_CONFIG_XML_TEXTS_HPP

extern const char *const COLLECTOR_SERVICE_XSD[];
extern const int COLLECTOR_SERVICE_XSD_COUNT;
extern const char *const COLLECTOR_SERVICE_XSLT[];
extern const int COLLECTOR_SERVICE_XSLT_COUNT;
extern const char *const COLLECTOR_COMMON_DEFINITIONS_XSD[];
extern const int COLLECTOR_COMMON_DEFINITIONS_XSD_COUNT;

#endif
