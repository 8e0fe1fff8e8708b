/* The XML element classes of `persistence_service`, `participant`, `administration` and
 * `persistent_storage`. Each record begins with its DDS_XMLObject; the parser creates the
 * objects while it reads a document and deletes them with it. A handler that rejects a value
 * logs "Parse error at line N: ..." and sets the parse context's error flag, which rejects the
 * whole file. */
#ifndef PERSISTENCE_CFGMANAGER_CFG_FILE_CLASSES_H
#define PERSISTENCE_CFGMANAGER_CFG_FILE_CLASSES_H

#include "vesk/xml/qos.h"
#include "vesk/rr/access_control.h"
#include "vesk/xml/qos_profile.h"
#include "persistence/cfgManager/cfg_file_manager.h"

VESK_EXTERN_C_BEGIN

/* ---- persistent_storage ---- */
#define PERSISTENCE_CONNECTION_STRING_LENGTH 512

typedef struct PERSISTENCECfgFileDatabaseCx {
    DDS_XMLObject base;
    DDS_Boolean in_document;
    /* ODBC connection attributes built at the end of `filesystem` (before that the `dsn` text) */
    char *connection_string;
    /* the same with journal mode OFF, for sample-log databases */
    char *log_connection_string;
    char *directory;
    char *file_prefix;
    const char *synchronization; /* "OFF", "NORMAL" (default), "FULL" */
    const char *journal_mode;    /* "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL" (default), "OFF" */
    char *trace_file;
    char *username;
    char *password; /* a credential: never logged */
    const char *vacuum; /* "NONE", "INCREMENTAL", "FULL" (default) */
    DDS_Boolean restore;
    DDS_UnsignedLong type_object_max_serialized_length;
} PERSISTENCECfgFileDatabaseCx;

DDS_XMLObject *PERSISTENCECfgFileDatabaseCx_new_dom(const DDS_XMLExtensionClass *extensionClass, DDS_XMLObject *parent,
                                                    const char **attributes, DDS_XMLContext *context);
void PERSISTENCECfgFileDatabaseCx_onStartElement(DDS_XMLObject *self, const char *tagName, const char **attributes,
                                                 DDS_XMLContext *context);
/* Also called with the tag "filesystem" and a null context to complete a stand-alone record. */
void PERSISTENCECfgFileDatabaseCx_onEndElement(DDS_XMLObject *self, const char *tagName, const char *elementText,
                                               DDS_XMLContext *context);
void PERSISTENCECfgFileDatabaseCx_delete(DDS_XMLObject *self);
/* True when `value` may be pasted into a connection string: no ';', '{', '}' or control
 * character. */
DDS_Boolean PERSISTENCECfgFileDatabaseCx_isSafeConnectionValue(const char *value);
/* True when `prefix` holds only letters, digits, '_', '.' and '-'. */
DDS_Boolean PERSISTENCECfgFileDatabaseCx_isSafeFilePrefix(const char *prefix);

/* ---- administration ---- */
/* `access_control` (optional): what remote requests may do; without it every requester has
 * full access. Read by the administration server once, when it starts. */
typedef struct PERSISTENCECfgFileAdministration {
    DDS_XMLObject base;
    DDS_Boolean in_document;
    DDS_Long domain_id;
    QEL_Veltrox_AccessControl access_control;
    DDS_Boolean parsing_access_control; /* inside <access_control> while the document is read */
} PERSISTENCECfgFileAdministration;

DDS_XMLObject *PERSISTENCECfgFileAdministration_new_dom(const DDS_XMLExtensionClass *extensionClass,
                                                        DDS_XMLObject *parent, const char **attributes,
                                                        DDS_XMLContext *context);
void PERSISTENCECfgFileAdministration_onStartElement(DDS_XMLObject *self, const char *tagName,
                                                     const char **attributes, DDS_XMLContext *context);
void PERSISTENCECfgFileAdministration_onEndElement(DDS_XMLObject *self, const char *tagName, const char *elementText,
                                                   DDS_XMLContext *context);
void PERSISTENCECfgFileAdministration_delete(DDS_XMLObject *self);

/* ---- participant ---- */
typedef struct PERSISTENCECfgDurableSubscription {
    struct PERSISTENCECfgDurableSubscription *next;
    char *name;
    char *topic_name;
    DDS_Long quorum_count;
} PERSISTENCECfgDurableSubscription;

typedef struct PERSISTENCECfgFileParticipant {
    DDS_XMLObject base;
    DDS_Long domain_id; /* -1: not set */
    PERSISTENCECfgDurableSubscription *durable_subscriptions; /* document order */
    PERSISTENCECfgDurableSubscription *current_durable_subscription;
    DDS_Boolean in_durable_subscriptions;
    struct DDS_DomainParticipantQos cached_qos;
    DDS_Long cached_qos_valid;
    PERSISTENCECfgFileManager *manager;
} PERSISTENCECfgFileParticipant;

DDS_XMLObject *PERSISTENCECfgFileParticipant_new(const DDS_XMLExtensionClass *extensionClass, DDS_XMLObject *parent,
                                                 const char **attributes, DDS_XMLContext *context);
void PERSISTENCECfgFileParticipant_onStartElement(DDS_XMLObject *self, const char *tagName, const char **attributes,
                                                  DDS_XMLContext *context);
void PERSISTENCECfgFileParticipant_onEndElement(DDS_XMLObject *self, const char *tagName, const char *elementText,
                                                DDS_XMLContext *context);
void PERSISTENCECfgFileParticipant_delete(DDS_XMLObject *self);
/* The first `persistence_group` child named `name`, or null. */
struct PERSISTENCECfgFileTopicSet *PERSISTENCECfgFileParticipant_getTopicSetByName(PERSISTENCECfgFileParticipant *self,
                                                                                 const char *name);
/* The cached QoS, else the `domain_participant_qos`/`participant_qos` child's, else the
 * participant factory's default. Takes the configuration mutex (callers must not hold it). */
DDS_Boolean PERSISTENCECfgFileParticipant_getQos(PERSISTENCECfgFileParticipant *self,
                                                 struct DDS_DomainParticipantQos *qos);

/* ---- persistence_service ---- */
typedef struct PERSISTENCECfgFileApplication {
    DDS_XMLObject base;
    DDS_Boolean purge_samples_after_acknowledgment;
    PERSISTENCECfgFileDatabaseCx *persistent_storage_override;
    DDS_Boolean synchronize_durable_subscription;
    DDS_Long durable_subscription_synchronization_period; /* ms; -1 unlimited */
    char *documentation;
    char *sourceFile;
    DDS_Boolean synchronize_data;
    DDS_Boolean legacy_data_synchronization;
    DDS_UnsignedLong remote_provider_selection_period;
    DDS_UnsignedLong max_remote_provider_change_period_count;
    DDS_UnsignedLong stable_provider_period_count;
    DDS_UnsignedLong provider_distance_threshold;
    DDS_Long enable_sync_builtin_filter;
    /* Durable subscriptions (by name) and virtual-subscription announcements (by key) that each
     * service participant keeps; new ones past it are refused with a warning. */
    DDS_Long max_durable_subscriptions;
    /* IPv4 address of the health check (dotted form); null: the default, every interface. */
    char *health_check_address;
} PERSISTENCECfgFileApplication;

#define PERSISTENCE_DEFAULT_MAX_DURABLE_SUBSCRIPTIONS 1024

DDS_XMLObject *PERSISTENCECfgFileApplication_new(const DDS_XMLExtensionClass *extensionClass, DDS_XMLObject *parent,
                                                 const char **attributes, DDS_XMLContext *context);
void PERSISTENCECfgFileApplication_onStartElement(DDS_XMLObject *self, const char *tagName, const char **attributes,
                                                  DDS_XMLContext *context);
void PERSISTENCECfgFileApplication_onEndElement(DDS_XMLObject *self, const char *tagName, const char *elementText,
                                                DDS_XMLContext *context);
void PERSISTENCECfgFileApplication_delete(DDS_XMLObject *self);
/* The first `participant` child named `name`, or null. */
PERSISTENCECfgFileParticipant *PERSISTENCECfgFileApplication_getCfgFileParticipantByName(
    PERSISTENCECfgFileApplication *self, const char *name);

VESK_EXTERN_C_END

#endif
