/* The content filter of a service topic's synchronisation reader, composed from parts.
 *
 * With synchronisation active the filter keeps the service from reading its own writer (the
 * self excluder) and, for every source with a selected remote provider, accepts that source only
 * from that provider (or straight from the source) and only above the sequence number the service
 * already holds; every other source is accepted only straight from its original writer (the
 * provider list). A topic set's content filter is added last, in parentheses.
 *
 *   self excluder   "@sg.v <> &hex(W)"
 *   provider list   "((@rsg.v = &hex(0) AND @si.wg.v <> &hex(S1) ...) OR (B1) ...)"
 *   provider Bi     "(@rsg.v = &hex(R) OR @rsg.v = &hex(0)) AND @si.wg.v = &hex(S) AND
 *                    (@si.sn.h > H OR (@si.sn.h = H AND @si.sn.l > L))"   (R zero when R = S)
 *   user filter     "(<expression>)"
 *
 * The parts are joined with " AND " in that order. "&hex(..)" writes a GUID as 32 upper-case
 * hexadecimal digits, byte 0 first. Over this platform "@si.sn.h/l" is the stamp of the sample
 * (the source timestamp: seconds high, nanoseconds low). The texts are the platform's
 * (DDS_SyncFilter_build_expression, vesk/dds/sync_filter.h), so the expression and the encoded
 * record of the built-in synchronisation filter accept the same samples; both are cached until
 * the provider list changes. */
#ifndef PERSISTENCE_SYNC_CONTENT_FILTER_BUILDER_H
#define PERSISTENCE_SYNC_CONTENT_FILTER_BUILDER_H

#include "persistence/sync/sync_filter_change.h"
#include "vesk/dds/infrastructure.h"

VESK_EXTERN_C_BEGIN

typedef struct PERSISTENCESelfExcluderBuilder {
    DDS_GUID_t guid; /* the service topic's own writer */
    char *expression;
} PERSISTENCESelfExcluderBuilder;

typedef struct PERSISTENCEOriginalProviderBuilder {
    char *expression; /* "@rsg.v = &hex(0)" */
} PERSISTENCEOriginalProviderBuilder;

typedef struct PERSISTENCEProviderBuilder {
    struct PERSISTENCEProviderBuilder *next;
    struct PERSISTENCEProviderBuilder *prev;
    DDS_GUID_t source;
    DDS_GUID_t provider;
    DDS_Long high;
    DDS_UnsignedLong low;
    char *expression;
} PERSISTENCEProviderBuilder;

typedef struct PERSISTENCEProviderListBuilder {
    DDS_GUID_t guid;
    char *expression;
    PERSISTENCEOriginalProviderBuilder *originalProvider;
    PERSISTENCEProviderBuilder *head;
    PERSISTENCEProviderBuilder *tail;
    DDS_Long count;
    DDS_Long reserved;
} PERSISTENCEProviderListBuilder;

typedef struct PERSISTENCEUserFilterBuilder {
    char *expression; /* "(<content filter>)" */
} PERSISTENCEUserFilterBuilder;

typedef struct PERSISTENCESyncContentFilterBuilder {
    char *expression; /* the composed text, cached */
    PERSISTENCESelfExcluderBuilder *selfExcluder;   /* null without synchronisation */
    PERSISTENCEProviderListBuilder *providerList;   /* null without synchronisation */
    PERSISTENCEUserFilterBuilder *userFilter;       /* null without a content filter */
    char *customExpression; /* the encoded form for the built-in synchronisation filter, cached */
} PERSISTENCESyncContentFilterBuilder;

/* A builder for the writer `writerGuid`; with `synchronization` the self excluder and an empty
 * provider list, with a non-empty `userFilter` the user filter. Null (logged) on failure. */
PERSISTENCESyncContentFilterBuilder *PERSISTENCESyncContentFilterBuilder_new(const DDS_GUID_t *writerGuid,
                                                                            DDS_Boolean synchronization,
                                                                            const char *userFilter);
/* Frees the builder and every part (null ignored). */
void PERSISTENCESyncContentFilterBuilder_delete(PERSISTENCESyncContentFilterBuilder *self);

/* The filter expression, owned by the builder; null when there is nothing to filter (no part)
 * or on failure (logged; a later call tries again). */
const char *PERSISTENCESyncContentFilterBuilder_generate(PERSISTENCESyncContentFilterBuilder *self);
/* The same filter encoded for the platform's built-in synchronisation filter
 * (DDS_SYNCFILTER_NAME), owned by the builder; null (logged) on failure. */
const char *PERSISTENCESyncContentFilterBuilder_generateCustomFilter(PERSISTENCESyncContentFilterBuilder *self);

/* Whether `changes` would change the provider list: unless forced, a builder without
 * synchronisation parts never changes, and a list with the same (provider, source) pairs in any
 * order does not change (new sequence numbers alone do not rebuild the filter). */
DDS_Boolean PERSISTENCESyncContentFilterBuilder_needsChange(const PERSISTENCESyncContentFilterBuilder *self,
                                                            const PERSISTENCESyncFilterChangeInfoList *changes,
                                                            DDS_Boolean force);
/* Replaces the provider builders by one per entry of `changes`, in list order, and drops the
 * cached texts. False (logged, "content filter" not updated) when a builder cannot be made; the
 * list is then empty (every source is read straight from its writer). */
DDS_Boolean PERSISTENCESyncContentFilterBuilder_updateContentFilter(PERSISTENCESyncContentFilterBuilder *self,
                                                                    const PERSISTENCESyncFilterChangeInfoList *changes);

VESK_EXTERN_C_END

#endif
