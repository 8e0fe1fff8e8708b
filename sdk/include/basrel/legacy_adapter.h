/* The older adapter plug-in interface: one flat table (init number 7654321) holding the
 * operations of the adapter, its connections, sessions, stream readers and stream writers, each
 * taking the older object handle as its first argument. The Java adapter bridge produces such a
 * table; the routing engine wraps it into the current tables of "basrel/plugin.h".
 *
 * Plain C; the layout is checked at compile time. */
#ifndef BASREL_LEGACY_ADAPTER_H
#define BASREL_LEGACY_ADAPTER_H

#include "basrel/plugin.h"

VESK_EXTERN_C_BEGIN

/* Listener record of the older interface: the adapter calls on_data_available(its stream
 * reader handle, listener_data) when data is available. */
typedef struct QEL_RoutingServiceStreamReaderListener {
    void *listener_data;
    /* Both arguments are untyped pointers, so swapping them compiles: the reader handle comes
       first, the listener's data second. */
    void (*on_data_available)(void *stream_reader, void *listener_data);
} QEL_RoutingServiceStreamReaderListener;

/* Older adapter table: the plug-in header, then 21 operation slots in this order, no user
 * object. Handles (connection, session, stream reader, stream writer) are the plug-in's own. */
typedef struct QEL_RoutingServiceLegacyAdapterPlugin {
    /* Sits at offset 0, so it can be read to recognise the table before the rest is interpreted. */
    DDS_Long init_number;
    /* Takes bytes 4 to 19: the checks below put the next field at 20, which fixes the version
       record at 16 bytes. */
    QEL_RoutingServiceVersion built_with_version;
    /* Ends at byte 36 (20 + 16). The first function pointer needs 8-byte alignment, so 4 bytes of
       padding follow and slot 1 starts at 40. */
    QEL_RoutingServiceVersion plugin_version;

    /* adapter */
    void (*delete_plugin)(struct QEL_RoutingServiceLegacyAdapterPlugin *plugin,
                          QEL_RoutingServiceEnvironment *env);
    /* The output listener comes before the input listener, and as both have the same type the
       compiler does not notice a swap. The registered types arrive as an array of pointers, with
       its length in registered_type_count. */
    void *(*create_connection)(struct QEL_RoutingServiceLegacyAdapterPlugin *plugin,
                               const char *application_name, const char *group_name,
                               const QEL_RoutingServiceStreamReaderListener *output_stream_discovery_listener,
                               const QEL_RoutingServiceStreamReaderListener *input_stream_discovery_listener,
                               QEL_RoutingServiceTypeInfo **registered_types, int registered_type_count,
                               const QEL_RoutingServiceProperties *properties,
                               QEL_RoutingServiceEnvironment *env);
    /* Still an adapter operation, so the table comes first and the connection second; in the
       connection operations that follow, the connection leads. */
    void (*delete_connection)(struct QEL_RoutingServiceLegacyAdapterPlugin *plugin, void *connection,
                              QEL_RoutingServiceEnvironment *env);

    /* connection */
    void *(*create_session)(void *connection, const QEL_RoutingServiceProperties *properties,
                            QEL_RoutingServiceEnvironment *env);
    /* Connection and session are both void *, so the compiler does not check their order. */
    void (*delete_session)(void *connection, void *session, QEL_RoutingServiceEnvironment *env);
    /* The reader is created within a session, but the connection still comes first. The listener's
       callback expects the reader handle that this call returns. */
    void *(*create_stream_reader)(void *connection, void *session,
                                  const QEL_RoutingServiceStreamInfo *stream_info,
                                  const QEL_RoutingServiceProperties *properties,
                                  const QEL_RoutingServiceStreamReaderListener *listener,
                                  QEL_RoutingServiceEnvironment *env);
    /* No session is passed here, though creation took one: an adapter that needs it at deletion
       has to reach it from the connection or the reader handle. */
    void (*delete_stream_reader)(void *connection, void *stream_reader, QEL_RoutingServiceEnvironment *env);
    /* Writers of the older interface take no listener. */
    void *(*create_stream_writer)(void *connection, void *session,
                                  const QEL_RoutingServiceStreamInfo *stream_info,
                                  const QEL_RoutingServiceProperties *properties,
                                  QEL_RoutingServiceEnvironment *env);
    /* Same signature as delete_stream_reader, so a function put in the wrong one of the two slots
       still compiles. Only the position tells them apart: offset 88 for readers, 104 for writers. */
    void (*delete_stream_writer)(void *connection, void *stream_writer, QEL_RoutingServiceEnvironment *env);
    /* Input comes before output here, the reverse of the listener order in create_connection. Both
       getters share one signature, so a mix-up compiles. */
    void *(*get_input_stream_discovery_reader)(void *connection, QEL_RoutingServiceEnvironment *env);
    void *(*get_output_stream_discovery_reader)(void *connection, QEL_RoutingServiceEnvironment *env);
    /* The kind travels with the representation because it tells which form the value has;
       delete_type_representation must get the kind that belongs to its value. */
    QEL_RoutingServiceTypeRepresentation (*copy_type_representation)(
            void *connection, QEL_RoutingServiceTypeRepresentationKind kind,
            QEL_RoutingServiceTypeRepresentation representation, QEL_RoutingServiceEnvironment *env);
    /* Counterpart of copy_type_representation. It returns nothing, so env is the only argument
       through which a failure can be reported. */
    void (*delete_type_representation)(void *connection, QEL_RoutingServiceTypeRepresentationKind kind,
                                       QEL_RoutingServiceTypeRepresentation representation,
                                       QEL_RoutingServiceEnvironment *env);
    /* The table has no slot that gives the string back, so the caller has no operation for
       releasing it. */
    const char *(*connection_to_string)(void *connection, QEL_RoutingServiceEnvironment *env);
    /* Shares its signature with the session, reader and writer updates; they differ in which
       handle is expected, and the compiler cannot tell one void * handle from another. */
    void (*connection_update)(void *connection, const QEL_RoutingServiceProperties *properties,
                              QEL_RoutingServiceEnvironment *env);

    /* session */
    void (*session_update)(void *session, const QEL_RoutingServiceProperties *properties,
                           QEL_RoutingServiceEnvironment *env);

    /* stream reader: its single reading operation is offered as take */
    void (*stream_reader_take)(void *stream_reader, QEL_RoutingServiceSample **sample_array,
                               QEL_RoutingServiceSampleInfo **info_array, int *count,
                               QEL_RoutingServiceEnvironment *env);
    /* Gets by value what take stored through its pointer arguments: if take set count to 3, this
       call gets the same two arrays and 3. */
    void (*stream_reader_return_loan)(void *stream_reader, QEL_RoutingServiceSample *sample_array,
                                      QEL_RoutingServiceSampleInfo *info_array, int count,
                                      QEL_RoutingServiceEnvironment *env);
    /* No connection or session comes along, so the reader handle alone has to lead to whatever the
       update needs. */
    void (*stream_reader_update)(void *stream_reader, const QEL_RoutingServiceProperties *properties,
                                 QEL_RoutingServiceEnvironment *env);

    /* stream writer */
    int (*stream_writer_write)(void *stream_writer, const QEL_RoutingServiceSample *sample_array,
                               const QEL_RoutingServiceSampleInfo *info_array, int count,
                               QEL_RoutingServiceEnvironment *env);
    /* Last slot, at offset 200. An operation added after it would keep the existing offsets but
       change the size checked below. */
    void (*stream_writer_update)(void *stream_writer, const QEL_RoutingServiceProperties *properties,
                                 QEL_RoutingServiceEnvironment *env);
} QEL_RoutingServiceLegacyAdapterPlugin;

#if BASREL_CHECK_LAYOUT
/* Two pointers of 8 bytes each. The checks are compiled only where BASREL_CHECK_LAYOUT is 1, as
   the numbers assume 8-byte pointers. */
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceStreamReaderListener) == 16, "legacy listener size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamReaderListener, on_data_available) == 8, "legacy listener callback");

/* Each offset check pins one field, so inserting or reordering operations stops the build. Without
   them, swapping two slots of the same signature would compile unnoticed. */
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, init_number) == 0, "legacy.init_number");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, built_with_version) == 4, "legacy.built_with_version");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, plugin_version) == 20, "legacy.plugin_version");
/* slot n (1-based) is at 40 + 8 * (n - 1) */
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, delete_plugin) == 40, "legacy slot 1");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, create_connection) == 48, "legacy slot 2");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, delete_connection) == 56, "legacy slot 3");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, create_session) == 64, "legacy slot 4");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, delete_session) == 72, "legacy slot 5");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, create_stream_reader) == 80, "legacy slot 6");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, delete_stream_reader) == 88, "legacy slot 7");
/* For example, slot 8 is at 40 + 8 * 7 = 96. */
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, create_stream_writer) == 96, "legacy slot 8");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, delete_stream_writer) == 104, "legacy slot 9");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, get_input_stream_discovery_reader) == 112, "legacy slot 10");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, get_output_stream_discovery_reader) == 120, "legacy slot 11");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, copy_type_representation) == 128, "legacy slot 12");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, delete_type_representation) == 136, "legacy slot 13");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, connection_to_string) == 144, "legacy slot 14");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, connection_update) == 152, "legacy slot 15");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, session_update) == 160, "legacy slot 16");
/* The reader operations begin here: 40 + 8 * 16 = 168. */
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, stream_reader_take) == 168, "legacy slot 17");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, stream_reader_return_loan) == 176, "legacy slot 18");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, stream_reader_update) == 184, "legacy slot 19");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, stream_writer_write) == 192, "legacy slot 20");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, stream_writer_update) == 200, "legacy slot 21");
/* 40 bytes of header and padding plus 21 slots of 8 bytes give 208. This also catches a slot
   appended at the end, which the offset checks would miss. */
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceLegacyAdapterPlugin) == 208, "legacy size");
#endif

/* Stands outside the conditional block, so it closes the opening macro whether or not the layout
   is checked. */
VESK_EXTERN_C_END

#endif
