/* Remote administration of a routing service: the command execution record, the command
 * dispatch, and the configuration get and save commands.
 *
 * One VOZUVIRemoteService per service, created by the service's first load and deleted with the
 * service. Commands come from two places:
 *  - remote requests (the administration thread): they use the record's administration reply,
 *    which serves only that thread, and they are "remote": a file path in a body is refused
 *    unless it resolves inside the access control's file_directory, and a load may not change
 *    the administration settings in force;
 *  - the engine's in-process command functions: they use a second reply, held from
 *    execute_command until return_reply (another thread waits; the same thread asking again
 *    before returning it is refused).
 * Every command runs inside the service exclusive area. The error text of a failed command is
 * what the executing thread logged at error level while the command ran, whatever the
 * verbosity (at most 4096 characters); never empty. */
#ifndef VOZUVI_REMOTECONFIG_REMOTE_SERVICE_H
#define VOZUVI_REMOTECONFIG_REMOTE_SERVICE_H

#include "ServiceAdmin.h"
#include "vesk/rr/access_control.h"
#include "vozuvi/serviceLib/routing_service.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIService;
struct VOZUVIRemoteService;

/* Sub-resources (index in QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES) and custom methods. */
#define VOZUVI_SUBRESOURCE_SELF 0
#define VOZUVI_SUBRESOURCE_CONFIG 1
#define VOZUVI_SUBRESOURCE_STATE 2
#define VOZUVI_SUBRESOURCE_MESSAGE 3
#define VOZUVI_CUSTOM_METHOD_NONE 0
#define VOZUVI_CUSTOM_METHOD_ANNOUNCE 1
#define VOZUVI_CUSTOM_METHOD_SAVE 2
#define VOZUVI_CUSTOM_METHOD_ADD_PEER 3
#define VOZUVI_CUSTOM_METHOD_REMOVE_PEER 4
#define VOZUVI_CUSTOM_METHOD_OTHER 5

/* Largest preallocated reply buffer: an unlimited (or huge) sample_buffer_min_size preallocates
 * this much and warns. */
#define VOZUVI_REMOTE_SERVICE_PREALLOCATED_MAX (1024 * 1024)
/* Longest short reply text and longest error text of a reply. */
#define VOZUVI_REMOTE_SERVICE_REPLY_TEXT_MAX 4095
#define VOZUVI_REMOTE_SERVICE_ERROR_TEXT_MAX 4096

/* Creates the record of `service` (its sample_buffer_min_size sizes the preallocated buffers).
 * Null (logged) on failure. */
struct VOZUVIRemoteService *VOZUVIRemoteService_new(struct VOZUVIService *service);
void VOZUVIRemoteService_delete(struct VOZUVIRemoteService *self);

/* Executes one request. `remote`: the request came over DDS (see above). `reply` (not null):
 * the reply to fill. *handled is set when the request concerned this service (a path of another
 * kind of service is not handled and gets no reply). Returns true when the reply says OK. */
DDS_Boolean VOZUVIRemoteService_execute(struct VOZUVIRemoteService *self, DDS_Boolean remote,
                                        QEL_Service_Admin_CommandReply *reply, DDS_Boolean *handled,
                                        const QEL_Service_Admin_CommandRequest *request);

/* The access control of remote requests (a copy; null: the defaults), set when the
 * administration server starts: read_only lets only GET and "announce" through (others:
 * "administration is read-only"); a file path in a body must resolve inside file_directory.
 * False (logged) when out of memory: the settings in force stay. */
DDS_Boolean VOZUVIRemoteService_setAccessControl(struct VOZUVIRemoteService *self,
                                                 const QEL_Veltrox_AccessControl *control);
/* The access control in force (valid until the next set). */
const QEL_Veltrox_AccessControl *VOZUVIRemoteService_getAccessControl(const struct VOZUVIRemoteService *self);

/* The reply of remote requests (the administration thread's). After sending it, call
 * VOZUVIRemoteService_rewindReply. */
QEL_Service_Admin_CommandReply *VOZUVIRemoteService_getAdminReply(struct VOZUVIRemoteService *self);
/* Points the reply's string body back at its preallocated buffer and, with
 * sample_buffer_trim_to_size, frees the large buffer and the octet body's buffer. */
void VOZUVIRemoteService_rewindReply(struct VOZUVIRemoteService *self, QEL_Service_Admin_CommandReply *reply);

/* In-process commands: acquires the in-process reply for the calling thread (waits while
 * another thread holds it); null (logged) when the calling thread still holds it. */
QEL_Service_Admin_CommandReply *VOZUVIRemoteService_acquireInProcessReply(struct VOZUVIRemoteService *self);
/* Gives it back (rewound). False (logged) when `reply` is not the held in-process reply. */
DDS_Boolean VOZUVIRemoteService_releaseInProcessReply(struct VOZUVIRemoteService *self,
                                                      QEL_Service_Admin_CommandReply *reply);

/* Measures (buffer null: *length receives the characters the document takes) or writes (into
 * buffer with capacity *length) the loaded configuration document. True on success. Called
 * inside the service exclusive area. */
DDS_Boolean VOZUVIRemoteService_getConfiguration(struct VOZUVIRemoteService *self, DDS_UnsignedLong *length,
                                                 char *buffer);
/* Writes the configuration to the save_path of the loaded configuration: into an exclusively
 * created temporary file beside it, synced, then renamed over the target (an existing file is
 * never deleted first; the temporary file is removed on failure). */
DDS_Boolean VOZUVIRemoteService_saveConfiguration(struct VOZUVIRemoteService *self);

/* The service of the record. */
struct VOZUVIService *VOZUVIRemoteService_getService(struct VOZUVIRemoteService *self);

/* ---- Commands that change the running service ------------------------------------------------
 * Names are fully qualified names below the service element ("" is the service element). File
 * paths have passed the remote file rules; exactly one of file path and XML text is given. They
 * run inside the service exclusive area and log why they fail. */

/* Creates a domain route under the service, a session under a domain route, a route or auto
 * route under a session from XML. While the service runs the engine object is built too; a
 * session, route or auto route whose engine steps fail is taken away again. */
DDS_Boolean VOZUVIRemoteService_createEntity(struct VOZUVIRemoteService *self, const char *parentName,
                                             const char *filePath, const char *xmlText);
/* Deletes an element and its engine object; the service element calls the remote shutdown hook
 * (the tree stays). */
DDS_Boolean VOZUVIRemoteService_deleteEntity(struct VOZUVIRemoteService *self, const char *name);
/* Merges a partial element of the target's tag into the target and pushes the change into the
 * engine. `remote`: a request over DDS may not change the save path or the administration. */
DDS_Boolean VOZUVIRemoteService_updateEntity(struct VOZUVIRemoteService *self, const char *name, const char *filePath,
                                             const char *xmlText, DDS_Boolean remote);
/* Enables, disables, pauses or resumes (a QEL_Service_EntityStateKind) the service or one of its
 * domain routes, sessions, routes or auto routes; never edits the tree. */
DDS_Boolean VOZUVIRemoteService_updateState(struct VOZUVIRemoteService *self, const char *name, DDS_Long state);

VESK_EXTERN_C_END

#endif
