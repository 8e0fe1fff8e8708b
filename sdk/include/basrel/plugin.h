/* Function tables of the routing plug-in interface.
 *
 * An adapter plug-in makes connections; a connection makes sessions, stream readers and stream
 * writers and hands out stream discovery readers; a processor plug-in makes processors; a
 * transformation plug-in makes transformations. Each table is a plain record of function
 * pointers filled by its maker. Plug-in tables begin with an init number and two versions; the
 * object tables end with the user object, an opaque pointer the engine passes back as the first
 * argument of the table's operations. Every operation takes the environment last; a plug-in
 * reports failure by setting an error in it (and, for creating operations, returning null).
 *
 * Plain C; the layouts are checked at compile time. */
#ifndef BASREL_PLUGIN_H
#define BASREL_PLUGIN_H

#include "basrel/records.h"
#include "vesk/types/sequence.h"

VESK_EXTERN_C_BEGIN

/* ----------------------------------------------------------------------------------------- */
/* Init numbers and the interface version                                                    */
/* ----------------------------------------------------------------------------------------- */

#define QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER 8283884
#define QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER 8765432
#define QEL_ROUTING_SERVICE_TRANSFORMATION_PLUGIN_INIT_NUMBER 9876543
#define QEL_ROUTING_SERVICE_LEGACY_ADAPTER_PLUGIN_INIT_NUMBER 7654321

/* Version of the plug-in interface described here; plug-ins put it in their built-with version. */
#define QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR 7
#define QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR 7
#define QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE 0
#define QEL_ROUTING_SERVICE_INTERFACE_VERSION_REVISION 0

/* The fields every plug-in table starts with, in this order. The engine reads them before it
 * knows the table's kind. */
typedef struct QEL_RoutingServicePluginHeader {
    DDS_Long init_number;
    QEL_RoutingServiceVersion built_with_version; /* interface version the plug-in was built against */
    QEL_RoutingServiceVersion plugin_version;     /* the plug-in's own version */
} QEL_RoutingServicePluginHeader;

/* Create function exported by a plug-in library under a plain name: takes the plug-in's
 * properties (null for built-in plug-ins) and returns its plug-in table, or null. */
typedef void *(*QEL_RoutingServicePluginCreateFunction)(const QEL_RoutingServiceProperties *properties,
                                                         QEL_RoutingServiceEnvironment *env);

/* ----------------------------------------------------------------------------------------- */
/* Opaque data                                                                               */
/* ----------------------------------------------------------------------------------------- */

/* Samples and sample infos are opaque to the interface (the DDS adapter passes DDS_DynamicData
 * and DDS_SampleInfo); arrays are a pointer to the first element plus a count. */
typedef void *QEL_RoutingServiceSample;
typedef void *QEL_RoutingServiceSampleInfo;

/* Handle of a transformation made by a transformation plug-in. */
typedef void *QEL_RoutingServiceTransformation;

/* Handle of a content query made by a stream reader. */
typedef void *QEL_RoutingServiceContentQuery;

/* Handles that processors receive; the engine defines them with its route API. */
struct QEL_RoutingServiceRouteImpl;
typedef struct QEL_RoutingServiceRouteImpl QEL_RoutingServiceRouteImpl;
struct QEL_RoutingServiceRouteEventImpl;
typedef struct QEL_RoutingServiceRouteEventImpl QEL_RoutingServiceRouteEventImpl;

/* Status of the stream requests accepted by an output, handed by an adapter's stream writer to
 * its listener; the engine defines it with its route API. */
struct QEL_RoutingServiceOutputStreamRequestStatus;
typedef struct QEL_RoutingServiceOutputStreamRequestStatus QEL_RoutingServiceOutputStreamRequestStatus;

/* ----------------------------------------------------------------------------------------- */
/* Selectors and stream requests                                                             */
/* ----------------------------------------------------------------------------------------- */

/* A content expression with its parameters (a DDS string sequence, as the middleware's query
 * conditions take them). */
typedef struct QEL_RoutingServiceSelectorContent {
    char *expression; /* may be null: no content selection */
    DDS_StringSeq expression_parameters;
} QEL_RoutingServiceSelectorContent;

/* An instance handle inside a selector: 16-byte key hash, its length and a validity flag, byte
 * for byte the 24-byte layout of the platform's DDS_InstanceHandle_t (so the two copy with
 * memcpy). */
typedef struct QEL_RoutingServiceInstanceHandle {
    DDS_Octet key_hash[16];
    DDS_UnsignedLong key_hash_length;
    DDS_Long is_valid;
} QEL_RoutingServiceInstanceHandle;

/* Values of `instance_selection`. */
#define QEL_ROUTING_SERVICE_SELECTOR_ANY_INSTANCE 0
#define QEL_ROUTING_SERVICE_SELECTOR_SPECIFIC_INSTANCE 1
#define QEL_ROUTING_SERVICE_SELECTOR_NEXT_INSTANCE 2

/* What take_with_selector and read_with_selector select. */
typedef struct QEL_RoutingServiceSelectorState {
    DDS_UnsignedLong sample_state_mask;
    DDS_UnsignedLong view_state_mask;
    DDS_UnsignedLong instance_state_mask;
    DDS_Long instance_selection; /* 1: that instance, 2: the instance after it, else all */
    QEL_RoutingServiceInstanceHandle instance_handle;
    DDS_Long max_sample_count;
    QEL_RoutingServiceSelectorContent content;
    QEL_RoutingServiceContentQuery content_query; /* from create_content_query, or null; when set
                                                     the state masks are not applied */
} QEL_RoutingServiceSelectorState;

/* A stream request (for DDS, a topic query) passed to a stream reader's create_stream_request.
 * The adapter writes the identity of the request it created into `request_guid` (the 16 bytes
 * of a DDS_GUID_t). */
typedef struct QEL_RoutingServiceStreamRequest {
    DDS_Long service_id;
    DDS_Octet request_guid[16];
    DDS_Octet *body;
    DDS_Long body_length;
} QEL_RoutingServiceStreamRequest;

/* ----------------------------------------------------------------------------------------- */
/* Tables                                                                                    */
/* ----------------------------------------------------------------------------------------- */

struct QEL_RoutingServiceAdapterPluginExt;
struct QEL_RoutingServiceConnectionExt;
struct QEL_RoutingServiceSessionExt;
struct QEL_RoutingServiceStreamReaderExt;
struct QEL_RoutingServiceStreamWriterExt;
struct QEL_RoutingServiceProcessorPlugin;
struct QEL_RoutingServiceProcessor;
struct QEL_RoutingServiceTransformationPlugin;

/* Given by the engine to an adapter: the adapter calls on_data_available(reader, listener_data)
 * when the reader it was given to has data available. */
typedef struct QEL_RoutingServiceStreamReaderListenerExt {
    void *listener_data;
    void (*on_data_available)(struct QEL_RoutingServiceStreamReaderExt *stream_reader,
                              void *listener_data);
} QEL_RoutingServiceStreamReaderListenerExt;

/* Given by the engine to an adapter's stream writer: the adapter calls
 * on_output_stream_request(writer, listener_data, status) when its output accepts stream
 * requests. */
typedef struct QEL_RoutingServiceStreamWriterListenerExt {
    void *listener_data;
    void (*on_output_stream_request)(struct QEL_RoutingServiceStreamWriterExt *stream_writer,
                                     void *listener_data,
                                     const QEL_RoutingServiceOutputStreamRequestStatus *status);
} QEL_RoutingServiceStreamWriterListenerExt;

/* Adapter plug-in (init number 8283884). */
typedef struct QEL_RoutingServiceAdapterPluginExt {
    DDS_Long init_number;
    QEL_RoutingServiceVersion built_with_version;
    QEL_RoutingServiceVersion plugin_version;
    void (*delete_plugin)(struct QEL_RoutingServiceAdapterPluginExt *plugin,
                          QEL_RoutingServiceEnvironment *env);
    struct QEL_RoutingServiceConnectionExt *(*create_connection)(
            void *user_object, const char *application_name, const char *group_name,
            const QEL_RoutingServiceStreamReaderListenerExt *output_stream_discovery_listener,
            const QEL_RoutingServiceStreamReaderListenerExt *input_stream_discovery_listener,
            QEL_RoutingServiceTypeInfo **registered_types, int registered_type_count,
            const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);
    void (*delete_connection)(void *user_object, struct QEL_RoutingServiceConnectionExt *connection,
                              QEL_RoutingServiceEnvironment *env);
    void *user_object;
} QEL_RoutingServiceAdapterPluginExt;

/* Connection. */
typedef struct QEL_RoutingServiceConnectionExt {
    struct QEL_RoutingServiceSessionExt *(*create_session)(
            void *user_object, const QEL_RoutingServiceProperties *properties,
            QEL_RoutingServiceEnvironment *env);
    void (*delete_session)(void *user_object, struct QEL_RoutingServiceSessionExt *session,
                           QEL_RoutingServiceEnvironment *env);
    struct QEL_RoutingServiceStreamReaderExt *(*create_stream_reader)(
            void *user_object, struct QEL_RoutingServiceSessionExt *session,
            const QEL_RoutingServiceStreamInfo *stream_info,
            const QEL_RoutingServiceProperties *properties,
            const QEL_RoutingServiceStreamReaderListenerExt *listener,
            QEL_RoutingServiceEnvironment *env);
    void (*delete_stream_reader)(void *user_object, struct QEL_RoutingServiceStreamReaderExt *stream_reader,
                                 QEL_RoutingServiceEnvironment *env);
    struct QEL_RoutingServiceStreamWriterExt *(*create_stream_writer)(
            void *user_object, struct QEL_RoutingServiceSessionExt *session,
            const QEL_RoutingServiceStreamInfo *stream_info,
            const QEL_RoutingServiceProperties *properties,
            const QEL_RoutingServiceStreamWriterListenerExt *listener,
            QEL_RoutingServiceEnvironment *env);
    void (*delete_stream_writer)(void *user_object, struct QEL_RoutingServiceStreamWriterExt *stream_writer,
                                 QEL_RoutingServiceEnvironment *env);
    /* Null result: the adapter discovers nothing in that direction (not an error). */
    struct QEL_RoutingServiceStreamReaderExt *(*get_input_stream_discovery_reader)(
            void *user_object, QEL_RoutingServiceEnvironment *env);
    struct QEL_RoutingServiceStreamReaderExt *(*get_output_stream_discovery_reader)(
            void *user_object, QEL_RoutingServiceEnvironment *env);
    /* Reader of a built-in topic of the connection. */
    struct QEL_RoutingServiceStreamReaderExt *(*lookup_builtin_stream_reader)(
            void *user_object, const char *topic_name, QEL_RoutingServiceEnvironment *env);
    /* Required for discovered streams whose representation kind is not 0. */
    QEL_RoutingServiceTypeRepresentation (*copy_type_representation)(
            void *user_object, QEL_RoutingServiceTypeRepresentationKind kind,
            QEL_RoutingServiceTypeRepresentation representation, QEL_RoutingServiceEnvironment *env);
    void (*delete_type_representation)(void *user_object, QEL_RoutingServiceTypeRepresentationKind kind,
                                       QEL_RoutingServiceTypeRepresentation representation,
                                       QEL_RoutingServiceEnvironment *env);
    const char *(*to_string)(void *user_object, QEL_RoutingServiceEnvironment *env);
    void (*update)(void *user_object, const QEL_RoutingServiceProperties *properties,
                   QEL_RoutingServiceEnvironment *env);
    void *user_object;
} QEL_RoutingServiceConnectionExt;

/* Session. */
typedef struct QEL_RoutingServiceSessionExt {
    void (*update)(void *user_object, const QEL_RoutingServiceProperties *properties,
                   QEL_RoutingServiceEnvironment *env);
    void *user_object;
} QEL_RoutingServiceSessionExt;

/* Stream reader (also the table of stream discovery readers, whose samples are
 * QEL_RoutingServiceStreamInfo pointers). Arrays handed out are a loan until return_loan. */
typedef struct QEL_RoutingServiceStreamReaderExt {
    void (*take)(void *user_object, QEL_RoutingServiceSample **sample_array,
                 QEL_RoutingServiceSampleInfo **info_array, int *count,
                 QEL_RoutingServiceEnvironment *env);
    void (*read)(void *user_object, QEL_RoutingServiceSample **sample_array,
                 QEL_RoutingServiceSampleInfo **info_array, int *count,
                 QEL_RoutingServiceEnvironment *env);
    void (*take_with_selector)(void *user_object, QEL_RoutingServiceSample **sample_array,
                               QEL_RoutingServiceSampleInfo **info_array, int *count,
                               const QEL_RoutingServiceSelectorState *selector,
                               QEL_RoutingServiceEnvironment *env);
    void (*read_with_selector)(void *user_object, QEL_RoutingServiceSample **sample_array,
                               QEL_RoutingServiceSampleInfo **info_array, int *count,
                               const QEL_RoutingServiceSelectorState *selector,
                               QEL_RoutingServiceEnvironment *env);
    void (*return_loan)(void *user_object, QEL_RoutingServiceSample *sample_array,
                        QEL_RoutingServiceSampleInfo *info_array, int count,
                        QEL_RoutingServiceEnvironment *env);
    QEL_RoutingServiceContentQuery (*create_content_query)(
            void *user_object, QEL_RoutingServiceContentQuery previous_query,
            const QEL_RoutingServiceSelectorContent *content, QEL_RoutingServiceEnvironment *env);
    void (*delete_content_query)(void *user_object, QEL_RoutingServiceContentQuery query,
                                 QEL_RoutingServiceEnvironment *env);
    /* GUID of the underlying reader. */
    void (*get_guid)(void *user_object, DDS_GUID_t *guid);
    /* Failure is reported through env only. */
    void (*create_stream_request)(void *user_object, QEL_RoutingServiceStreamRequest *stream_request,
                                  const DDS_SampleInfo *stream_request_info,
                                  QEL_RoutingServiceEnvironment *env);
    /* The request is named by its service id and the GUID create_stream_request wrote. */
    void (*delete_stream_request)(void *user_object, DDS_Long service_id,
                                  const DDS_GUID_t *request_guid, QEL_RoutingServiceEnvironment *env);
    void (*update)(void *user_object, const QEL_RoutingServiceProperties *properties,
                   QEL_RoutingServiceEnvironment *env);
    void *user_object;
} QEL_RoutingServiceStreamReaderExt;

/* Stream writer. */
typedef struct QEL_RoutingServiceStreamWriterExt {
    /* Returns the number of samples written; the info array may be null. */
    int (*write)(void *user_object, const QEL_RoutingServiceSample *sample_array,
                 const QEL_RoutingServiceSampleInfo *info_array, int count,
                 QEL_RoutingServiceEnvironment *env);
    /* The infos carry write parameters (instance state changes such as dispose, unregister). */
    int (*write_with_params)(void *user_object, const QEL_RoutingServiceSample *sample_array,
                             const QEL_RoutingServiceSampleInfo *info_array, int count,
                             QEL_RoutingServiceEnvironment *env);
    /* GUID of the underlying writer; the engine never calls it. */
    void (*get_guid)(void *user_object, DDS_GUID_t *guid);
    void (*update)(void *user_object, const QEL_RoutingServiceProperties *properties,
                   QEL_RoutingServiceEnvironment *env);
    void *user_object;
} QEL_RoutingServiceStreamWriterExt;

/* Processor plug-in (init number 8765432). */
typedef struct QEL_RoutingServiceProcessorPlugin {
    DDS_Long init_number;
    QEL_RoutingServiceVersion built_with_version;
    QEL_RoutingServiceVersion plugin_version;
    void (*delete_plugin)(struct QEL_RoutingServiceProcessorPlugin *plugin,
                          QEL_RoutingServiceEnvironment *env);
    struct QEL_RoutingServiceProcessor *(*create_processor)(
            void *user_object, QEL_RoutingServiceRouteImpl *route,
            const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);
    void (*delete_processor)(void *user_object, struct QEL_RoutingServiceProcessor *processor,
                             QEL_RoutingServiceRouteImpl *route, QEL_RoutingServiceEnvironment *env);
    void *user_object;
} QEL_RoutingServiceProcessorPlugin;

/* Processor: one per route. */
typedef struct QEL_RoutingServiceProcessor {
    void (*on_route_event)(void *user_object, QEL_RoutingServiceRouteEventImpl *event,
                           QEL_RoutingServiceEnvironment *env);
    /* May be null. */
    void (*update)(void *user_object, const QEL_RoutingServiceProperties *properties,
                   QEL_RoutingServiceEnvironment *env);
    void *user_object;
} QEL_RoutingServiceProcessor;

/* Transformation plug-in (init number 9876543). Unlike the other tables, create_transformation
 * and delete_transformation receive the plug-in table itself, and the transformation's
 * operations receive the transformation handle. */
typedef struct QEL_RoutingServiceTransformationPlugin {
    DDS_Long init_number;
    QEL_RoutingServiceVersion built_with_version;
    QEL_RoutingServiceVersion plugin_version;
    void (*delete_plugin)(struct QEL_RoutingServiceTransformationPlugin *plugin,
                          QEL_RoutingServiceEnvironment *env);
    QEL_RoutingServiceTransformation (*create_transformation)(
            struct QEL_RoutingServiceTransformationPlugin *plugin,
            const QEL_RoutingServiceTypeInfo *input_type_info,
            const QEL_RoutingServiceTypeInfo *output_type_info,
            const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);
    void (*delete_transformation)(struct QEL_RoutingServiceTransformationPlugin *plugin,
                                  QEL_RoutingServiceTransformation transformation,
                                  QEL_RoutingServiceEnvironment *env);
    /* The output arrays are a loan until return_loan. */
    void (*transform)(QEL_RoutingServiceTransformation transformation,
                      QEL_RoutingServiceSample **out_sample_array,
                      QEL_RoutingServiceSampleInfo **out_info_array, int *out_count,
                      const QEL_RoutingServiceSample *in_sample_array,
                      const QEL_RoutingServiceSampleInfo *in_info_array, int in_count,
                      QEL_RoutingServiceEnvironment *env);
    void (*return_loan)(QEL_RoutingServiceTransformation transformation,
                        QEL_RoutingServiceSample *sample_array,
                        QEL_RoutingServiceSampleInfo *info_array, int count,
                        QEL_RoutingServiceEnvironment *env);
    /* May be null. */
    void (*update)(QEL_RoutingServiceTransformation transformation,
                   const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);
    void *user_object; /* may be null */
} QEL_RoutingServiceTransformationPlugin;

/* ----------------------------------------------------------------------------------------- */
/* Layout checks                                                                             */
/* ----------------------------------------------------------------------------------------- */

#if BASREL_CHECK_LAYOUT
BASREL_STATIC_ASSERT(sizeof(int) == 4, "counts are 32-bit");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServicePluginHeader, built_with_version) == 4, "header.built_with_version");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServicePluginHeader, plugin_version) == 20, "header.plugin_version");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServicePluginHeader) == 36, "header size");

/* Every plug-in table starts with the header and has its delete slot at offset 40. */
#define BASREL_CHECK_PLUGIN_HEADER(T)                                                             \
    BASREL_STATIC_ASSERT(offsetof(T, init_number) == 0, #T ".init_number");                       \
    BASREL_STATIC_ASSERT(offsetof(T, built_with_version) == 4, #T ".built_with_version");         \
    BASREL_STATIC_ASSERT(offsetof(T, plugin_version) == 20, #T ".plugin_version");                \
    BASREL_STATIC_ASSERT(offsetof(T, delete_plugin) == 40, #T ".delete_plugin")
BASREL_CHECK_PLUGIN_HEADER(QEL_RoutingServiceAdapterPluginExt);
BASREL_CHECK_PLUGIN_HEADER(QEL_RoutingServiceProcessorPlugin);
BASREL_CHECK_PLUGIN_HEADER(QEL_RoutingServiceTransformationPlugin);
#undef BASREL_CHECK_PLUGIN_HEADER

BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceStreamReaderListenerExt) == 16, "reader listener size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderListenerExt, on_data_available) == 8, "reader listener callback");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceStreamWriterListenerExt) == 16, "writer listener size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamWriterListenerExt, on_output_stream_request) == 8, "writer listener callback");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceAdapterPluginExt, create_connection) == 48, "adapter.create_connection");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceAdapterPluginExt, delete_connection) == 56, "adapter.delete_connection");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceAdapterPluginExt, user_object) == 64, "adapter.user_object");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceAdapterPluginExt) == 72, "adapter size");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, create_session) == 0, "connection.create_session");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, create_stream_reader) == 16, "connection.create_stream_reader");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, create_stream_writer) == 32, "connection.create_stream_writer");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, get_input_stream_discovery_reader) == 48, "connection.get_input");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, get_output_stream_discovery_reader) == 56, "connection.get_output");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, lookup_builtin_stream_reader) == 64, "connection.lookup_builtin");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, copy_type_representation) == 72, "connection.copy_type");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, delete_type_representation) == 80, "connection.delete_type");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, to_string) == 88, "connection.to_string");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, update) == 96, "connection.update");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceConnectionExt, user_object) == 104, "connection.user_object");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceConnectionExt) == 112, "connection size");

BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceSessionExt) == 16, "session size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceSessionExt, user_object) == 8, "session.user_object");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, read) == 8, "reader.read");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, take_with_selector) == 16, "reader.take_with_selector");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, read_with_selector) == 24, "reader.read_with_selector");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, return_loan) == 32, "reader.return_loan");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, create_content_query) == 40, "reader.create_content_query");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, delete_content_query) == 48, "reader.delete_content_query");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, get_guid) == 56, "reader.get_guid");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, create_stream_request) == 64, "reader.create_stream_request");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, delete_stream_request) == 72, "reader.delete_stream_request");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, update) == 80, "reader.update");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderExt, user_object) == 88, "reader.user_object");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceStreamReaderExt) == 96, "reader size");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamWriterExt, write_with_params) == 8, "writer.write_with_params");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamWriterExt, get_guid) == 16, "writer.get_guid");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamWriterExt, update) == 24, "writer.update");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamWriterExt, user_object) == 32, "writer.user_object");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceStreamWriterExt) == 40, "writer size");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceProcessorPlugin, create_processor) == 48, "processor plugin.create_processor");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceProcessorPlugin, delete_processor) == 56, "processor plugin.delete_processor");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceProcessorPlugin, user_object) == 64, "processor plugin.user_object");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceProcessorPlugin) == 72, "processor plugin size");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceProcessor, update) == 8, "processor.update");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceProcessor, user_object) == 16, "processor.user_object");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceProcessor) == 24, "processor size");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceTransformationPlugin, create_transformation) == 48, "transformation plugin.create");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceTransformationPlugin, delete_transformation) == 56, "transformation plugin.delete");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceTransformationPlugin, transform) == 64, "transformation plugin.transform");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceTransformationPlugin, return_loan) == 72, "transformation plugin.return_loan");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceTransformationPlugin, update) == 80, "transformation plugin.update");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceTransformationPlugin, user_object) == 88, "transformation plugin.user_object");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceTransformationPlugin) == 96, "transformation plugin size");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceSelectorContent, expression_parameters) == 8, "selector content.parameters");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceSelectorContent) == 8 + sizeof(DDS_StringSeq), "selector content size");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceInstanceHandle) == 24, "instance handle size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceInstanceHandle, key_hash_length) == 16, "instance handle.length");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceInstanceHandle, is_valid) == 20, "instance handle.is_valid");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceSelectorState, view_state_mask) == 4, "selector.view_state_mask");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceSelectorState, instance_state_mask) == 8, "selector.instance_state_mask");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceSelectorState, instance_selection) == 12, "selector.instance_selection");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceSelectorState, instance_handle) == 16, "selector.instance_handle");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceSelectorState, max_sample_count) == 40, "selector.max_sample_count");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceSelectorState, content) == 48, "selector.content");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceSelectorState, content_query) ==
                             48 + sizeof(QEL_RoutingServiceSelectorContent), "selector.content_query");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceSelectorState) == 56 + sizeof(QEL_RoutingServiceSelectorContent),
                     "selector size");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamRequest, request_guid) == 4, "stream request.request_guid");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamRequest, body) == 24, "stream request.body");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamRequest, body_length) == 32, "stream request.body_length");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceStreamRequest) == 40, "stream request size");
#endif

VESK_EXTERN_C_END

#endif
