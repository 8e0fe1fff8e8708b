/* The synchronisation filter class of content-filtered topics (DDS_SYNCFILTER_NAME): the
 * filter that a persistence service's synchronisation reader applies to the samples other
 * persistence services relay to it.
 *
 * Its expression is not SQL text but a replication filter record encoded as Base64 text
 * (DDS_SyncFilter_encodeReplicationFilter): the user filter, the GUID of the reader's own
 * persistence writer and, per source with a chosen provider, {source GUID, provider GUID,
 * stamp already held (high, low)}. The filter is evaluated by building the SQL text that the
 * record stands for (DDS_SyncFilter_build_expression) and compiling it with the SQL filter
 * (sql_filter.h), so a record and its SQL text accept exactly the same samples:
 *
 *   @sg.v <> &hex(SELF)                                        the reader's own writer
 *   AND ((@rsg.v = &hex(0) AND @si.wg.v <> &hex(S1) ...)        sources without a provider:
 *        OR ((@rsg.v = &hex(P1) OR @rsg.v = &hex(0))             only directly
 *            AND @si.wg.v = &hex(S1)                             S1 from P1 or directly,
 *            AND (@si.sn.h > H1 OR (@si.sn.h = H1 AND @si.sn.l > L1)))   above (H1, L1)
 *        ...)
 *   AND (user filter)
 *
 * GUIDs are written as 32 upper-case hexadecimal digits, byte 0 first; a provider equal to its
 * source is written as the zero GUID.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_SYNC_FILTER_H
#define VESK_DDS_SYNC_FILTER_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/export.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/dds/sql_filter.h"
#include "vesk/types/sequence.h"
#include "vesk/types/typecode.h"

VESK_EXTERN_C_BEGIN

/* Name of the synchronisation filter class (content-filtered topics). */
#define DDS_SYNCFILTER_NAME "DDSSYNC"

/* Bounds of a record, checked by the encoder and the decoder: source components and the length
 * of the user filter expression (characters, without the terminator). */
#define DDS_SYNCFILTER_MAX_SOURCE_COMPONENTS 1024
#define DDS_SYNCFILTER_MAX_EXPRESSION_LENGTH DDS_SQLFILTER_MAX_LENGTH

/* One source with a chosen provider: samples of `source_guid` are accepted from
 * `provider_guid` or directly, when their stamp is above (high, low). */
typedef struct DDS_ReplicationFilterSourceComponent {
    DDS_GUID_t source_guid;
    DDS_GUID_t provider_guid;
    DDS_Long high;
    DDS_UnsignedLong low;
} DDS_ReplicationFilterSourceComponent;

VESKC_API extern const DDS_SeqElementOps DDS_g_seq_ops_replication_filter_source_component;
DDS_SEQUENCE_DECLARE(DDS_ReplicationFilterSourceComponentSeq, DDS_ReplicationFilterSourceComponent,
                     &DDS_g_seq_ops_replication_filter_source_component)

/* The replication filter record. filter_expression: the user filter (owned, DDS_String_dup'ed;
 * null: none); it is used as it stands when one pair of parentheses encloses all of it, else
 * put in parentheses. */
typedef struct DDS_ReplicationFilter {
    char *filter_expression;
    DDS_GUID_t self_guid;
    DDS_ReplicationFilterSourceComponentSeq source_components;
} DDS_ReplicationFilter;

/* An empty record (no expression, zero GUID, no components). */
VESKC_API DDS_Boolean DDS_ReplicationFilter_initialize(DDS_ReplicationFilter *filter);
VESKC_API void DDS_ReplicationFilter_finalize(DDS_ReplicationFilter *filter);

/* The record as Base64 text (free with DDS_String_free); null (logged) when the record is
 * beyond the bounds above or memory runs out. */
VESKC_API char *DDS_SyncFilter_encodeReplicationFilter(const DDS_ReplicationFilter *filter);

/* Decodes Base64 text made by the encoder into an initialised record (its previous content is
 * replaced). BAD_PARAMETER, the record emptied and `error` (may be null) saying why, when the
 * text is not such a record: not Base64, a wrong header, a length or count beyond the text or
 * the bounds, a NUL inside the expression, bytes left over. */
VESKC_API DDS_ReturnCode_t DDS_SyncFilter_decodeReplicationFilter(const char *text, DDS_ReplicationFilter *filter,
                                                                  DDS_SqlFilterError *error);

/* The SQL text of a filter: the parts present, joined with " AND ": the self excluder and the
 * provider list (both only when self_guid is not null; the list holds the `count` components
 * in order) and the user filter (when not null). *expression receives the text (free with
 * DDS_String_free), or null when there is no part. OUT_OF_RESOURCES when memory runs out,
 * BAD_PARAMETER for null arguments, for a user filter that closes a parenthesis (outside
 * quoted strings) it does not open, and for one put in parentheses (one not enclosed in a pair
 * of its own) that nests more than DDS_SQLFILTER_MAX_DEPTH - 1 levels deep: the text is for the
 * SQL class, whose nesting bound holds for the whole text. */
VESKC_API DDS_ReturnCode_t DDS_SyncFilter_build_expression(const DDS_GUID_t *self_guid,
                                                           const DDS_ReplicationFilterSourceComponent *components,
                                                           DDS_UnsignedLong count, const char *user_filter,
                                                           char **expression);

/* Decodes `encoded`, builds its SQL text and compiles it for `type` with `parameters` (those of
 * the user filter). Null (error filled, logged) when the text does not decode or the SQL text
 * does not compile. The user filter has the SQL bounds of nesting (DDS_SQLFILTER_MAX_DEPTH) to
 * itself: the parentheses it is put in do not count against them. Evaluate and delete it with
 * the DDS_SqlFilter functions. */
VESKC_API DDS_SqlFilter *DDS_SyncFilter_compile(const DDS_TypeCode *type, const char *encoded,
                                                const DDS_StringSeq *parameters, DDS_SqlFilterError *error);

VESK_EXTERN_C_END

#endif
