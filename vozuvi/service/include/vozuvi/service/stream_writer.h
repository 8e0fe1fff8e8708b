/* Engine stream writers: a route output. The stream port plus the adapter stream writer that the
 * port's connection creates for it while the output is enabled. Writes go through the output
 * transformation and the adapter; the adapter's stream requests become OUTPUT_STREAM_REQUEST
 * events of the route through the upper listener. */
#ifndef VOZUVI_SERVICE_STREAM_WRITER_H
#define VOZUVI_SERVICE_STREAM_WRITER_H

#include "vozuvi/service/stream_port.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIStreamWriter;

/* The route's stream-request callback (VOZUVITopicRoute_onOutputStreamRequestReceived): fires
 * OUTPUT_STREAM_REQUEST with a copy of the status. Runs on the adapter's thread. */
typedef DDS_Boolean (*VOZUVIStreamWriter_OnOutputStreamRequestFunction)(
        struct VOZUVITopicRoute *route, struct VOZUVIStreamWriter *writer,
        const QEL_RoutingServiceOutputStreamRequestStatus *status);

typedef struct VOZUVIStreamWriterUpperListener {
    struct VOZUVITopicRoute *listenerData;
    VOZUVIStreamWriter_OnOutputStreamRequestFunction onOutputStreamRequest;
} VOZUVIStreamWriterUpperListener;

typedef struct VOZUVIStreamWriter {
    VOZUVIStreamPort parent;
    QEL_RoutingServiceStreamWriterExt *adapterWriter; /* null while disabled */
    VOZUVIStreamWriterUpperListener upperListener;
    QEL_RoutingServiceStreamWriterListenerExt adapterListener;
    /* As for readers: an adapter writer could not be deleted and may still call back; the
     * adapter's listener calls in progress and whether they still reach the route. */
    DDS_Boolean adapterUndeleted;
    DDS_Long listenerCalls;
    DDS_Boolean listenerDetached;
} VOZUVIStreamWriter;

/* As VOZUVIStreamReader_new for an output (kind 7, "struct VOZUVIStreamWriter"). */
VOZUVIStreamWriter *VOZUVIStreamWriter_new(VOZUVICfgFileRouteStreamPort *configuration,
                                           const RODIDAVEResourceIdentifier *routeResourceId,
                                           struct VOZUVISession *session, struct VOZUVITopicRoute *route,
                                           const VOZUVIStreamWriterUpperListener *listener,
                                           VOZUVIServiceContext *context);
DDS_Boolean VOZUVIStreamWriter_enable(VOZUVIStreamWriter *self);
DDS_Boolean VOZUVIStreamWriter_disable(VOZUVIStreamWriter *self);
DDS_Boolean VOZUVIStreamWriter_isEnabled(const VOZUVIStreamWriter *self);
void VOZUVIStreamWriter_finalize(VOZUVIStreamWriter *self);
void VOZUVIStreamWriter_delete(VOZUVIStreamWriter *self);
DDS_Boolean VOZUVIStreamWriter_updateI(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *current,
                                       const VOZUVICfgFileRouteStreamPort *update);

/* Writes through the transformation and the adapter; returns the number written. With params
 * (non-null) only the first sample is written, through write_with_params, whose info array is
 * the one-element array {params}. Errors land in the port's environment. */
int VOZUVIStreamWriter_write(VOZUVIStreamWriter *self, const QEL_RoutingServiceSample *samples,
                             const QEL_RoutingServiceSampleInfo *infos, int count, void *params);

/* The adapter listener callback (listener data = the engine writer). */
void VOZUVIStreamWriter_onAdapterOutputStreamRequestReceived(QEL_RoutingServiceStreamWriterExt *adapterWriter,
                                                             void *listenerData,
                                                             const QEL_RoutingServiceOutputStreamRequestStatus *status);

VESK_EXTERN_C_END

#endif
