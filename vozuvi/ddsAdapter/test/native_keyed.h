/* Native Cyclone endpoints of the VeskTest::Keyed type (idlc-generated), for tests that run them
 * in the same process as the adapter. Plain C, apart from the platform's headers (both define
 * DDS return codes). Entities are Cyclone handles; results below zero are Cyclone errors. */
#ifndef VOZUVI_DDSADAPTER_TEST_NATIVE_KEYED_H
#define VOZUVI_DDSADAPTER_TEST_NATIVE_KEYED_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NativeKeyedSample {
    int id;
    char text[64];
    int value;
    int valid;
    int disposed;   /* instance state NOT_ALIVE_DISPOSED */
    int noWriters;  /* instance state NOT_ALIVE_NO_WRITERS */
} NativeKeyedSample;

int native_keyed_create_domain(int domain, const char *config);
void native_keyed_delete(int entity);
/* A participant in the domain with the Keyed topic `topic`; the topic's handle in *topicOut. */
int native_keyed_participant(int domain, const char *topic, int *topicOut);
/* Reliable keep-all endpoints; the writer does not dispose when it unregisters. */
int native_keyed_writer(int participant, int topic);
int native_keyed_reader(int participant, int topic);
int native_keyed_matched(int writer);
int native_keyed_write(int writer, int id, const char *text, int value);
int native_keyed_dispose(int writer, int id);
int native_keyed_unregister(int writer, int id);
/* Takes up to `max` samples; the number taken. */
int native_keyed_take(int reader, NativeKeyedSample *out, int max);

#ifdef __cplusplus
}
#endif

#endif
