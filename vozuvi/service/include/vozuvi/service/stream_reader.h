/* Engine stream readers: a route input. The stream port plus the adapter stream reader that the
 * port's connection creates for it while the input is enabled. Reads and takes go through the
 * adapter and the input transformation; the adapter's data-available notification becomes a
 * DATA_ON_INPUTS event of the route through the upper listener. */
#ifndef VOZUVI_SERVICE_STREAM_READER_H
#define VOZUVI_SERVICE_STREAM_READER_H

#include "vozuvi/service/stream_port.h"

VESK_EXTERN_C_BEGIN

/* The route's data callback (VOZUVITopicRoute_onDataAvailable): fires DATA_ON_INPUTS. It runs on
 * the adapter's thread and must not block. */
typedef DDS_Boolean (*VOZUVIStreamReader_OnDataAvailableFunction)(struct VOZUVITopicRoute *route);

typedef struct VOZUVIStreamReaderUpperListener {
    struct VOZUVITopicRoute *listenerData;
    VOZUVIStreamReader_OnDataAvailableFunction onDataAvailable;
} VOZUVIStreamReaderUpperListener;

typedef struct VOZUVIStreamReader {
    VOZUVIStreamPort parent;
    QEL_RoutingServiceStreamReaderExt *adapterReader; /* null while disabled */
    VOZUVIStreamReaderUpperListener upperListener;
    DDS_Boolean dataAvailable;                        /* set by the adapter's thread */
    struct VOZUVIStreamReader *self;                  /* the input handle's object */
    QEL_RoutingServiceStreamReaderListenerExt adapterListener; /* {reader, VOZUVIStreamReader_onDataAvailable} */
    /* Set when deleting an adapter reader failed: it is forgotten (never deleted twice), but it
     * may still call back, so the input is kept until the adapter connection is gone. */
    DDS_Boolean adapterUndeleted;
    /* The adapter's calls into the listener in progress, and whether they still reach the route
     * (cleared once the input is finalised with an adapter reader it could not delete). */
    DDS_Long listenerCalls;
    DDS_Boolean listenerDetached;
} VOZUVIStreamReader;

/* Allocates ("struct VOZUVIStreamReader") and initialises an input of `route`: resource identifier
 * (kind 6, the port element's name, child of routeResourceId), the "CREATE" entity-listener
 * bracket, the stream port, the upper listener, and the port's first `transformation` child.
 * Null (logged) on failure; the route then logs its own creation failure of "input". */
VOZUVIStreamReader *VOZUVIStreamReader_new(VOZUVICfgFileRouteStreamPort *configuration,
                                           const RODIDAVEResourceIdentifier *routeResourceId,
                                           struct VOZUVISession *session, struct VOZUVITopicRoute *route,
                                           const VOZUVIStreamReaderUpperListener *listener,
                                           VOZUVIServiceContext *context);
/* Creates the adapter stream reader (the type must be complete). */
DDS_Boolean VOZUVIStreamReader_enable(VOZUVIStreamReader *self);
/* Deletes the adapter stream reader and the transformation's plug-in object. */
DDS_Boolean VOZUVIStreamReader_disable(VOZUVIStreamReader *self);
/* Adapter reader exists and, with a transformation, its plug-in object too. */
DDS_Boolean VOZUVIStreamReader_isEnabled(const VOZUVIStreamReader *self);
/* Disables, brackets the deletion for the entity listener, finalises port and identifier. */
void VOZUVIStreamReader_finalize(VOZUVIStreamReader *self);
/* Finalises and frees a reader made by VOZUVIStreamReader_new (null is ignored). A reader whose
 * adapter reader could not be deleted is handed to its connection instead, which frees it once
 * the adapter connection is gone. */
void VOZUVIStreamReader_delete(VOZUVIStreamReader *self);
DDS_Boolean VOZUVIStreamReader_updateI(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *current,
                                       const VOZUVICfgFileRouteStreamPort *update);

/* Reads or takes (selector may be null). The arrays and count are out-parameters, a loan of the
 * adapter (no transformation) or of the transformation; errors land in the port's environment. */
void VOZUVIStreamReader_readOrTakeI(VOZUVIStreamReader *self, QEL_RoutingServiceSample **samples,
                                    QEL_RoutingServiceSampleInfo **infos, int *count, DDS_Boolean take,
                                    const QEL_RoutingServiceSelectorState *selector);
/* Gives a loan from readOrTakeI back: to the transformation when the port has one, else to the
 * adapter. Errors land in the port's environment; false then. */
DDS_Boolean VOZUVIStreamReader_returnLoan(VOZUVIStreamReader *self, QEL_RoutingServiceSample *samples,
                                          QEL_RoutingServiceSampleInfo *infos, int count);

/* The adapter listener callback (listener data = the engine reader). */
void VOZUVIStreamReader_onDataAvailable(QEL_RoutingServiceStreamReaderExt *adapterReader, void *listenerData);

VESK_EXTERN_C_END

#endif
