/* Configuration update of a topic route: what may change while the route is enabled, and how the
 * change reaches the processor, the transformation and the first input and output; the route's
 * monitoring settings. Called by remote administration and by auto routes (for every route they
 * generated). */
#ifndef VOZUVI_SERVICE_TOPIC_ROUTE_UPDATE_H
#define VOZUVI_SERVICE_TOPIC_ROUTE_UPDATE_H

#include "vozuvi/service/topic_route.h"

VESK_EXTERN_C_BEGIN

struct VOZUVICfgFileTopicRoute;
struct VOZUVICfgFileEntityMonitoring;

/* Applies a new route configuration (parsed and set up, owned by the caller) to the current one
 * in place and to its running route, if any (found in its session's route list, or for a
 * generated route among its auto route's routes). */
DDS_Boolean VOZUVITopicRoute_update(struct VOZUVICfgFileTopicRoute *current, struct VOZUVICfgFileTopicRoute *update);
/* The same for a known route (null: the configuration has no running route). */
DDS_Boolean VOZUVITopicRoute_updateI(VOZUVITopicRoute *route, struct VOZUVICfgFileTopicRoute *current,
                                     struct VOZUVICfgFileTopicRoute *update);

/* The running route of a configuration (also of a generated one), or null. */
VOZUVITopicRoute *VOZUVITopicRoute_fromConfiguration(const struct VOZUVICfgFileTopicRoute *configuration);

/* Bit 0 of flags asks for the compatibility check; apply false only checks. */
#define VOZUVI_TOPIC_ROUTE_MONITORING_CHECK 0x1
DDS_Boolean VOZUVITopicRoute_updateMonitoringCfg(DDS_Boolean *changed, struct VOZUVICfgFileTopicRoute *configuration,
                                                 const struct VOZUVICfgFileEntityMonitoring *monitoring, DDS_Long flags,
                                                 DDS_Boolean apply);
/* Creates the route's observable when the service runs monitoring and the route's settings ask
 * for it (an enabled route reports its state at once) and resets the statistics. True also when
 * there is nothing to do; a failed creation gives the settings' ignore-failure flag. */
DDS_Boolean VOZUVITopicRoute_enableMonitoring(VOZUVITopicRoute *self);
DDS_Boolean VOZUVITopicRoute_updateMonitoringCfgI(VOZUVITopicRoute *route, DDS_Boolean *changed,
                                                  struct VOZUVICfgFileTopicRoute *configuration,
                                                  const struct VOZUVICfgFileEntityMonitoring *monitoring,
                                                  DDS_Long flags, DDS_Boolean apply);

VESK_EXTERN_C_END

#endif
