/* The XML element class of `persistence_group`: one persistence group, its topic filters,
 * reading and republishing settings, sample logging, memory bounds and QoS. */
#ifndef PERSISTENCE_CFGMANAGER_CFG_FILE_TOPIC_SET_H
#define PERSISTENCE_CFGMANAGER_CFG_FILE_TOPIC_SET_H

#include "vesk/xml/qos.h"
#include "vesk/xml/qos_profile.h"
#include "persistence/cfgManager/cfg_file_manager.h"

VESK_EXTERN_C_BEGIN

/* The partition prefix of the synchronisation endpoints. */
#define PERSISTENCE_SYNC_PARTITION_PREFIX "QELPSSync"
/* Generated partition names are formatted into a buffer of this size. */
#define PERSISTENCE_PARTITION_NAME_BUFFER_SIZE 256

typedef struct PERSISTENCECfgFileSampleLogging {
    DDS_Boolean enable;
    DDS_Long log_file_size;       /* megabytes */
    DDS_Long log_read_batch;      /* samples */
    DDS_Long log_flush_period;    /* ms; 0 or less is reported and kept */
    DDS_Long log_bookmark_period; /* ms; negative is reported and kept */
} PERSISTENCECfgFileSampleLogging;

typedef struct PERSISTENCECfgFileTopicSet {
    DDS_XMLObject base;
    char *filter;
    char *deny_filter;
    char *content_filter;
    DDS_Boolean single_publisher;
    DDS_Boolean single_subscriber;
    DDS_Boolean use_durability_service;
    DDS_Boolean propagate_dispose;
    DDS_Boolean propagate_unregister;
    DDS_Boolean propagate_source_timestamp;
    DDS_Boolean propagate_related_source_guid;
    DDS_Boolean use_wait_set;
    DDS_Boolean allow_durable_subscriptions;
    DDS_Long reader_checkpoint_frequency;
    DDS_Long writer_in_memory_state; /* -1 not set, 0, 1 */
    DDS_Long writer_checkpoint_volume;
    DDS_Long writer_checkpoint_period;
    DDS_Long writer_ack_period;
    DDS_Long pool_sample_buffer_max_size;       /* bytes; -1 unlimited */
    DDS_Long persistent_sample_buffer_max_size; /* bytes; -1 unlimited */
    PERSISTENCECfgFileSampleLogging sample_logging;
    DDS_Long late_joiner_read_batch;
    struct DDS_PublisherQos cached_publisher_qos;
    DDS_Long cached_publisher_qos_valid;
    struct DDS_SubscriberQos cached_subscriber_qos;
    DDS_Long cached_subscriber_qos_valid;
    PERSISTENCECfgFileManager *manager;
} PERSISTENCECfgFileTopicSet;

DDS_XMLObject *PERSISTENCECfgFileTopicSet_new(const DDS_XMLExtensionClass *extensionClass, DDS_XMLObject *parent,
                                              const char **attributes, DDS_XMLContext *context);
void PERSISTENCECfgFileTopicSet_onStartElement(DDS_XMLObject *self, const char *tagName, const char **attributes,
                                               DDS_XMLContext *context);
void PERSISTENCECfgFileTopicSet_onEndElement(DDS_XMLObject *self, const char *tagName, const char *elementText,
                                             DDS_XMLContext *context);
void PERSISTENCECfgFileTopicSet_delete(DDS_XMLObject *self);
/* Copies the group's filter text at creation; replaceable by tests (default DDS_String_dup). */
extern char *(*PERSISTENCECfgFileTopicSet_g_copyFilter)(const char *);

/* The cached QoS, else the `publisher_qos` (`subscriber_qos`) child's, else the built-in
 * default QoS of that kind. Take the configuration mutex (callers must not hold it). */
DDS_Boolean PERSISTENCECfgFileTopicSet_getPublisherQos(PERSISTENCECfgFileTopicSet *self, struct DDS_PublisherQos *qos);
DDS_Boolean PERSISTENCECfgFileTopicSet_getSubscriberQos(PERSISTENCECfgFileTopicSet *self,
                                                        struct DDS_SubscriberQos *qos);

/* Derives the synchronisation partitions from `input` into `output` (the same policy allowed).
 * Mode 1 (publishers) keeps the names and appends "QELPSSync<name>" for each name that is not a
 * pattern ('*', '?' or '['); an empty list gives "" and "QELPSSync". Mode 0 (subscribers) gives
 * only the "QELPSSync<name>" names (an empty list gives "QELPSSync"; a list of patterns only is
 * left as it is in place, empty in a separate output). False (logged) on failure, also for a
 * name too long to prefix. */
DDS_Boolean PERSISTENCECfgFileTopicSet_updatePartitionsForSync(struct DDS_PartitionQosPolicy *output,
                                                               const struct DDS_PartitionQosPolicy *input,
                                                               DDS_Long mode);
/* Copies `input` into `output` (the same record allowed), turns off autoenable_created_entities
 * and, with `synchronize`, derives the partitions in mode 1. */
DDS_Boolean PERSISTENCECfgFileTopicSet_adaptPublisherQos(struct DDS_PublisherQos *output,
                                                         const struct DDS_PublisherQos *input,
                                                         DDS_Boolean synchronize);

VESK_EXTERN_C_END

#endif
