// Builtin-topic re-serving: route inputs on "DCPSParticipant", "DCPSPublication" and
// "DCPSSubscription" read what the connection's participant has discovered. The connection
// re-inserts every builtin sample it receives into an isolated cache reader of the topic (a
// local history on the builtin subscriber, nothing on the wire); the engine's stream readers of
// the builtin topics are simple stream readers of those cache readers. The list of builtin
// stream readers and the cache-reader slots are guarded by the participant's entity lock.
#pragma once

#include "dds_adapter_internal.h"

// The builtin topics of VOZUVIDdsBuiltin's cache-reader slots 0, 1 and 2.
extern const char *const VOZUVIDdsBuiltin_g_TOPIC_NAMES[3];

// Index of a builtin topic name in VOZUVIDdsBuiltin's cache-reader slots, or -1.
int VOZUVIDdsBuiltin_indexOfTopic(const char *topicName);

// The builtin branch of the connection's create_stream_reader: a stream reader of the topic's
// cache reader (made on demand), or null with "create built-in StreamReader error" in env. At
// most one per topic and connection.
QEL_RoutingServiceStreamReaderExt *VOZUVIDdsBuiltin_createStreamReader(VOZUVIDdsConnection *connection, const char *topicName,
                                                                       const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                                       QEL_RoutingServiceEnvironment *env);
// The builtin branch of delete_stream_reader: false when the table is not a builtin stream reader
// of this connection (nothing done); otherwise deletes it, and its cache reader unless
// enable_builtin_stream_readers keeps that for the connection's whole life.
DDS_Boolean VOZUVIDdsBuiltin_deleteStreamReader(VOZUVIDdsBuiltin *self, QEL_RoutingServiceStreamReaderExt *streamReader);
// The builtin stream reader of a topic, or null.
QEL_RoutingServiceStreamReaderExt *VOZUVIDdsBuiltin_lookUpStreamReader(VOZUVIDdsBuiltin *self, const char *topicName);
// Whether the table is one of the connection's builtin or service-request stream readers; when it
// is, its DataReader goes to *reader. Other routes create and delete theirs meanwhile.
DDS_Boolean VOZUVIDdsBuiltin_findDataReader(const VOZUVIDdsBuiltin *self, const QEL_RoutingServiceStreamReaderExt *streamReader,
                                            DDS_DataReader **reader);
// The participant's own builtin DataReader of a topic, or null (logged as not found).
DDS_DataReader *VOZUVIDdsBuiltin_lookUpDataReader(VOZUVIDdsBuiltin *self, const char *topicName);
DDS_Boolean VOZUVIDdsBuiltin_assertCacheReader(VOZUVIDdsBuiltin *self, int index);
DDS_Boolean VOZUVIDdsBuiltin_deleteCacheReader(VOZUVIDdsBuiltin *self, int index);
// Part of the connection's finalisation: deletes every builtin stream reader and cache reader.
void VOZUVIDdsBuiltin_finalizeStreamReaders(VOZUVIDdsBuiltin *self);
// When the builtin object feeds its endpoint cache readers itself (feedsEndpoints), makes sure the
// listener that re-inserts the publications (index 1) or subscriptions (index 2) of the
// participant's builtin reader is installed, and re-inserts what that reader holds already; does
// nothing otherwise. Called without the participant's entity lock.
DDS_Boolean VOZUVIDdsBuiltin_assertEndpointFeed(VOZUVIDdsBuiltin *self, int index);
// Takes the endpoint feed listeners off the builtin readers (before the cache readers go).
void VOZUVIDdsBuiltin_removeEndpointFeeds(VOZUVIDdsBuiltin *self);
