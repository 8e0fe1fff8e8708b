/* The filter change that a provider selection hands to a service topic.
 *
 * One entry per source whose remote provider is selected: the source, the selected remote
 * provider and the local provider's own last published sequence number for that source. The
 * service topic's reader then reads that source only from the selected provider (or directly
 * from the source) and only above that number. */
#ifndef PERSISTENCE_SYNC_SYNC_FILTER_CHANGE_H
#define PERSISTENCE_SYNC_SYNC_FILTER_CHANGE_H

#include "vesk/dds/infrastructure.h"

VESK_EXTERN_C_BEGIN

struct PERSISTENCEServiceTopic;

typedef struct PERSISTENCESyncFilterChangeInfo {
    struct PERSISTENCESyncFilterChangeInfo *next;
    struct PERSISTENCESyncFilterChangeInfo *prev;
    DDS_GUID_t source;
    DDS_GUID_t remoteProvider;
    DDS_SequenceNumber_t lastPublishedSn;
} PERSISTENCESyncFilterChangeInfo;

typedef struct PERSISTENCESyncFilterChangeInfoList {
    PERSISTENCESyncFilterChangeInfo *head; /* entries in source order, owned */
    PERSISTENCESyncFilterChangeInfo *tail;
    DDS_Long count;
    DDS_GUID_t provider;                         /* the local provider (service topic writer) */
    struct PERSISTENCEServiceTopic *serviceTopic; /* the provider's service topic, borrowed */
} PERSISTENCESyncFilterChangeInfoList;

#define PERSISTENCE_SYNC_FILTER_CHANGE_INFO_LIST_INITIALIZER {NULL, NULL, 0, {{0}}, NULL}

/* Frees every entry and zeroes the provider GUID; the list can be filled again. */
void PERSISTENCESyncFilterChangeInfoList_finalize(PERSISTENCESyncFilterChangeInfoList *list);

VESK_EXTERN_C_END

#endif
