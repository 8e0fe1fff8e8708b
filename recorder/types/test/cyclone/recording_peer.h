/* A peer built with Cyclone DDS's own IDL compiler and serializer from idl/RecordingServiceTypes.idl,
 * in a translation unit of its own (its C types have the names of the procedural mapping). Values
 * cross the boundary in one neutral record; bytes are little-endian bodies without the
 * encapsulation header, in XCDR version 1 or 2. */
#ifndef CORVANE_TYPES_TEST_RECORDING_PEER_H
#define CORVANE_TYPES_TEST_RECORDING_PEER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum RecordingPeerType {
    RECORDING_PEER_DEBUG_STATUS,
    RECORDING_PEER_TIMESTAMP_HOLDER,
    RECORDING_PEER_CONTINUE_PARAMS,
    RECORDING_PEER_BREAKPOINT_PARAMS,
    RECORDING_PEER_DATA_TAG_PARAMS
} RecordingPeerType;

typedef struct RecordingPeerValue {
    int32_t status;             /* DebugStatus */
    int64_t timestamp_nanos;    /* TimestampHolder */
    int32_t discriminator;      /* the union of ContinueParams or BreakpointParams */
    int64_t number;             /* offset, slices or the breakpoint's timestamp_nanos */
    char tag_name[257];         /* BreakpointUnion::tag_name, DataTagParams::tag_name */
    int has_label;              /* BreakpointParams::label */
    char label[257];
    float timestamp_offset;     /* DataTagParams */
    char tag_description[1024];
} RecordingPeerValue;

/* A malloc'ed body and its size in *size, null on failure. */
unsigned char *recording_peer_write(RecordingPeerType type, const RecordingPeerValue *in, uint32_t xcdr_version,
                                    size_t *size);
/* Checks the body with Cyclone's validator first; 0 when Cyclone refuses it. */
int recording_peer_read(RecordingPeerType type, const unsigned char *body, size_t size, uint32_t xcdr_version,
                        RecordingPeerValue *out);

#ifdef __cplusplus
}
#endif

#endif
