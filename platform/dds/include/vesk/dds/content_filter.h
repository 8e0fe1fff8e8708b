/* Content-filtered topics: a related topic plus an SQL filter (sql_filter.h) that readers
 * created on it apply to every sample they receive. Each content-filtered topic is its own
 * topic entity on the wire layer whose filter points to a compiled expression; a change of the
 * expression or its parameters compiles a new one and swaps it in at once (samples being
 * filtered at that moment use either). An expression or parameter set that does not compile is
 * refused with an error and the previous one stays. Filtering is done on the reader side:
 * writers send every sample.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_CONTENT_FILTER_H
#define VESK_DDS_CONTENT_FILTER_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/export.h"
#include "vesk/dds/sql_filter.h"
#include "vesk/types/sequence.h"

VESK_EXTERN_C_BEGIN

typedef struct DDS_ContentFilteredTopicImpl DDS_ContentFilteredTopic;

/* With the SQL filter class. Null (logged) when the name is taken by another content-filtered
 * topic of the participant, or the expression or parameters are refused. */
VESKC_API DDS_ContentFilteredTopic *DDS_DomainParticipant_create_contentfilteredtopic(
    DDS_DomainParticipant *participant, const char *name, DDS_Topic *related_topic, const char *filter_expression,
    const DDS_StringSeq *expression_parameters);
/* filter_name: DDS_SQLFILTER_NAME (or null), or DDS_SYNCFILTER_NAME with a Base64 replication
 * filter record as the expression (sync_filter.h); other filter classes are refused. */
VESKC_API DDS_ContentFilteredTopic *DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
    DDS_DomainParticipant *participant, const char *name, DDS_Topic *related_topic, const char *filter_expression,
    const DDS_StringSeq *expression_parameters, const char *filter_name);
/* PRECONDITION_NOT_MET while readers use it. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_delete_contentfilteredtopic(DDS_DomainParticipant *participant,
                                                                            DDS_ContentFilteredTopic *topic);
VESKC_API DDS_ContentFilteredTopic *DDS_DomainParticipant_lookup_contentfilteredtopicI(DDS_DomainParticipant *participant,
                                                                                     const char *name);

VESKC_API DDS_TopicDescription *DDS_ContentFilteredTopic_as_topicdescription(DDS_ContentFilteredTopic *topic);
/* The content-filtered topic behind a description, null for other descriptions. */
VESKC_API DDS_ContentFilteredTopic *DDS_ContentFilteredTopic_narrow(DDS_TopicDescription *description);
VESKC_API const char *DDS_ContentFilteredTopic_get_name(DDS_ContentFilteredTopic *topic);
VESKC_API DDS_Topic *DDS_ContentFilteredTopic_get_related_topic(DDS_ContentFilteredTopic *topic);
VESKC_API const char *DDS_ContentFilteredTopic_get_filter_class_name(DDS_ContentFilteredTopic *topic);
/* A copy of the current expression (free with DDS_String_free). */
VESKC_API char *DDS_ContentFilteredTopic_get_filter_expression(DDS_ContentFilteredTopic *topic);
VESKC_API DDS_ReturnCode_t DDS_ContentFilteredTopic_get_expression_parameters(DDS_ContentFilteredTopic *topic,
                                                                             DDS_StringSeq *parameters);
/* BAD_PARAMETER (error logged, nothing changed) when the new expression or parameters do not
 * compile against the related topic's type. */
VESKC_API DDS_ReturnCode_t DDS_ContentFilteredTopic_set_expression_parameters(DDS_ContentFilteredTopic *topic,
                                                                             const DDS_StringSeq *parameters);
VESKC_API DDS_ReturnCode_t DDS_ContentFilteredTopic_set_expression(DDS_ContentFilteredTopic *topic,
                                                                  const char *expression,
                                                                  const DDS_StringSeq *parameters);

VESK_EXTERN_C_END

#endif
