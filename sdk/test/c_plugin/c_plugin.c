/* An adapter plug-in written in C against the SDK headers, built as its own shared library.
 *
 * It reads and writes the SDK records field by field, as any separately built plug-in does,
 * and uses the SDK functions by their exported names. The test loads it by path. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "basrel/basrel.h"

/* Default visibility keeps a function in the library's dynamic symbol table even when the build
   hides symbols, so dlsym can find it. The functions without it are static and reach the engine
   only through table pointers. */
#define C_PLUGIN_API __attribute__((visibility("default")))

/* A connection: the table the engine sees first, then the plug-in's own state. */
typedef struct CPluginConnection {
    /* Must stay the first member. The engine only holds a pointer to this table, and
       c_plugin_delete_connection and CPluginConnection_notes cast that pointer back to the whole
       connection. */
    QEL_RoutingServiceConnectionExt table;
    /* Embedded rather than allocated, so the reader pointer given to the engine is valid exactly
       as long as the connection. */
    QEL_RoutingServiceStreamReaderExt discovery_reader;
    QEL_RoutingServiceProperties notes; /* what the connection learned, for the test to read */
    QEL_RoutingServiceStreamReaderListenerExt input_listener;
    /* Backs the result of to_string. It is written once when the connection is created, so the
       returned pointer stays valid until the connection is deleted. */
    char text[256];
} CPluginConnection;

/* Numbers are kept as decimal text because the notes are name and value strings; a type count of 1
   is stored as "1". A failed add is reported through env and the caller carries on. */
static void c_plugin_note_number(QEL_RoutingServiceProperties *notes, const char *name, long value,
                                 QEL_RoutingServiceEnvironment *env)
{
    /* The longest 64-bit long, -9223372036854775808, takes 20 characters and a terminator, so 32
       bytes hold any value. */
    char text[32];
    snprintf(text, sizeof text, "%ld", value);
    if (!QEL_RoutingServiceProperties_add(notes, name, text)) {
        QEL_RoutingServiceEnvironment_set_error(env, "cannot note %s", name);
    }
}

static const char *c_plugin_connection_to_string(void *user_object, QEL_RoutingServiceEnvironment *env)
{
    (void)env;
    /* The string still belongs to the connection; the engine must not free it. */
    return ((CPluginConnection *)user_object)->text;
}

/* Merges the given properties into the notes; "reject" and "fatal" report errors. */
static void c_plugin_connection_update(void *user_object, const QEL_RoutingServiceProperties *properties,
                                       QEL_RoutingServiceEnvironment *env)
{
    CPluginConnection *connection = (CPluginConnection *)user_object;
    DDS_Long i;
    const char *text;
    /* Merging comes before the checks for "reject" and "fatal", so the notes keep the given pairs
       even when the update then reports an error. An assert replaces the value of a name already
       present instead of adding a second pair. */
    for (i = 0; i < properties->count; ++i) {
        const QEL_RoutingServiceNameValue *pair = &properties->properties[i];
        if (!QEL_RoutingServiceProperties_assert(&connection->notes, pair->name, pair->value)) {
            QEL_RoutingServiceEnvironment_set_error(env, "cannot keep %s", pair->name);
            return;
        }
    }
    /* The lookup goes to the properties of this call, not to the merged notes. Otherwise one
       "reject" would make every later update fail too. */
    text = QEL_RoutingServiceProperties_lookup_property(properties, "reject");
    if (text != NULL) {
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                         77, "update rejected: %s\n", text);
    }
    /* Matches the name "plugin.fatal", prefix and name joined. It runs after the "reject" check
       and without a return between them, so an update with both first records error 77 and then
       has it overwritten by the fatal error. */
    text = QEL_RoutingServiceProperties_lookup_property_with_prefix(properties, "plugin.", "fatal");
    if (text != NULL) {
        QEL_RoutingServiceEnvironment_fatal_error(env, "fatal: %s", text);
    }
}

/* The discovery reader hands out one stream description per take. */
static void c_plugin_discovery_take(void *user_object, QEL_RoutingServiceSample **sample_array,
                                    QEL_RoutingServiceSampleInfo **info_array, int *count,
                                    QEL_RoutingServiceEnvironment *env)
{
    /* The outputs are cleared first, so a failed take leaves the engine with a count of 0 and no
       arrays to return. The info array stays null on success too, as this reader supplies no
       sample infos. */
    QEL_RoutingServiceSample *samples;
    QEL_RoutingServiceStreamInfo *info;
    (void)user_object;
    *sample_array = NULL;
    *info_array = NULL;
    *count = 0;
    samples = (QEL_RoutingServiceSample *)malloc(sizeof *samples);
    info = QEL_RoutingServiceStreamInfo_new_discovered("CSquare", "CShapeType",
                                                       QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE, NULL);
    /* Both allocations are tested together, so either one may have succeeded. free and
       QEL_RoutingServiceStreamInfo_delete both accept null, which lets one path clean up both
       cases. */
    if (samples == NULL || info == NULL) {
        free(samples);
        QEL_RoutingServiceStreamInfo_delete(info);
        QEL_RoutingServiceEnvironment_set_error(env, "out of memory");
        return;
    }
    /* The array and the description are now on loan to the engine, which gives both back through
       c_plugin_discovery_return_loan. Nothing records that the stream was already reported, so
       another take hands out a fresh description of the same stream. */
    samples[0] = info;
    *sample_array = samples;
    *count = 1;
}

static void c_plugin_discovery_return_loan(void *user_object, QEL_RoutingServiceSample *sample_array,
                                           QEL_RoutingServiceSampleInfo *info_array, int count,
                                           QEL_RoutingServiceEnvironment *env)
{
    int i;
    (void)user_object;
    (void)info_array;
    (void)env;
    /* Undoes one take: the descriptions came from the SDK heap and go back through the SDK's
       delete, while the array came from malloc and goes to free. With a count of 0 and a null
       array it does nothing. */
    for (i = 0; i < count; ++i) {
        QEL_RoutingServiceStreamInfo_delete((QEL_RoutingServiceStreamInfo *)sample_array[i]);
    }
    free(sample_array);
}

static QEL_RoutingServiceStreamReaderExt *c_plugin_get_input_discovery_reader(void *user_object,
                                                                              QEL_RoutingServiceEnvironment *env)
{
    (void)env;
    /* Gives out the same address that the listener received during creation, so the engine can
       match the two. */
    return &((CPluginConnection *)user_object)->discovery_reader;
}

static QEL_RoutingServiceConnectionExt *c_plugin_create_connection(
        void *user_object, const char *application_name, const char *group_name,
        const QEL_RoutingServiceStreamReaderListenerExt *output_stream_discovery_listener,
        const QEL_RoutingServiceStreamReaderListenerExt *input_stream_discovery_listener,
        QEL_RoutingServiceTypeInfo **registered_types, int registered_type_count,
        const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    /* CPluginAdapter_create stored the plug-in itself as user_object, so this cast is valid only
       if the engine passes that pointer on unchanged. */
    QEL_RoutingServiceAdapterPluginExt *adapter = (QEL_RoutingServiceAdapterPluginExt *)user_object;
    CPluginConnection *connection;
    int i;
    (void)output_stream_discovery_listener;

    /* Zeroed memory leaves each table entry not assigned below null. The engine can thus see that
       there is, for example, no output discovery reader. */
    connection = (CPluginConnection *)calloc(1, sizeof *connection);
    if (connection == NULL) {
        QEL_RoutingServiceEnvironment_set_error(env, "out of memory");
        return NULL;
    }
    QEL_RoutingServiceProperties_initialize(&connection->notes);
    /* The copy comes first, so the engine's properties keep their order and positions at the front
       of the notes, and the plug-in's own entries follow. Null properties leave the notes empty at
       this point. */
    if (properties != NULL && QEL_RoutingServiceProperties_copy(&connection->notes, properties) == NULL) {
        QEL_RoutingServiceEnvironment_set_error(env, "cannot copy properties");
        free(connection);
        return NULL;
    }
    QEL_RoutingServiceProperties_add(&connection->notes, "application_name", application_name);
    QEL_RoutingServiceProperties_add(&connection->notes, "group_name", group_name);
    /* Records the count as given, while the loop below notes only the types that pass its test. A
       difference between the two shows that a type was skipped. */
    c_plugin_note_number(&connection->notes, "type_count", registered_type_count, env);
    for (i = 0; i < registered_type_count; ++i) {
        const QEL_RoutingServiceTypeInfo *type = registered_types[i];
        /* Only a type whose info is flagged as present and whose representation kind is 0 is
           noted. Add does not replace an earlier pair, so several types give several "type"
           entries in registration order. */
        if (type->type_info_flag && type->type_representation_kind == 0) {
            QEL_RoutingServiceProperties_add(&connection->notes, "type", type->type_name);
        }
    }
    /* Read straight from the engine's record, so the value is right only if both sides agree on
       the offset of verbosity. CPlugin_layout reports that offset for comparison. */
    c_plugin_note_number(&connection->notes, "verbosity", env->verbosity, env);
    c_plugin_note_number(&connection->notes, "plugin_major", adapter->plugin_version.major, env);
    if (env->java_class_name != NULL) {
        QEL_RoutingServiceProperties_add(&connection->notes, "java_class_name", env->java_class_name);
    }
    /* "application" and "group" give "application/group". Longer names are cut to 255 characters
       and the text is still terminated. */
    snprintf(connection->text, sizeof connection->text, "%s/%s", application_name, group_name);

    connection->discovery_reader.take = c_plugin_discovery_take;
    connection->discovery_reader.return_loan = c_plugin_discovery_return_loan;
    /* The reader functions receive this pointer as their user_object, just as the table functions
       below do. */
    connection->discovery_reader.user_object = connection;

    connection->table.get_input_stream_discovery_reader = c_plugin_get_input_discovery_reader;
    connection->table.to_string = c_plugin_connection_to_string;
    connection->table.update = c_plugin_connection_update;
    connection->table.user_object = connection;

    /* A stream is there from the start: tell the engine. */
    if (input_stream_discovery_listener != NULL && input_stream_discovery_listener->on_data_available != NULL) {
        connection->input_listener = *input_stream_discovery_listener;
        /* The listener runs before this function returns, so the engine does not have the
           connection yet. Both tables must be complete by now, since the listener may call take on
           the reader at once. */
        input_stream_discovery_listener->on_data_available(&connection->discovery_reader,
                                                          input_stream_discovery_listener->listener_data);
    }
    return &connection->table;
}

static void c_plugin_delete_connection(void *user_object, QEL_RoutingServiceConnectionExt *table,
                                       QEL_RoutingServiceEnvironment *env)
{
    /* Works because the table is the first member, so its address is also the address of the
       connection that calloc returned. */
    CPluginConnection *connection = (CPluginConnection *)table;
    (void)user_object;
    (void)env;
    /* The strings in the notes are separate allocations and must go before the memory that points
       to them. The free then also ends the table, the discovery reader and the text. */
    QEL_RoutingServiceProperties_finalize(&connection->notes);
    free(connection);
}

static void c_plugin_delete(QEL_RoutingServiceAdapterPluginExt *plugin, QEL_RoutingServiceEnvironment *env)
{
    (void)env;
    /* The plug-in is a single block that is also its own user_object, so one free is enough. It
       does not track its connections; the engine deletes those first. */
    free(plugin);
}

/* Create function: refuses when the property "refuse" is set. */
C_PLUGIN_API QEL_RoutingServiceAdapterPluginExt *CPluginAdapter_create(const QEL_RoutingServiceProperties *properties,
                                                                       QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceAdapterPluginExt *plugin;
    /* Null properties are accepted and count as no refusal. */
    const char *refusal = properties != NULL ? QEL_RoutingServiceProperties_lookup_property(properties, "refuse") : NULL;
    if (refusal != NULL) {
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                         42, "refused: %s\n", refusal);
        /* A refusal is a null result together with an error in env, here with native code 42.
           Nothing has been allocated yet, so there is nothing to release. */
        return NULL;
    }
    plugin = (QEL_RoutingServiceAdapterPluginExt *)calloc(1, sizeof *plugin);
    if (plugin == NULL) {
        QEL_RoutingServiceEnvironment_set_error(env, "out of memory");
        return NULL;
    }
    /* The initialization number identifies the kind of table and has to be set along with the
       version fields; the rest of the record is zero from calloc. */
    plugin->init_number = QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER;
    /* These constants are fixed when the plug-in is compiled, so they tell which SDK headers it
       was built against, not which SDK it runs with. */
    plugin->built_with_version.major = QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR;
    plugin->built_with_version.minor = QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR;
    plugin->built_with_version.release = QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE;
    plugin->built_with_version.revision = QEL_ROUTING_SERVICE_INTERFACE_VERSION_REVISION;
    /* The plug-in's own version, independent of the SDK's. Four different numbers make swapped or
       shifted fields visible to a reader of the record. */
    plugin->plugin_version.major = 1;
    plugin->plugin_version.minor = 2;
    plugin->plugin_version.release = 3;
    plugin->plugin_version.revision = 4;
    plugin->delete_plugin = c_plugin_delete;
    plugin->create_connection = c_plugin_create_connection;
    plugin->delete_connection = c_plugin_delete_connection;
    /* The engine passes this back to create_connection, which reads plugin_version through it. */
    plugin->user_object = plugin;
    return plugin;
}

/* The notes of a connection made by this plug-in, for the test to read. */
C_PLUGIN_API const QEL_RoutingServiceProperties *CPluginConnection_notes(QEL_RoutingServiceConnectionExt *table)
{
    /* The notes are lent, not copied: the pointer ends with the connection, and a later update may
       change what it shows. */
    return &((CPluginConnection *)table)->notes;
}

/* Sizes and offsets of the SDK records as the C compiler lays them out, in a fixed order that
 * the test repeats with the C++ compiler. Returns how many values were written. */
#define C_PLUGIN_PUT(value)           \
    do {                              \
        if (n < capacity) {           \
            out[n] = (long)(value);   \
        }                             \
        ++n;                          \
    } while (0)

C_PLUGIN_API int CPlugin_layout(long *out, int capacity)
{
    /* The macro uses n, out and capacity from this function. It counts past a full buffer without
       writing, so a capacity of 10 fills out[0] to out[9] and still returns 25. A caller can
       therefore tell that its buffer was too small. */
    int n = 0;
    /* The values carry no names, only positions. A value added, removed or moved here needs the
       same change at the same place in the expected list of the layout test. */
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceProperties));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceProperties, owns_values));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceEnvironment));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceEnvironment, error_message));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceEnvironment, java_vm_handle));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceEnvironment, java_class_name));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceEnvironment, verbosity));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceStreamInfo));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceStreamInfo, type_info));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceStreamInfo, partition));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceStreamInfo, disposed));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceAdapterPluginExt));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceAdapterPluginExt, delete_plugin));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceConnectionExt));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceStreamReaderExt));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceStreamWriterExt));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceProcessorPlugin));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceProcessor));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceTransformationPlugin));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceTransformationPlugin, user_object));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceSelectorState));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceSelectorState, content_query));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceStreamRequest));
    C_PLUGIN_PUT(sizeof(QEL_RoutingServiceLegacyAdapterPlugin));
    C_PLUGIN_PUT(offsetof(QEL_RoutingServiceLegacyAdapterPlugin, stream_writer_update));
    return n;
}
