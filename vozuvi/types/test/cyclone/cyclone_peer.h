/* A peer built with Cyclone DDS's own IDL compiler and serializer from the same IDL files, in a
 * translation unit of its own (its C types have the same names as ours). Values cross the
 * boundary in these neutral records; bytes are XCDR2 little-endian bodies (no header). */
#ifndef VOZUVI_TYPES_TEST_CYCLONE_PEER_H
#define VOZUVI_TYPES_TEST_CYCLONE_PEER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PeerRequest {
    int32_t instance_id;
    int has_application_name;
    char application_name[256];
    int32_t action;
    char resource_identifier[2049];
    char *string_body;       /* malloc'ed by peer_read_*, borrowed by peer_write_* */
    uint8_t *octet_body;     /* idem */
    uint32_t octet_length;
} PeerRequest;

typedef struct PeerReply {
    int32_t retcode;
    int32_t native_retcode;
    char *string_body;
    uint8_t *octet_body;
    uint32_t octet_length;
} PeerReply;

typedef struct PeerKeyed {
    uint8_t object_guid[16];
    uint8_t owner_guid[16];
} PeerKeyed;

/* Each writer returns a malloc'ed body and its size in *size (null on failure). */
unsigned char *peer_write_request(const PeerRequest *in, size_t *size);
unsigned char *peer_write_reply(const PeerReply *in, size_t *size);
unsigned char *peer_write_keyed(const PeerKeyed *in, size_t *size);
unsigned char *peer_write_entity_state(int32_t state, size_t *size);

/* Each reader checks the body with Cyclone's validator first; 0 when Cyclone refuses it. */
int peer_read_request(const unsigned char *body, size_t size, PeerRequest *out);
int peer_read_reply(const unsigned char *body, size_t size, PeerReply *out);
int peer_read_keyed(const unsigned char *body, size_t size, PeerKeyed *out);
int peer_read_entity_state(const unsigned char *body, size_t size, int32_t *state);

/* The XTypes TypeInformation and TypeMapping that idlc computed for a top-level type (by its
 * fully qualified name); 0 when the peer does not know the type. */
int peer_type_bytes(const char *type_name, const unsigned char **info, size_t *info_size,
                    const unsigned char **map, size_t *map_size);

#ifdef __cplusplus
}
#endif

#endif
