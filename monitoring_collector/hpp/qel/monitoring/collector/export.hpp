// Visibility of the collector library's class interface.
#ifndef QEL_MONITORING_COLLECTOR_EXPORT_HPP
#define QEL_MONITORING_COLLECTOR_EXPORT_HPP

#define QEL_COLLECTOR_API __attribute__((visibility("default")))

#endif
