/* The persistence service's XML configuration: the configuration file manager.
 *
 * The manager reads the configuration sources in a fixed order into one document (the built-in
 * QoS profiles, $VESKHOME's QoS profiles, the VESK_QOS_PROFILES list, USER_QOS_PROFILES.xml,
 * the default file next to the executable, USER_PERSISTENCE_SERVICE.xml, then the -cfgFile file
 * or else the configuration strings), validates every file against the compiled-in DTD
 * (PERSISTENCECfgFileManager_getDtd), selects the `persistence_service` named by the
 * configuration name, and guards the cached QoS records of the configuration objects with its
 * mutex. The element classes are in cfg_file_classes.h and cfg_file_topic_set.h. */
#ifndef PERSISTENCE_CFGMANAGER_CFG_FILE_MANAGER_H
#define PERSISTENCE_CFGMANAGER_CFG_FILE_MANAGER_H

#include "vesk/core/thread.h"
#include "vesk/xml/qos_profile.h"
#include "persistence/common/export.h"

VESK_EXTERN_C_BEGIN

/* Initialisation marks of the persistence records. */
#define PERSISTENCE_RECORD_INITIALIZED 29508
#define PERSISTENCE_RECORD_FINALIZED 29509

struct PERSISTENCECfgFileApplication;

typedef struct PERSISTENCECfgFileManager {
    DDS_Long initialized;
    DDS_XMLParser *parser;
    DDS_XMLObject *document;
    DDS_XMLExtensionClass *distributedLoggerClass;
    /* the selected `persistence_service` */
    struct PERSISTENCECfgFileApplication *application;
    /* the file being parsed ("string" for the configuration strings) */
    char *currentFile;
    QELOsapiSemaphore *mutex;
    /* the service's own classes, in registration order */
    DDS_XMLExtensionClass *applicationClass;
    DDS_XMLExtensionClass *databaseCxClass;
    DDS_XMLExtensionClass *administrationClass;
    DDS_XMLExtensionClass *participantClass;
    DDS_XMLExtensionClass *topicSetClass;
    DDS_Boolean xmlGlobalsInitialized;
    /* default and user persistence files read */
    DDS_Long serviceFilesLoaded;
} PERSISTENCECfgFileManager;

/* A new manager, or null (logged) when the configuration cannot be read or the name is not
 * found. `cfgName` null prints the available configurations; `cfgFile` may be null;
 * `executableDirectory` null skips the default file (it is used unchanged: it carries its own
 * trailing separator); `cfgStrings` (count `cfgStringCount`) are read only when no file is
 * given. */
DURNEL_API PERSISTENCECfgFileManager *PERSISTENCECfgFileManager_new(const char *cfgName, const char *cfgFile,
                                                                   const char *executableDirectory,
                                                                   const char *const *cfgStrings,
                                                                   DDS_Long cfgStringCount);
/* Releases what the manager holds (the document with every configuration object); the record
 * itself is freed by PERSISTENCECfgFileManager_delete. */
DURNEL_API void PERSISTENCECfgFileManager_finalize(PERSISTENCECfgFileManager *self);
/* Finalises an initialised manager and frees it. */
DURNEL_API void PERSISTENCECfgFileManager_delete(PERSISTENCECfgFileManager *self);

/* Takes the configuration mutex when *taken is clear and sets it; a second enter with the flag
 * set is a logged no-op. False only when the mutex cannot be taken. */
DDS_Boolean PERSISTENCECfgFileManager_enterMutex(PERSISTENCECfgFileManager *self, DDS_Boolean *taken);
/* Gives the mutex when *taken is set and clears it. False when the give fails. */
DDS_Boolean PERSISTENCECfgFileManager_exitMutex(PERSISTENCECfgFileManager *self, DDS_Boolean *taken);

/* The error logger of the distributed logger's XML class. */
void PERSISTENCECfgFileManager_parserLogError(const char *message, const char *function, DDS_Long line);

/* The load steps, in their order. Each returns the document that now also holds its sources;
 * the unchanged document when a file is absent or does not parse (skipped with a warning); null
 * on a resource failure. */
DDS_XMLObject *PERSISTENCECfgFileManager_loadStandardQosFiles(PERSISTENCECfgFileManager *self,
                                                             DDS_XMLObject *document);
DDS_XMLObject *PERSISTENCECfgFileManager_loadDefaultCfgFile(PERSISTENCECfgFileManager *self,
                                                           const char *executableDirectory,
                                                           DDS_XMLObject *document);
DDS_XMLObject *PERSISTENCECfgFileManager_loadUserCfgFile(PERSISTENCECfgFileManager *self, DDS_XMLObject *document);

/* The persistence part of the DTD (generated from persistence/cfgManager/xml). */
extern const char *const PERSISTENCE_SERVICE_DTD[];
extern const int PERSISTENCE_SERVICE_DTD_COUNT;

/* The compiled-in DTD as pieces (the platform's DDS part with the persistence elements). */
const char *const *PERSISTENCECfgFileManager_getDtd(DDS_UnsignedLong *count);

VESK_EXTERN_C_END

#endif
