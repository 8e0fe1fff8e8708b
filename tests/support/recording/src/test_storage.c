/* A storage library for tests, written in C against the public storage plug-in headers only: it
 * shows that they serve a C author. What it writes under its directory is its own business:
 *   "streams"          one line per stream: "<index> <stream name> <type name> <type object hex>
 *                      <domain id>" (the domain id property of the stream writer, "-" without)
 *   "stream<index>"    per stream, fixed records: reception ns, source ns, valid flag, instance
 *                      state, key hash (16 bytes), length, then that many XCDR bytes.
 *   "discovery"        one line per discovery store: "<P|W|R> <count>" (participants,
 *                      publications, subscriptions).
 * Connection properties:
 *   "qel.test_storage.directory"          where the files are (required)
 *   "qel.test_storage.store_delay_ms"     sleep this long in every store (slow storage)
 *   "qel.test_storage.count_only"         "1": stream stores only count their samples (added to
 *                                         TestStorage_stored_samples()); the stream files stay
 *                                         empty
 *   "qel.test_storage.null_stream_writer" create_stream_writer of this stream returns null
 *   "qel.test_storage.empty_discovery"    "1": the discovery create slots are null; otherwise
 *                                         the letters P, W, R empty the participant,
 *                                         publication, subscription slot
 *   "qel.test_storage.disposed_stream"    (reader) the stream-info reader describes this stream
 *                                         disposed, in place of its discovery
 * Storage-object properties read as the built-in readers do: start, end and jump timestamps,
 * reverse mode and sample order. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qel/recording/storage/StoragePlugin.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeobject.h"

/* Keeps recorded streams in plain files and plays them back through C tables of function pointers.
   The writer half appends a line to "streams" for a new stream and fixed binary records to that
   stream's own file; the reader half loads those files whole into memory, sorts the samples and
   moves a cursor over them. Objects handed out embed their public record and point back to
   themselves through its data field, which the callbacks receive. Storage objects must outlive the
   stream and discovery objects made from them. What a read returns is a loan owned by the reader,
   valid until it is returned or the next read. */
#define TS_EXPORT __attribute__((visibility("default")))
/* Size of the directory buffers, terminator included: a directory of 1023 characters fits, one of
   1024 is refused by copy_text. */
#define TS_PATH_MAX 1024
/* Tied to the "%255s" widths in load_streams, which leave one byte for the terminator: change them
   together. */
#define TS_NAME_MAX 256

/* Accepts a null property set, so the create functions treat "no properties" and "property absent"
   alike, as null. */
static const char *lookup(const QEL_RoutingServiceProperties *p, const char *name)
{
    return p != NULL ? QEL_RoutingServiceProperties_lookup_property(p, name) : NULL;
}

static long long lookup_ll(const QEL_RoutingServiceProperties *p, const char *name, long long fallback)
{
    /* The fallback stands in only for an absent property. Text that does not start with a number
       is parsed as 0, not as the fallback. */
    const char *v = lookup(p, name);
    return v != NULL ? strtoll(v, NULL, 10) : fallback;
}

/* The seconds are widened before the multiplication, so the product is formed in 64 bits: 2 s and
   5 ns give 2000000005. */
static int64_t time_ns(const DDS_Time_t *t) { return (int64_t)t->sec * 1000000000LL + (int64_t)t->nanosec; }

/* The inverse of time_ns for times from zero up: 2000000005 gives 2 s and 5 ns. */
static DDS_Time_t to_time(int64_t ns)
{
    DDS_Time_t t;
    t.sec = (DDS_Long)(ns / 1000000000LL);
    t.nanosec = (DDS_UnsignedLong)(ns % 1000000000LL);
    return t;
}

/* ---------------------------------------------------------------- writer */

typedef struct TS_Writer {
    /* The part the caller sees. It lives inside this struct, so freeing the struct ends the record
       too. */
    QEL_RecordingServiceStorageWriter record;
    char directory[TS_PATH_MAX];
    long store_delay_ms;
    int count_only;
    /* Name of the stream whose writer is refused; compared with strcmp in create_stream_writer. */
    char null_stream[TS_NAME_MAX];
    pthread_mutex_t lock; /* guards the streams file and the stream count */
    /* Index of the next stream. It starts at the number of lines already in the streams file, not
       at 0. */
    int stream_count;
} TS_Writer;

typedef struct TS_StreamWriter {
    QEL_RecordingServiceStorageStreamWriter record;
    /* Borrowed, not owned: stores read the delay and the counting mode through it, so the storage
       writer must outlive its stream writers. */
    TS_Writer *storage;
    FILE *file;
} TS_StreamWriter;

/* Writes the type as one token without spaces, two hex digits per byte, because load_streams
   splits the line at white space. A "-" marks a type that is missing or could not be converted or
   serialized, and keeps the number of fields the same. */
static void write_type_object(FILE *out, const QEL_RoutingServiceStreamInfo *info)
{
    const DDS_TypeCode *tc = (const DDS_TypeCode *)info->type_info.type_representation;
    DDS_TypeObject *type_object = tc != NULL ? DDS_TypeObject_create_from_typecode(tc) : NULL;
    if (type_object == NULL) {
        fputs("-", out);
        return;
    }
    DDS_UnsignedLong length = DDS_TypeObject_get_serialized_size(type_object);
    /* A size of 0 still asks for one byte, since malloc(0) may return null and would look like a
       failed allocation. */
    char *buffer = malloc(length > 0 ? length : 1);
    if (buffer != NULL && DDS_TypeObject_serialize(type_object, buffer, &length)) {
        for (DDS_UnsignedLong i = 0; i < length; ++i) {
            fprintf(out, "%02x", (unsigned char)buffer[i]);
        }
    } else {
        fputs("-", out);
    }
    free(buffer);
    DDS_TypeObject_delete(type_object);
}

/* Splits the milliseconds for nanosleep, whose nanosecond part must stay below one second: 1500 ms
   become 1 s and 500000000 ns. Stores call it without holding the storage lock, so a slow store
   does not hold up the other streams. */
static void store_delay(const TS_Writer *storage)
{
    if (storage->store_delay_ms > 0) {
        struct timespec pause = {storage->store_delay_ms / 1000, (storage->store_delay_ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
}

/* Samples stored by counting stream writers, over every storage writer of the process. */
static long long stored_samples;

/* Relaxed order is enough for a plain total: the load gives a whole value but says nothing about
   other data of the storing threads. */
TS_EXPORT long long TestStorage_stored_samples(void) { return __atomic_load_n(&stored_samples, __ATOMIC_RELAXED); }

/* Writes one record per sample, in the field order that load_samples reads back: 16 + 4 + 4 + 16 +
   4 = 44 bytes, then the payload. Numbers go out in the machine's own byte order, so the files are
   meant to be read on the same kind of machine. No lock is taken, as the file belongs to this
   stream writer alone; two stores on one stream writer must therefore not overlap. */
static void stream_store(void *data, void *const *samples, void *const *infos, int count)
{
    TS_StreamWriter *self = (TS_StreamWriter *)data;
    store_delay(self->storage);
    /* Counting comes after the delay, so a slow storage can be imitated without writing anything. */
    if (self->storage->count_only) {
        __atomic_add_fetch(&stored_samples, count, __ATOMIC_RELAXED);
        return;
    }
    for (int i = 0; i < count; ++i) {
        /* Infos may be missing altogether or for single samples. Such a sample is stored as valid
           and alive, with both timestamps 0. */
        const DDS_SampleInfo *info = infos != NULL ? (const DDS_SampleInfo *)infos[i] : NULL;
        int64_t header[2] = {0, 0};
        unsigned char flags[4] = {0, 0, 0, 0};
        int32_t instance_state = DDS_ALIVE_INSTANCE_STATE;
        unsigned char key_hash[16] = {0};
        if (info != NULL) {
            header[0] = time_ns(&info->reception_timestamp);
            header[1] = time_ns(&info->source_timestamp);
            flags[0] = info->valid_data ? 1 : 0;
            instance_state = (int32_t)info->instance_state;
            memcpy(key_hash, info->instance_handle.keyHash.value, sizeof key_hash);
        } else {
            flags[0] = 1;
        }
        char *bytes = NULL;
        DDS_UnsignedLong length = 0;
        /* Samples without valid data, such as a dispose, get a record with length 0: the state and
           the key hash are kept, the payload is not. */
        if (flags[0] && samples[i] != NULL) {
            const DDS_DynamicData *sample = (const DDS_DynamicData *)samples[i];
            /* The first call, without a buffer, asks for the size; the second fills a buffer of
               that size. When either fails, the record is still written, with length 0, so the
               number of records matches the number of samples. */
            if (DDS_DynamicData_to_cdr_buffer(sample, NULL, &length) == DDS_RETCODE_OK && length > 0) {
                bytes = malloc(length);
                if (bytes == NULL || DDS_DynamicData_to_cdr_buffer(sample, bytes, &length) != DDS_RETCODE_OK) {
                    length = 0;
                }
            }
        }
        uint32_t stored_length = (uint32_t)length;
        fwrite(header, sizeof header, 1, self->file);
        fwrite(flags, sizeof flags, 1, self->file);
        fwrite(&instance_state, sizeof instance_state, 1, self->file);
        fwrite(key_hash, sizeof key_hash, 1, self->file);
        fwrite(&stored_length, sizeof stored_length, 1, self->file);
        if (stored_length > 0) {
            fwrite(bytes, 1, stored_length, self->file);
        }
        /* Outside the length test, because a buffer whose filling failed has length 0 and must be
           released as well. */
        free(bytes);
    }
    /* Hands the batch to the system, so a reader that opens the file after the store finds it
       without waiting for the stream writer to be deleted. */
    fflush(self->file);
}

/* Registers the stream and opens its data file. Returns null without an info or a stream name, for
   the stream named by the null_stream_writer property, and when memory or the data file cannot be
   had. */
static QEL_RecordingServiceStorageStreamWriter *create_stream_writer(void *data,
                                                                     const QEL_RoutingServiceStreamInfo *info,
                                                                     const QEL_RoutingServiceProperties *properties)
{
    TS_Writer *storage = (TS_Writer *)data;
    if (info == NULL || info->stream_name == NULL || strcmp(info->stream_name, storage->null_stream) == 0) {
        return NULL;
    }
    /* Zeroed memory leaves file null, which is how the steps below tell that one of the two files
       could not be opened. */
    TS_StreamWriter *self = calloc(1, sizeof *self);
    if (self == NULL) {
        return NULL;
    }
    /* Held from reading the index to counting it up, so streams created at the same time get
       different numbers and their lines do not mix. */
    pthread_mutex_lock(&storage->lock);
    const int index = storage->stream_count;
    /* The 32 extra bytes hold the longest suffix: "/stream" (7), the digits of an index (at most
       10) and the terminator, 18 in all. */
    char path[TS_PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/streams", storage->directory);
    /* Append mode keeps the lines of streams written to this directory before; the numbering goes
       on after them. */
    FILE *streams = fopen(path, "a");
    if (streams != NULL) {
        fprintf(streams, "%d %s %s ", index, info->stream_name,
                info->type_info.type_name != NULL ? info->type_info.type_name : "-");
        write_type_object(streams, info);
        /* The domain id comes last on the line and is there for the tests to look at; load_streams
           stops before it. */
        const char *domain = lookup(properties, QEL_RECORDING_SERVICE_PROPERTY_DOMAIN_ID);
        fprintf(streams, " %s\n", domain != NULL ? domain : "-");
        fclose(streams);
        snprintf(path, sizeof path, "%s/stream%d", storage->directory, index);
        self->file = fopen(path, "wb");
    }
    if (self->file != NULL) {
        storage->stream_count++;
    }
    pthread_mutex_unlock(&storage->lock);
    if (self->file == NULL) {
        free(self);
        return NULL;
    }
    self->storage = storage;
    self->record.store = stream_store;
    self->record.stream_writer_data = self;
    return &self->record;
}

/* Closing the file writes out what is still buffered. The record is part of the freed struct, so
   the caller's pointer is dead afterwards. */
static void delete_stream_writer(QEL_RecordingServiceStorageWriter *storage_writer,
                                 QEL_RecordingServiceStorageStreamWriter *writer)
{
    (void)storage_writer;
    if (writer == NULL) {
        return;
    }
    TS_StreamWriter *self = (TS_StreamWriter *)writer->stream_writer_data;
    fclose(self->file);
    free(self);
}

/* Discovery writers keep nothing but a line per store with the count they were given. */
typedef struct TS_DiscoveryWriter {
    /* One struct serves the three kinds of discovery writer. The create function fills the member
       of its kind and hands out its address, and the other two stay unused. */
    union {
        QEL_RecordingServiceStorageParticipantWriter participant;
        QEL_RecordingServiceStoragePublicationWriter publication;
        QEL_RecordingServiceStorageSubscriptionWriter subscription;
    } record;
    TS_Writer *storage;
    /* The letter at the start of each line in the discovery file: P, W or R. */
    char kind;
    long stored;
} TS_DiscoveryWriter;

/* Shared end of the three typed stores. The file is opened and closed for every store, so its
   lines are on disk as soon as the call returns; the storage lock keeps lines from different
   discovery writers apart. */
static void discovery_count(void *data, int count)
{
    TS_DiscoveryWriter *self = (TS_DiscoveryWriter *)data;
    store_delay(self->storage);
    self->stored += count;
    char path[TS_PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/discovery", self->storage->directory);
    pthread_mutex_lock(&self->storage->lock);
    FILE *out = fopen(path, "a");
    if (out != NULL) {
        fprintf(out, "%c %d\n", self->kind, count);
        fclose(out);
    }
    pthread_mutex_unlock(&self->storage->lock);
}
/* The three typed stores exist because the public records have differently typed function
   pointers; they pass on the count and ignore the samples. */
static void participant_store(void *data, const DDS_ParticipantBuiltinTopicData **s, const DDS_SampleInfo **i, int n)
{
    (void)s;
    (void)i;
    discovery_count(data, n);
}
static void publication_store(void *data, const DDS_PublicationBuiltinTopicData **s, const DDS_SampleInfo **i, int n)
{
    (void)s;
    (void)i;
    discovery_count(data, n);
}
static void subscription_store(void *data, const DDS_SubscriptionBuiltinTopicData **s, const DDS_SampleInfo **i, int n)
{
    (void)s;
    (void)i;
    discovery_count(data, n);
}

/* Ties the new object to its storage and its letter. The caller still has to fill the union member
   of that kind; null when memory runs out. */
static TS_DiscoveryWriter *new_discovery_writer(void *data, char kind)
{
    TS_DiscoveryWriter *self = calloc(1, sizeof *self);
    if (self != NULL) {
        self->storage = (TS_Writer *)data;
        self->kind = kind;
    }
    return self;
}

static QEL_RecordingServiceStorageParticipantWriter *create_participant_writer(void *data)
{
    TS_DiscoveryWriter *self = new_discovery_writer(data, 'P');
    if (self == NULL) {
        return NULL;
    }
    self->record.participant.store = participant_store;
    /* Points to the whole struct, not to the record: the store callback gets it as its data, and
       the delete function frees it. */
    self->record.participant.stream_writer_data = self;
    return &self->record.participant;
}
static QEL_RecordingServiceStoragePublicationWriter *create_publication_writer(void *data)
{
    TS_DiscoveryWriter *self = new_discovery_writer(data, 'W');
    if (self == NULL) {
        return NULL;
    }
    self->record.publication.store = publication_store;
    self->record.publication.stream_writer_data = self;
    return &self->record.publication;
}
static QEL_RecordingServiceStorageSubscriptionWriter *create_subscription_writer(void *data)
{
    TS_DiscoveryWriter *self = new_discovery_writer(data, 'R');
    if (self == NULL) {
        return NULL;
    }
    self->record.subscription.store = subscription_store;
    self->record.subscription.stream_writer_data = self;
    return &self->record.subscription;
}
/* Frees the struct through the data pointer, which also ends the record passed in. The other two
   discovery delete functions work the same way. */
static void delete_participant_writer(QEL_RecordingServiceStorageWriter *w, QEL_RecordingServiceStorageParticipantWriter *d)
{
    (void)w;
    if (d != NULL) {
        free(d->stream_writer_data);
    }
}
static void delete_publication_writer(QEL_RecordingServiceStorageWriter *w, QEL_RecordingServiceStoragePublicationWriter *d)
{
    (void)w;
    if (d != NULL) {
        free(d->stream_writer_data);
    }
}
static void delete_subscription_writer(QEL_RecordingServiceStorageWriter *w, QEL_RecordingServiceStorageSubscriptionWriter *d)
{
    (void)w;
    if (d != NULL) {
        free(d->stream_writer_data);
    }
}

/* Call it after the stream and discovery writers are gone: creating streams and storing discovery
   take this lock and read the directory through the storage pointer. */
static void delete_writer_instance(QEL_RecordingServiceStorageWriter *record)
{
    if (record == NULL) {
        return;
    }
    TS_Writer *self = (TS_Writer *)record->storage_writer_data;
    pthread_mutex_destroy(&self->lock);
    free(self);
}

/* Refuses text that does not fit instead of cutting it, since a shortened directory or stream name
   would point to something else. With a size of 256, 255 characters pass and 256 fail. Null
   becomes the empty string and counts as success, so optional properties need no test of their
   own. */
static int copy_text(char *out, size_t size, const char *text)
{
    if (text == NULL) {
        out[0] = '\0';
        return 1;
    }
    if (strlen(text) >= size) {
        return 0;
    }
    strcpy(out, text);
    return 1;
}

/* Copies the texts it needs out of the properties, so the caller may finalize them right after the
   call, as CsvStorageWriter_get_storage_writer does. Null comes back without a directory, with a
   text too long for its buffer, or when memory runs out. */
TS_EXPORT QEL_RecordingServiceStorageWriter *TestStorage_create_writer(const QEL_RoutingServiceProperties *properties)
{
    const char *directory = lookup(properties, "qel.test_storage.directory");
    if (directory == NULL) {
        return NULL;
    }
    TS_Writer *self = calloc(1, sizeof *self);
    if (self == NULL) {
        return NULL;
    }
    /* A failure here needs only free(), because the mutex is set up further down. */
    if (!copy_text(self->directory, sizeof self->directory, directory) ||
        !copy_text(self->null_stream, sizeof self->null_stream, lookup(properties, "qel.test_storage.null_stream_writer"))) {
        free(self);
        return NULL;
    }
    if (self->null_stream[0] == '\0') {
        strcpy(self->null_stream, "\x01"); /* matches no stream name */
    }
    self->store_delay_ms = (long)lookup_ll(properties, "qel.test_storage.store_delay_ms", 0);
    /* Only the value 1 turns counting on; other numbers leave normal storing in place. */
    self->count_only = lookup_ll(properties, "qel.test_storage.count_only", 0) == 1;
    pthread_mutex_init(&self->lock, NULL);
    /* Continue numbering after streams written before into the same directory. */
    char path[TS_PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/streams", self->directory);
    FILE *streams = fopen(path, "r");
    if (streams != NULL) {
        int c;
        while ((c = fgetc(streams)) != EOF) {
            /* One line stands for one stream: a file with three lines makes the next stream number
               3, with its samples in "stream3". */
            self->stream_count += c == '\n';
        }
        fclose(streams);
    }
    const char *empty = lookup(properties, "qel.test_storage.empty_discovery");
    const int empty_all = empty != NULL && strcmp(empty, "1") == 0;
    /* Letters may be combined: "PW" empties the participant and publication slots and leaves the
       subscription slot filled. */
    const int empty_p = empty_all || (empty != NULL && strchr(empty, 'P') != NULL);
    const int empty_w = empty_all || (empty != NULL && strchr(empty, 'W') != NULL);
    const int empty_r = empty_all || (empty != NULL && strchr(empty, 'R') != NULL);
    QEL_RecordingServiceStorageWriter *r = &self->record;
    r->create_stream_writer = create_stream_writer;
    /* A null slot tells the caller that this storage has no writer of that kind, a case different
       from a create function that returns null. */
    r->create_participant_writer = empty_p ? NULL : create_participant_writer;
    r->create_publication_writer = empty_w ? NULL : create_publication_writer;
    r->create_subscription_writer = empty_r ? NULL : create_subscription_writer;
    r->delete_stream_writer = delete_stream_writer;
    r->delete_participant_writer = delete_participant_writer;
    r->delete_publication_writer = delete_publication_writer;
    r->delete_subscription_writer = delete_subscription_writer;
    r->delete_instance = delete_writer_instance;
    r->storage_writer_data = self;
    return r;
}

/* A create function that always fails. */
TS_EXPORT QEL_RecordingServiceStorageWriter *TestStorage_create_null_writer(const QEL_RoutingServiceProperties *properties)
{
    (void)properties;
    return NULL;
}

/* ---------------------------------------------------------------- reader */

typedef struct TS_Sample {
    int64_t reception;
    int64_t source;
    /* Taken from the first flag byte of the record. When it is 0, the loan carries the info with a
       null sample. */
    int valid;
    int32_t instance_state;
    unsigned char key_hash[16];
    uint32_t length;
    /* Owned, released by free_samples; null when length is 0. */
    char *bytes;
} TS_Sample;

typedef struct TS_Stream {
    /* Number in the name of the data file, taken from the line itself and not from the position in
       the array. */
    int index;
    char name[TS_NAME_MAX];
    char type_name[TS_NAME_MAX];
    DDS_TypeCode *type_code; /* from the stored type object; may be null */
} TS_Stream;

typedef struct TS_Reader {
    QEL_RecordingServiceStorageReader record;
    char directory[TS_PATH_MAX];
    /* Stream that info_read reports as disposed. */
    char disposed_stream[TS_NAME_MAX];
} TS_Reader;

/* Reads the streams file; *count streams, a malloc'ed array (free with free_streams). */
static void free_streams(TS_Stream *streams, int count)
{
    /* Also takes the null array with count 0 that load_streams returns when there is no streams
       file. */
    for (int i = 0; i < count; ++i) {
        if (streams[i].type_code != NULL) {
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), streams[i].type_code, NULL);
        }
    }
    free(streams);
}

/* Turns the hex text of the streams file back into a type code, by way of a type object: "1f0a"
   gives the two bytes 0x1f and 0x0a. Null for text that is empty or has an odd number of digits,
   and when a step of the conversion fails. The caller owns the result. */
static DDS_TypeCode *type_code_from_hex(const char *hex)
{
    size_t digits = strlen(hex);
    if (digits < 2 || digits % 2 != 0) {
        return NULL;
    }
    char *buffer = malloc(digits / 2);
    if (buffer == NULL) {
        return NULL;
    }
    for (size_t i = 0; i < digits / 2; ++i) {
        unsigned int byte = 0;
        sscanf(hex + 2 * i, "%2x", &byte);
        buffer[i] = (char)byte;
    }
    DDS_TypeCode *tc = NULL;
    DDS_TypeObjectFactory *factory = DDS_TypeObjectFactory_new();
    if (factory != NULL) {
        DDS_TypeObject *type_object =
            DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(factory, buffer, (DDS_UnsignedLong)(digits / 2));
        if (type_object != NULL) {
            tc = DDS_TypeObject_convert_to_typecode(type_object);
            /* The type object belongs to the factory that made it, so it goes first and the
               factory after it. */
            DDS_TypeObjectFactory_delete_typeobject(factory, type_object);
        }
        DDS_TypeObjectFactory_delete(factory);
    }
    free(buffer);
    return tc;
}

/* Parses the streams file afresh on each call, so it shows what has been written up to now. A
   missing file gives null and count 0, which callers treat as a storage without streams. When
   memory runs out, the streams read so far are returned. */
static TS_Stream *load_streams(const char *directory, int *count)
{
    *count = 0;
    char path[TS_PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/streams", directory);
    FILE *in = fopen(path, "r");
    if (in == NULL) {
        return NULL;
    }
    TS_Stream *streams = NULL;
    char *line = NULL;
    size_t capacity = 0;
    while (getline(&line, &capacity, in) > 0) {
        TS_Stream stream;
        memset(&stream, 0, sizeof stream);
        /* As long as the whole line, because the hex field has no fixed limit; that is what makes
           the plain "%s" below fit. */
        char *hex = malloc(strlen(line) + 1);
        if (hex == NULL) {
            break;
        }
        /* Needs the first four fields; the domain id after them is left unread. Lines with fewer
           fields are skipped. */
        if (sscanf(line, "%d %255s %255s %s", &stream.index, stream.name, stream.type_name, hex) == 4) {
            stream.type_code = strcmp(hex, "-") != 0 ? type_code_from_hex(hex) : NULL;
            /* The result goes to a second pointer first: when realloc fails, the old array is
               still there and is returned. */
            TS_Stream *grown = realloc(streams, (size_t)(*count + 1) * sizeof *streams);
            if (grown == NULL) {
                free(hex);
                break;
            }
            streams = grown;
            /* The array entry takes over the type code; free_streams releases it unless the caller
               has taken it out. */
            streams[(*count)++] = stream;
        }
        free(hex);
    }
    free(line);
    fclose(in);
    return streams;
}

/* Reads the records of stream_store into an array the caller frees with free_samples. Reading ends
   at the first incomplete record, so a file still being written gives its whole records and drops
   the unfinished tail. A missing file gives null and count 0. */
static TS_Sample *load_samples(const char *directory, int index, int *count)
{
    *count = 0;
    char path[TS_PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/stream%d", directory, index);
    FILE *in = fopen(path, "rb");
    if (in == NULL) {
        return NULL;
    }
    TS_Sample *samples = NULL;
    for (;;) {
        TS_Sample s;
        int64_t header[2];
        unsigned char flags[4];
        memset(&s, 0, sizeof s);
        /* The order and the sizes must match the fwrite calls in stream_store; a field added there
           has to be read here too. */
        if (fread(header, sizeof header, 1, in) != 1 || fread(flags, sizeof flags, 1, in) != 1 ||
            fread(&s.instance_state, sizeof s.instance_state, 1, in) != 1 ||
            fread(s.key_hash, sizeof s.key_hash, 1, in) != 1 || fread(&s.length, sizeof s.length, 1, in) != 1) {
            break;
        }
        s.reception = header[0];
        s.source = header[1];
        s.valid = flags[0];
        if (s.length > 0) {
            s.bytes = malloc(s.length);
            if (s.bytes == NULL || fread(s.bytes, 1, s.length, in) != s.length) {
                free(s.bytes);
                break;
            }
        }
        TS_Sample *grown = realloc(samples, (size_t)(*count + 1) * sizeof *samples);
        if (grown == NULL) {
            free(s.bytes);
            break;
        }
        samples = grown;
        samples[(*count)++] = s;
    }
    fclose(in);
    return samples;
}

/* The reader's view of the stored timestamps: reception or source time by the sample order. */
typedef struct TS_Order {
    /* Picks the timestamp that sorting, window and cursor all use, by way of sample_time. */
    int source_order;
    int reverse;
    /* Both ends are in nanoseconds and belong to the window. */
    int64_t window_begin;
    int64_t window_end;
} TS_Order;

static void read_order(TS_Order *order, const QEL_RoutingServiceProperties *properties)
{
    const char *sample_order = lookup(properties, QEL_RECORDING_SERVICE_PROPERTY_SAMPLE_ORDER);
    /* Only the exact text SOURCE_TIMESTAMP selects source time; an absent or different value means
       reception time. */
    order->source_order = sample_order != NULL && strcmp(sample_order, "SOURCE_TIMESTAMP") == 0;
    order->reverse = lookup_ll(properties, QEL_RECORDING_SERVICE_PROPERTY_REVERSE_MODE, 0) != 0;
    /* Without the two properties the window runs from 0 to INT64_MAX and so takes in all times
       from zero up. */
    order->window_begin = lookup_ll(properties, QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP, 0);
    order->window_end = lookup_ll(properties, QEL_RECORDING_SERVICE_PROPERTY_END_TIMESTAMP, INT64_MAX);
}

static int64_t sample_time(const TS_Order *order, const TS_Sample *s)
{
    return order->source_order ? s->source : s->reception;
}

static int in_window(const TS_Order *order, int64_t t) { return t >= order->window_begin && t <= order->window_end; }

/* Comparing instead of subtracting keeps the result right for 64-bit times, whose difference may
   not fit the int that qsort expects. */
static int by_reception(const void *a, const void *b)
{
    int64_t x = ((const TS_Sample *)a)->reception, y = ((const TS_Sample *)b)->reception;
    return (x > y) - (x < y);
}
static int by_source(const void *a, const void *b)
{
    int64_t x = ((const TS_Sample *)a)->source, y = ((const TS_Sample *)b)->source;
    return (x > y) - (x < y);
}

/* ---- stream reader ---- */

typedef struct TS_StreamReader {
    QEL_RecordingServiceStorageStreamReader record;
    TS_Order order;
    DDS_TypeCode *type_code; /* a copy of the caller's or the stored one */
    TS_Sample *samples;      /* sorted ascending by the order's timestamp */
    int count;
    int next;  /* forward: index of the next sample; reverse: index of the next one going down */
    /* Time in nanoseconds where the cursor stands after creation and after a reset. */
    int64_t start_position;
    /* Parallel to loan_infos: entry i of both belongs to the same sample. A null entry here means
       a sample without data. */
    void **loan_samples;
    void **loan_infos;
    int loan_count;
} TS_StreamReader;

/* Puts the cursor on the first sample to deliver from time t on. With samples at 10, 20 and 30,
   going forward from 15 gives index 1 (20), and in reverse from 25 also index 1. A time past the
   last sample in the reading direction leaves the cursor at count or at -1, which stream_finished
   takes as the end. Needs the samples sorted and the order read. */
static void position_at(TS_StreamReader *self, int64_t t)
{
    if (!self->order.reverse) {
        self->next = 0;
        while (self->next < self->count && sample_time(&self->order, &self->samples[self->next]) < t) {
            self->next++;
        }
    } else {
        self->next = self->count - 1;
        while (self->next >= 0 && sample_time(&self->order, &self->samples[self->next]) > t) {
            self->next--;
        }
    }
}

/* May be called at any time: with no loan it does nothing, and after a half-failed allocation
   loan_count is 0, so the loop touches neither array. Clearing the fields makes a second call
   harmless. */
static void release_loan(TS_StreamReader *self)
{
    for (int i = 0; i < self->loan_count; ++i) {
        if (self->loan_samples[i] != NULL) {
            DDS_DynamicData_delete((DDS_DynamicData *)self->loan_samples[i]);
        }
        free(self->loan_infos[i]);
    }
    free(self->loan_samples);
    free(self->loan_infos);
    self->loan_samples = NULL;
    self->loan_infos = NULL;
    self->loan_count = 0;
}

/* Appends one stored sample to the loan as a dynamic-data sample and its info. */
static int loan_append(TS_StreamReader *self, const TS_Sample *s, int capacity)
{
    /* The arrays have exactly this many places, so the test guards their end. */
    if (self->loan_count >= capacity) {
        return 0;
    }
    DDS_SampleInfo *info = malloc(sizeof *info);
    if (info == NULL) {
        return 0;
    }
    DDS_SampleInfo_initialize(info);
    info->reception_timestamp = to_time(s->reception);
    info->source_timestamp = to_time(s->source);
    info->valid_data = s->valid ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    info->instance_state = (DDS_InstanceStateKind)s->instance_state;
    /* The key hash is the identity of the instance, and the history read compares the same 16
       bytes. */
    memcpy(info->instance_handle.keyHash.value, s->key_hash, sizeof s->key_hash);
    info->instance_handle.keyHash.length = 16;
    info->instance_handle.isValid = 1;
    /* Stays null for a sample without valid data or payload, without a known type, or when the
       bytes do not fit the type. The info is lent all the same, so the caller must check each
       sample for null. */
    DDS_DynamicData *data = NULL;
    if (s->valid && s->length > 0 && self->type_code != NULL) {
        data = DDS_DynamicData_new(self->type_code, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
        if (data != NULL && DDS_DynamicData_from_cdr_buffer(data, s->bytes, s->length) != DDS_RETCODE_OK) {
            DDS_DynamicData_delete(data);
            data = NULL;
        }
    }
    self->loan_samples[self->loan_count] = data;
    self->loan_infos[self->loan_count] = info;
    self->loan_count++;
    return 1;
}

/* Serves two kinds of request: with an instance history it gives the last sample of the instances
   and leaves the cursor alone; otherwise it goes on from the cursor and moves it. A failed
   allocation of the arrays shows as an empty read. */
static void stream_read(void *data, void ***samples_out, void ***infos_out, int *count_out,
                        const QEL_RecordingServiceSelectorState *selector)
{
    TS_StreamReader *self = (TS_StreamReader *)data;
    /* Ends the previous loan even when it was not returned, so pointers from the read before are
       dead from here on. */
    release_loan(self);
    *count_out = 0;
    const int64_t end = time_ns(&selector->end_time);
    /* No read can return more than all the samples. At least one place is asked for, since calloc
       of nothing may return null and would look like a failure. */
    const int capacity = self->count > 0 ? self->count : 1;
    self->loan_samples = calloc((size_t)capacity, sizeof(void *));
    self->loan_infos = calloc((size_t)capacity, sizeof(void *));
    if (self->loan_samples == NULL || self->loan_infos == NULL) {
        release_loan(self);
        return;
    }
    /* Going forward with end 25, an instance with samples at 10 and 30 and another with one at 20,
       the read gives the samples at 10 and 20. The sample at 30 lies after the end and neither
       counts nor hides the one at 10. */
    if (selector->instance_history > 0) {
        /* The latest sample of every instance up to the end time, in time order: the state of
         * the instances at that time, whatever the window (which may begin after it). */
        for (int i = 0; i < self->count; ++i) {
            const TS_Sample *s = &self->samples[i];
            const int64_t t = sample_time(&self->order, s);
            if (self->order.reverse ? t < end : t > end) {
                continue;
            }
            int latest = 1;
            /* The array is sorted, so it is enough to look behind i for a sample of the same
               instance that is also within the end time. */
            for (int j = i + 1; j < self->count; ++j) {
                const int64_t u = sample_time(&self->order, &self->samples[j]);
                if (!(self->order.reverse ? u < end : u > end) &&
                    memcmp(self->samples[j].key_hash, s->key_hash, 16) == 0) {
                    latest = 0;
                    break;
                }
            }
            if (latest) {
                loan_append(self, s, capacity);
            }
        }
    } else {
        /* A zero begin time means "go on where the last read stopped"; any other value moves the
           cursor first, so repeating it reads the same samples again. */
        if (selector->begin_time.sec != 0 || selector->begin_time.nanosec != 0) {
            position_at(self, time_ns(&selector->begin_time));
        }
        /* Zero or a negative max_samples sets no limit beyond the number of samples. */
        const int limit = selector->max_samples > 0 ? selector->max_samples : capacity;
        while (self->loan_count < limit && self->next >= 0 && self->next < self->count) {
            const TS_Sample *s = &self->samples[self->next];
            const int64_t t = sample_time(&self->order, s);
            /* The test comes before the cursor moves, so a sample past the end time stays for the
               next read. With samples at 10, 20 and 30 and end 20, the read gives 10 and 20 and
               leaves the cursor on 30. */
            if (self->order.reverse ? (t < end || t < self->order.window_begin)
                                    : (t > end || t > self->order.window_end)) {
                break;
            }
            self->next += self->order.reverse ? -1 : 1;
            /* Passes over samples in front of the window, which the cursor can meet when a jump or
               a begin time lies outside it. They use up no place in the loan. */
            if (in_window(&self->order, t)) {
                loan_append(self, s, capacity);
            }
        }
    }
    *count_out = self->loan_count;
    /* Without samples the two output pointers are left as the caller had them, so only the count
       may be relied on. */
    if (self->loan_count > 0) {
        *samples_out = self->loan_samples;
        *infos_out = self->loan_infos;
    }
}

/* Releases the whole current loan whatever the arguments say; returning a part of it is not
   supported. */
static void stream_return_loan(void *data, void **samples, void **infos, int count)
{
    (void)samples;
    (void)infos;
    (void)count;
    release_loan((TS_StreamReader *)data);
}

/* Judges by the cursor and the window, not by the end time of the last read: a read that stopped
   at its selector's end leaves the stream unfinished while samples of the window remain. */
static DDS_Boolean stream_finished(void *data)
{
    TS_StreamReader *self = (TS_StreamReader *)data;
    if (self->next < 0 || self->next >= self->count) {
        return DDS_BOOLEAN_TRUE;
    }
    const int64_t t = sample_time(&self->order, &self->samples[self->next]);
    return (self->order.reverse ? t < self->order.window_begin : t > self->order.window_end) ? DDS_BOOLEAN_TRUE
                                                                                          : DDS_BOOLEAN_FALSE;
}

static void stream_reset(void *data)
{
    TS_StreamReader *self = (TS_StreamReader *)data;
    position_at(self, self->start_position);
}

static void free_samples(TS_Sample *samples, int count)
{
    for (int i = 0; i < count; ++i) {
        free(samples[i].bytes);
    }
    free(samples);
}

/* Loads and sorts all samples of one stream up front, so samples stored after this call are not
   seen by the reader. Returns null for a missing name, a stream the storage does not list, or lack
   of memory; a stream without samples gives a reader that is finished at once. */
static QEL_RecordingServiceStorageStreamReader *create_stream_reader(void *data,
                                                                     const QEL_RoutingServiceStreamInfo *info,
                                                                     const QEL_RoutingServiceProperties *properties)
{
    TS_Reader *storage = (TS_Reader *)data;
    if (info == NULL || info->stream_name == NULL) {
        return NULL;
    }
    int stream_count = 0;
    TS_Stream *streams = load_streams(storage->directory, &stream_count);
    /* Points into the streams array, so the array may be freed only after the type has been cloned
       and the index used. */
    const TS_Stream *stream = NULL;
    for (int i = 0; i < stream_count && stream == NULL; ++i) {
        if (strcmp(streams[i].name, info->stream_name) == 0) {
            stream = &streams[i];
        }
    }
    TS_StreamReader *self = stream != NULL ? calloc(1, sizeof *self) : NULL;
    if (self == NULL) {
        free_streams(streams, stream_count);
        return NULL;
    }
    read_order(&self->order, properties);
    const DDS_TypeCode *tc = info->type_info.type_representation_kind == 0 && info->type_info.type_representation != NULL
                                 ? (const DDS_TypeCode *)info->type_info.type_representation
                                 : stream->type_code;
    /* A clone, because both sources may go away before the reader: the stored type ends with
       free_streams below, the other one belongs to the caller. */
    self->type_code = tc != NULL ? DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), tc, NULL) : NULL;
    self->samples = load_samples(storage->directory, stream->index, &self->count);
    free_streams(streams, stream_count);
    /* The comparison has to use the same timestamp as sample_time, or position_at and the early
       stop in stream_read would work on unsorted times. */
    if (self->count > 1) {
        qsort(self->samples, (size_t)self->count, sizeof *self->samples,
              self->order.source_order ? by_source : by_reception);
    }
    /* A jump timestamp of 0, like a selector's zero begin time, is no jump. */
    const long long jump = lookup_ll(properties, QEL_RECORDING_SERVICE_PROPERTY_JUMP_TIMESTAMP, 0);
    /* Without a jump, reading starts at the edge of the window where its direction begins: the end
       in reverse, the beginning otherwise. */
    self->start_position = jump != 0 ? jump : (self->order.reverse ? self->order.window_end : self->order.window_begin);
    position_at(self, self->start_position);
    self->record.read = stream_read;
    self->record.return_loan = stream_return_loan;
    self->record.finished = stream_finished;
    self->record.reset = stream_reset;
    self->record.stream_reader_data = self;
    return &self->record;
}

static void delete_stream_reader(QEL_RecordingServiceStorageReader *storage_reader,
                                 QEL_RecordingServiceStorageStreamReader *reader)
{
    (void)storage_reader;
    if (reader == NULL) {
        return;
    }
    /* Fetched through the data pointer before anything is freed; the loan goes together with the
       reader, so samples still on loan end here. */
    TS_StreamReader *self = (TS_StreamReader *)reader->stream_reader_data;
    release_loan(self);
    free_samples(self->samples, self->count);
    if (self->type_code != NULL) {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), self->type_code, NULL);
    }
    free(self);
}

/* ---- stream-info reader ---- */

typedef struct TS_StreamInfoReader {
    QEL_RecordingServiceStorageStreamInfoReader record;
    TS_Reader *storage;
    /* Used for its choice of timestamp alone; the window and the direction do not affect the
       stream list or the start and stop times. */
    TS_Order order;
    int delivered;
    /* Computed once at creation; both times stay 0 when no sample is stored. */
    int64_t start_time;
    int64_t stop_time;
    QEL_RoutingServiceStreamInfo **loan;
    /* The type codes behind the descriptions of the loan, kept here because they must live as long
       as those descriptions and be deleted apart from them. */
    DDS_TypeCode **loan_types;
    int loan_count;
} TS_StreamInfoReader;

static void info_release(TS_StreamInfoReader *self)
{
    for (int i = 0; i < self->loan_count; ++i) {
        /* The description goes before its type code, since it refers to it. */
        QEL_RoutingServiceStreamInfo_delete(self->loan[i]);
        if (self->loan_types[i] != NULL) {
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), self->loan_types[i], NULL);
        }
    }
    free(self->loan);
    free(self->loan_types);
    self->loan = NULL;
    self->loan_types = NULL;
    self->loan_count = 0;
}

/* Every stream once; later reads return nothing until reset. */
static void info_read(void *data, QEL_RoutingServiceStreamInfo ***infos_out, int *count_out,
                      const QEL_RecordingServiceSelectorState *selector)
{
    TS_StreamInfoReader *self = (TS_StreamInfoReader *)data;
    (void)selector;
    /* Comes before the test for delivered, so a further read ends the earlier loan even though it
       returns nothing itself. */
    info_release(self);
    *count_out = 0;
    if (self->delivered) {
        return;
    }
    int count = 0;
    /* Read now and not at creation, so streams added in between are listed. */
    TS_Stream *streams = load_streams(self->storage->directory, &count);
    self->loan = calloc((size_t)(count > 0 ? count : 1), sizeof *self->loan);
    self->loan_types = calloc((size_t)(count > 0 ? count : 1), sizeof *self->loan_types);
    if (self->loan == NULL || self->loan_types == NULL) {
        free_streams(streams, count);
        info_release(self);
        return;
    }
    for (int i = 0; i < count; ++i) {
        QEL_RoutingServiceStreamInfo *info =
            strcmp(streams[i].name, self->storage->disposed_stream) == 0
                ? QEL_RoutingServiceStreamInfo_new_disposed(streams[i].name)
                : QEL_RoutingServiceStreamInfo_new_discovered(streams[i].name, streams[i].type_name, 0,
                                                             (QEL_RoutingServiceTypeRepresentation)streams[i].type_code);
        /* Ends the list early; the type codes not yet taken over are still in the streams array
           and are released with it. */
        if (info == NULL) {
            break;
        }
        self->loan[self->loan_count] = info;
        self->loan_types[self->loan_count] = streams[i].type_code; /* the description shares it */
        /* Ownership has moved to the loan: without this, free_streams would delete a type code
           that the description still uses. */
        streams[i].type_code = NULL;
        self->loan_count++;
    }
    free_streams(streams, count);
    /* Set even when no stream was found: an empty storage counts as delivered and finished after
       one read. */
    self->delivered = 1;
    *count_out = self->loan_count;
    if (self->loan_count > 0) {
        *infos_out = self->loan;
    }
}

static void info_return_loan(void *data, QEL_RoutingServiceStreamInfo **infos, int count)
{
    (void)infos;
    (void)count;
    info_release((TS_StreamInfoReader *)data);
}

static DDS_LongLong info_start(void *data) { return ((TS_StreamInfoReader *)data)->start_time; }
static DDS_LongLong info_stop(void *data) { return ((TS_StreamInfoReader *)data)->stop_time; }
static DDS_Boolean info_finished(void *data) { return ((TS_StreamInfoReader *)data)->delivered ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE; }
/* Lets the next read list the streams again; a loan still out stays valid until then. */
static void info_reset(void *data) { ((TS_StreamInfoReader *)data)->delivered = 0; }

/* Loads the samples of every listed stream once just to find the time range, so the cost grows
   with the size of the recording. The samples are released again at once. */
static QEL_RecordingServiceStorageStreamInfoReader *create_stream_info_reader(void *data,
                                                                              const QEL_RoutingServiceProperties *properties)
{
    TS_Reader *storage = (TS_Reader *)data;
    TS_StreamInfoReader *self = calloc(1, sizeof *self);
    if (self == NULL) {
        return NULL;
    }
    self->storage = storage;
    read_order(&self->order, properties);
    /* Service start and stop: the first and last stored timestamp over all streams. */
    int count = 0;
    TS_Stream *streams = load_streams(storage->directory, &count);
    int seen = 0;
    for (int i = 0; i < count; ++i) {
        int n = 0;
        TS_Sample *samples = load_samples(storage->directory, streams[i].index, &n);
        for (int j = 0; j < n; ++j) {
            const int64_t t = sample_time(&self->order, &samples[j]);
            /* The first sample sets both times, whatever its value, since the zeroes from calloc
               must not count as a timestamp. Streams with times 10 and 30 and times 5 and 20 give
               start 5 and stop 30. */
            if (!seen || t < self->start_time) {
                self->start_time = t;
            }
            if (!seen || t > self->stop_time) {
                self->stop_time = t;
            }
            seen = 1;
        }
        free_samples(samples, n);
    }
    free_streams(streams, count);
    self->record.read = info_read;
    self->record.return_loan = info_return_loan;
    self->record.get_service_start_time = info_start;
    self->record.get_service_stop_time = info_stop;
    self->record.finished = info_finished;
    self->record.reset = info_reset;
    self->record.stream_info_reader_data = self;
    return &self->record;
}

static void delete_stream_info_reader(QEL_RecordingServiceStorageReader *storage_reader,
                                      QEL_RecordingServiceStorageStreamInfoReader *reader)
{
    (void)storage_reader;
    if (reader == NULL) {
        return;
    }
    TS_StreamInfoReader *self = (TS_StreamInfoReader *)reader->stream_info_reader_data;
    /* The loan has to go first, as its arrays are reached only through this object. */
    info_release(self);
    free(self);
}

static void delete_reader_instance(QEL_RecordingServiceStorageReader *record)
{
    if (record != NULL) {
        /* The data pointer is the enclosing TS_Reader, so the record goes with it. Delete the
           readers made from it first, because info_read uses its directory. */
        free(record->storage_reader_data);
    }
}

/* Keeps copies of the directory and the disposed stream's name and opens no file. A wrong
   directory therefore does not fail here: it shows later as an empty stream list and as null from
   create_stream_reader. */
TS_EXPORT QEL_RecordingServiceStorageReader *TestStorage_create_reader(const QEL_RoutingServiceProperties *properties)
{
    const char *directory = lookup(properties, "qel.test_storage.directory");
    if (directory == NULL) {
        return NULL;
    }
    TS_Reader *self = calloc(1, sizeof *self);
    if (self == NULL) {
        return NULL;
    }
    if (!copy_text(self->directory, sizeof self->directory, directory) ||
        !copy_text(self->disposed_stream, sizeof self->disposed_stream,
                   lookup(properties, "qel.test_storage.disposed_stream"))) {
        free(self);
        return NULL;
    }
    QEL_RecordingServiceStorageReader *r = &self->record;
    r->create_stream_info_reader = create_stream_info_reader;
    r->delete_stream_info_reader = delete_stream_info_reader;
    r->create_stream_reader = create_stream_reader;
    r->delete_stream_reader = delete_stream_reader;
    r->delete_instance = delete_reader_instance;
    r->storage_reader_data = self;
    return r;
}
