/* The route API for processors: the handles a processor receives (route, inputs, outputs, route
 * events) and the functions that read and take samples from inputs, write them to outputs and
 * expose names, stream descriptions, adapter objects, user data, the route's period and its
 * wake-up.
 *
 * The handles are opaque. They are valid while the route exists; an input or output handle is
 * usable for data while its port is enabled (between its ENABLED and DISABLED events).
 * Every function checks its arguments ("bad parameter ..."), logs a failure and returns false,
 * null or 0; none throws. The functions are meant to be called from the processor's
 * on_route_event, on the session thread that processes the route. Plain C. */
#ifndef VOZUVI_SERVICELIB_ROUTING_SERVICE_ROUTE_H
#define VOZUVI_SERVICELIB_ROUTING_SERVICE_ROUTE_H

#include "basrel/plugin.h"
#include "vozuvi/serviceLib/export.h"

VESK_EXTERN_C_BEGIN

struct DDS_DataReaderImpl;
struct DDS_DataWriterImpl;

/* ---- Handles ---------------------------------------------------------------------------------- */

/* QEL_RoutingServiceRouteImpl and QEL_RoutingServiceRouteEventImpl are declared by the SDK. */
struct QEL_RoutingServiceInputImpl;
typedef struct QEL_RoutingServiceInputImpl QEL_RoutingServiceInputImpl;
struct QEL_RoutingServiceOutputImpl;
typedef struct QEL_RoutingServiceOutputImpl QEL_RoutingServiceOutputImpl;

/* ---- Route event kinds ------------------------------------------------------------------------ */

typedef enum QEL_RoutingServiceRouteEventKind {
    QEL_ROUTING_SERVICE_ROUTE_EVENT_NONE = 0,
    QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED = 1,   /* entity: the input, data: its index */
    QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED = 2,  /* entity: the input, data: its index */
    QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED = 3,  /* entity: the output, data: its index */
    QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_DISABLED = 4, /* entity: the output, data: its index */
    QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED = 5,
    QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STOPPED = 6,
    QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING = 7,
    QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED = 8,
    QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS = 9,
    QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION = 10,
    QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_STREAM_REQUEST = 11, /* entity: the output, data: the
                                                                   request status */
    QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP = 12,
    QEL_ROUTING_SERVICE_ROUTE_EVENT_INVALID = 13
} QEL_RoutingServiceRouteEventKind;

#define QEL_ROUTING_SERVICE_ROUTE_EVENT_KIND_COUNT 14

/* Name of a kind ("NONE" .. "INVALID"; kind 10 is spelled "PERODIC_ACTION"); null (logged) for a
 * value outside 0..13. */
OSPREL_API const char *QEL_RoutingServiceRouteEventKind_to_string(QEL_RoutingServiceRouteEventKind kind);

/* ---- Records ---------------------------------------------------------------------------------- */

/* Samples handed out by take and read: a loan until return_loan with the same record. */
typedef struct QEL_RoutingServiceLoanedSamples {
    QEL_RoutingServiceSample *sample_array;
    QEL_RoutingServiceSampleInfo *info_array;
    DDS_Long length;
} QEL_RoutingServiceLoanedSamples;

/* A stream request received by an output (for DDS, a service-request instance). */
struct QEL_RoutingServiceOutputStreamRequestStatus {
    DDS_Octet request_guid[16];          /* identity of the request's instance */
    DDS_UnsignedLongLong instance_handle; /* instance of the service-request stream */
    DDS_Long service_id;
    DDS_Long instance_state;              /* 1 alive, else disposed or unregistered */
};

OSPREL_API void QEL_RoutingServiceOutputStreamRequestStatus_initialize(QEL_RoutingServiceOutputStreamRequestStatus *self);
/* Copies every field; returns dst, or null when either argument is null. */
OSPREL_API QEL_RoutingServiceOutputStreamRequestStatus *QEL_RoutingServiceOutputStreamRequestStatus_copy(
        QEL_RoutingServiceOutputStreamRequestStatus *dst, const QEL_RoutingServiceOutputStreamRequestStatus *src);
/* Zeroes the record. */
OSPREL_API void QEL_RoutingServiceOutputStreamRequestStatus_finalize(QEL_RoutingServiceOutputStreamRequestStatus *self);

/* ---- Route ------------------------------------------------------------------------------------ */

OSPREL_API DDS_Long QEL_RoutingServiceRoute_get_input_count(QEL_RoutingServiceRouteImpl *self);
OSPREL_API DDS_Long QEL_RoutingServiceRoute_get_output_count(QEL_RoutingServiceRouteImpl *self);
/* Null when the index is outside 0..count-1 or the port is not enabled. */
OSPREL_API QEL_RoutingServiceInputImpl *QEL_RoutingServiceRoute_get_input_at(QEL_RoutingServiceRouteImpl *self,
                                                                             DDS_Long index);
OSPREL_API QEL_RoutingServiceOutputImpl *QEL_RoutingServiceRoute_get_output_at(QEL_RoutingServiceRouteImpl *self,
                                                                               DDS_Long index);
/* True when the port (and its transformation, if any) is enabled. */
OSPREL_API DDS_Boolean QEL_RoutingServiceRoute_is_input_enabled(QEL_RoutingServiceRouteImpl *self, DDS_Long index);
OSPREL_API DDS_Boolean QEL_RoutingServiceRoute_is_output_enabled(QEL_RoutingServiceRouteImpl *self, DDS_Long index);
OSPREL_API QEL_RoutingServiceInputImpl *QEL_RoutingServiceRoute_lookup_input_by_name(QEL_RoutingServiceRouteImpl *self,
                                                                                     const char *input_name);
OSPREL_API QEL_RoutingServiceOutputImpl *QEL_RoutingServiceRoute_lookup_output_by_name(QEL_RoutingServiceRouteImpl *self,
                                                                                       const char *output_name);
/* Iteration over every port in configuration order, enabled or not. */
OSPREL_API QEL_RoutingServiceInputImpl *QEL_RoutingServiceRoute_get_first_input(QEL_RoutingServiceRouteImpl *self);
OSPREL_API QEL_RoutingServiceInputImpl *QEL_RoutingServiceRoute_get_next_input(QEL_RoutingServiceRouteImpl *self,
                                                                               QEL_RoutingServiceInputImpl *prev_input);
OSPREL_API QEL_RoutingServiceOutputImpl *QEL_RoutingServiceRoute_get_first_output(QEL_RoutingServiceRouteImpl *self);
OSPREL_API QEL_RoutingServiceOutputImpl *QEL_RoutingServiceRoute_get_next_output(QEL_RoutingServiceRouteImpl *self,
                                                                                 QEL_RoutingServiceOutputImpl *prev_output);
OSPREL_API const char *QEL_RoutingServiceRoute_get_full_name(QEL_RoutingServiceRouteImpl *self);
/* Changes the period of the route's PERIODIC_ACTION events; zero and infinite are refused. */
OSPREL_API DDS_Boolean QEL_RoutingServiceRoute_set_period(QEL_RoutingServiceRouteImpl *self,
                                                          const DDS_Duration_t *period);
OSPREL_API DDS_Boolean QEL_RoutingServiceRoute_get_period(QEL_RoutingServiceRouteImpl *self, DDS_Duration_t *period);
/* Fires a WAKEUP event (delivered at a later handler call). */
OSPREL_API DDS_Boolean QEL_RoutingServiceRoute_wakeup_route(QEL_RoutingServiceRouteImpl *self);

/* ---- Route events ----------------------------------------------------------------------------- */

OSPREL_API QEL_RoutingServiceRouteEventKind QEL_RoutingServiceRouteEvent_get_kind(QEL_RoutingServiceRouteEventImpl *self);
OSPREL_API QEL_RoutingServiceRouteImpl *QEL_RoutingServiceRouteEvent_get_route(QEL_RoutingServiceRouteEventImpl *self);
/* The input or output handle of port and stream-request events, else null. */
OSPREL_API void *QEL_RoutingServiceRouteEvent_get_affected_entity(QEL_RoutingServiceRouteEventImpl *self);
/* Port events: a pointer to the port's 32-bit index; OUTPUT_STREAM_REQUEST: the request status. */
OSPREL_API void *QEL_RoutingServiceRouteEvent_get_event_data(QEL_RoutingServiceRouteEventImpl *self);

/* ---- Inputs ----------------------------------------------------------------------------------- */

OSPREL_API DDS_Boolean QEL_RoutingServiceInput_take(QEL_RoutingServiceInputImpl *self,
                                                    QEL_RoutingServiceLoanedSamples *loaned_samples);
OSPREL_API DDS_Boolean QEL_RoutingServiceInput_read(QEL_RoutingServiceInputImpl *self,
                                                    QEL_RoutingServiceLoanedSamples *loaned_samples);
OSPREL_API DDS_Boolean QEL_RoutingServiceInput_take_w_selector(QEL_RoutingServiceInputImpl *self,
                                                               QEL_RoutingServiceLoanedSamples *loaned_samples,
                                                               const QEL_RoutingServiceSelectorState *selector);
OSPREL_API DDS_Boolean QEL_RoutingServiceInput_read_w_selector(QEL_RoutingServiceInputImpl *self,
                                                               QEL_RoutingServiceLoanedSamples *loaned_samples,
                                                               const QEL_RoutingServiceSelectorState *selector);
OSPREL_API DDS_Boolean QEL_RoutingServiceInput_return_loan(QEL_RoutingServiceInputImpl *self,
                                                           QEL_RoutingServiceLoanedSamples *loaned_samples);
OSPREL_API QEL_RoutingServiceContentQuery QEL_RoutingServiceInput_create_content_query(
        QEL_RoutingServiceInputImpl *self, QEL_RoutingServiceContentQuery previous_query,
        const QEL_RoutingServiceSelectorContent *content);
OSPREL_API DDS_Boolean QEL_RoutingServiceInput_delete_content_query(QEL_RoutingServiceInputImpl *self,
                                                                    QEL_RoutingServiceContentQuery query_data);
/* Returns stream_request (its request_guid filled by the adapter) on success, else null. */
OSPREL_API QEL_RoutingServiceStreamRequest *QEL_RoutingServiceInput_create_stream_request(
        QEL_RoutingServiceInputImpl *self, QEL_RoutingServiceStreamRequest *stream_request,
        const DDS_SampleInfo *stream_request_info);
/* Deletes the request with the stream request's service id and the given identity. */
OSPREL_API DDS_Boolean QEL_RoutingServiceInput_delete_stream_request(QEL_RoutingServiceInputImpl *self,
                                                                     const QEL_RoutingServiceStreamRequest *stream_request,
                                                                     const DDS_GUID_t *request_guid);
/* Calls the input's stream reader listener as its adapter would on new data. */
OSPREL_API DDS_Boolean QEL_RoutingServiceInput_notify_stream_reader_listener(QEL_RoutingServiceInputImpl *self);
OSPREL_API const char *QEL_RoutingServiceInput_get_name(QEL_RoutingServiceInputImpl *self);
OSPREL_API const QEL_RoutingServiceStreamInfo *QEL_RoutingServiceInput_get_stream_info(QEL_RoutingServiceInputImpl *self);
OSPREL_API QEL_RoutingServiceConnectionExt *QEL_RoutingServiceInput_get_connection(QEL_RoutingServiceInputImpl *self);
OSPREL_API QEL_RoutingServiceStreamReaderExt *QEL_RoutingServiceInput_get_stream_reader(QEL_RoutingServiceInputImpl *self);
OSPREL_API struct DDS_DataReaderImpl *QEL_RoutingServiceInput_get_dds_reader(QEL_RoutingServiceInputImpl *self);
OSPREL_API void *QEL_RoutingServiceInput_get_user_data(QEL_RoutingServiceInputImpl *self);
OSPREL_API DDS_Boolean QEL_RoutingServiceInput_set_user_data(QEL_RoutingServiceInputImpl *self, void *user_data);
OSPREL_API DDS_Boolean QEL_RoutingServiceInput_is_active(QEL_RoutingServiceInputImpl *self);

/* ---- Outputs ---------------------------------------------------------------------------------- */

OSPREL_API DDS_Boolean QEL_RoutingServiceOutput_write(QEL_RoutingServiceOutputImpl *self,
                                                      const QEL_RoutingServiceSample *sample_array,
                                                      const QEL_RoutingServiceSampleInfo *info_array,
                                                      DDS_Long array_length);
/* info may be null. */
OSPREL_API DDS_Boolean QEL_RoutingServiceOutput_write_sample(QEL_RoutingServiceOutputImpl *self,
                                                             const QEL_RoutingServiceSample data,
                                                             const QEL_RoutingServiceSampleInfo info);
/* Writes the first sample with the write parameters (a DDS_WriteParams_t for DDS outputs). */
OSPREL_API DDS_Boolean QEL_RoutingServiceOutput_write_w_params(QEL_RoutingServiceOutputImpl *self,
                                                               const QEL_RoutingServiceSample *sample_array,
                                                               const QEL_RoutingServiceSampleInfo *info_array,
                                                               DDS_Long array_length, const void *write_params);
OSPREL_API const char *QEL_RoutingServiceOutput_get_name(QEL_RoutingServiceOutputImpl *self);
OSPREL_API const QEL_RoutingServiceStreamInfo *QEL_RoutingServiceOutput_get_stream_info(QEL_RoutingServiceOutputImpl *self);
OSPREL_API QEL_RoutingServiceConnectionExt *QEL_RoutingServiceOutput_get_connection(QEL_RoutingServiceOutputImpl *self);
OSPREL_API QEL_RoutingServiceStreamWriterExt *QEL_RoutingServiceOutput_get_stream_writer(QEL_RoutingServiceOutputImpl *self);
OSPREL_API struct DDS_DataWriterImpl *QEL_RoutingServiceOutput_get_dds_writer(QEL_RoutingServiceOutputImpl *self);
OSPREL_API void *QEL_RoutingServiceOutput_get_user_data(QEL_RoutingServiceOutputImpl *self);
OSPREL_API DDS_Boolean QEL_RoutingServiceOutput_set_user_data(QEL_RoutingServiceOutputImpl *self, void *user_data);

VESK_EXTERN_C_END

#endif
