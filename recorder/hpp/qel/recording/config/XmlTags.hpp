// The recording tools' XML vocabulary: tags and attribute names of their configuration documents,
// snippet templates of the storage-utilities output and the monitoring and administration topic
// names. Every constant is built when the library is loaded and never changes.
#ifndef QEL_RECORDING_CONFIG_XML_TAGS_HPP
#define QEL_RECORDING_CONFIG_XML_TAGS_HPP

#include <string>

#include "qel/recording/export.hpp"

namespace qel::recording {

// Service elements and the entity tags that the tag accessors and entity maps use.
extern QEL_RECORDING_API const std::string RECORDING_SERVICE_TAG;  // "recording_service"
extern QEL_RECORDING_API const std::string REPLAY_SERVICE_TAG;  // "replay_service"
extern QEL_RECORDING_API const std::string CONVERTER_TAG;  // "converter"
extern QEL_RECORDING_API const std::string STORAGE_TAG;  // "storage"
// This tag and the session, topic group, topic and playback tags are declared a second time in the
// nested config namespace. Those are separate string objects and nothing here ties the two sets
// together, so a renamed tag has to be changed in both definitions.
extern QEL_RECORDING_API const std::string DOMAIN_PARTICIPANT_TAG;  // "domain_participant"
extern QEL_RECORDING_API const std::string SESSION_TAG;  // "session"
extern QEL_RECORDING_API const std::string TOPIC_GROUP_TAG;  // "topic_group"
extern QEL_RECORDING_API const std::string TOPIC_TAG;  // "topic"
extern QEL_RECORDING_API const std::string PLAYBACK_TAG;  // "playback"

namespace config {

// Service elements and entities.
extern QEL_RECORDING_API const std::string DOMAIN_PARTICIPANT_TAG;
// Code inside config that writes the bare name gets this object, because it hides the one in
// qel::recording. Code outside that pulls in both namespaces with using directives has to qualify
// the name, or the lookup is ambiguous. The storage and service tags exist only in the outer
// namespace, so bare uses in config still reach them.
extern QEL_RECORDING_API const std::string SESSION_TAG;
extern QEL_RECORDING_API const std::string TOPIC_GROUP_TAG;
extern QEL_RECORDING_API const std::string TOPIC_TAG;
extern QEL_RECORDING_API const std::string STREAM_TAG;
extern QEL_RECORDING_API const std::string NAME_TAG;
extern QEL_RECORDING_API const std::string TOPIC_NAME_TAG;
extern QEL_RECORDING_API const std::string REGISTERED_TYPE_NAME_TAG;
// The reference is resolved from the inside out. A topic that names no participant, in a session
// whose default is P1, belongs to P1. A stream takes its connection reference instead, with no
// fallback to the session.
extern QEL_RECORDING_API const std::string PARTICIPANT_REF_ATTR;
extern QEL_RECORDING_API const std::string DEFAULT_PARTICIPANT_REF_ATTR;
extern QEL_RECORDING_API const std::string CONNECTION_REF_ATTR;
extern QEL_RECORDING_API const std::string DOMAIN_ID_TAG;
extern QEL_RECORDING_API const std::string ALLOW_TOPIC_FILTER_TAG;
extern QEL_RECORDING_API const std::string DENY_TOPIC_FILTER_TAG;
extern QEL_RECORDING_API const std::string ALLOW_TYPE_FILTER_TAG;
extern QEL_RECORDING_API const std::string DENY_TYPE_FILTER_TAG;

// Storage settings.
extern QEL_RECORDING_API const std::string INPUT_STORAGE_TAG;
extern QEL_RECORDING_API const std::string OUTPUT_STORAGE_TAG;
extern QEL_RECORDING_API const std::string SQLITE_TAG;
extern QEL_RECORDING_API const std::string STORAGE_PLUGIN_TAG;
extern QEL_RECORDING_API const std::string STORAGE_PLUGIN_ATTR;
extern QEL_RECORDING_API const std::string PLUGIN_TAG;
extern QEL_RECORDING_API const std::string DLL_TAG;
extern QEL_RECORDING_API const std::string CREATE_FUNCTION_TAG;
extern QEL_RECORDING_API const std::string DELETE_FUNCTION_TAG;
extern QEL_RECORDING_API const std::string PROPERTY_TAG;
extern QEL_RECORDING_API const std::string VALUE_TAG;
extern QEL_RECORDING_API const std::string ELEMENT_TAG;
extern QEL_RECORDING_API const std::string STORAGE_LEGACY_TAG;
extern QEL_RECORDING_API const std::string LEGACY_FILE_PATH_TAG;
extern QEL_RECORDING_API const std::string LEGACY_DOMAIN_MAPPING_TAG;
extern QEL_RECORDING_API const std::string LEGACY_DOMAIN_MAP_TAG;
extern QEL_RECORDING_API const std::string LEGACY_DOMAIN_NAME_ATTR;
extern QEL_RECORDING_API const std::string LEGACY_PARTICIPANT_ATTR;
extern QEL_RECORDING_API const std::string FILE_TAG;
extern QEL_RECORDING_API const std::string FILE_SUFFIX_TAG;
extern QEL_RECORDING_API const std::string FILESET_TAG;
extern QEL_RECORDING_API const std::string WORKSPACE_DIR_TAG;
extern QEL_RECORDING_API const std::string EXEC_DIR_EXPRESSION_TAG;
extern QEL_RECORDING_API const std::string FILENAME_EXPRESSION_TAG;
extern QEL_RECORDING_API const std::string ROLLOVER_TAG;
// What a missing flag means depends on the element around it. Administration and monitoring count
// as enabled without it, while the rollover and instance indexing members start as false.
extern QEL_RECORDING_API const std::string ENABLED_TAG;
extern QEL_RECORDING_API const std::string FILE_SIZE_LIMIT_TAG;
// SizeProperty starts with megabytes, so a limit of 500 stored without a unit means 500 megabytes,
// not 500 bytes.
extern QEL_RECORDING_API const std::string FILE_SIZE_UNIT_ATTR;
extern QEL_RECORDING_API const std::string TIME_LIMIT_TAG;
extern QEL_RECORDING_API const std::string START_TIME_ATTR;
// TimeLimitProperty holds days in 32 bits but hours, minutes and seconds in 8 bits each, so those
// three stop at 255. A limit of 300 hours does not fit and has to be written as 12 days and 12
// hours.
extern QEL_RECORDING_API const std::string DAYS_TAG;
extern QEL_RECORDING_API const std::string HOURS_TAG;
extern QEL_RECORDING_API const std::string MINUTES_TAG;
extern QEL_RECORDING_API const std::string SECONDS_TAG;
extern QEL_RECORDING_API const std::string STORAGE_FORMAT_TAG;
extern QEL_RECORDING_API const std::string OVERWRITE_POLICY_TAG;
extern QEL_RECORDING_API const std::string DATABASE_DIR_TAG;
// The default SQL differs by direction: write-ahead logging for files being written, an in-memory
// journal with synchronisation off for files being read. Text meant for one direction therefore
// does not suit the other.
extern QEL_RECORDING_API const std::string SQLITE_INIT_STRING_TAG;
extern QEL_RECORDING_API const std::string FLUSH_PERIOD_TAG;
extern QEL_RECORDING_API const std::string MAX_SAMPLES_PER_READ_TAG;
extern QEL_RECORDING_API const std::string ENABLE_BUFFERING_MODE_TAG;
extern QEL_RECORDING_API const std::string INSTANCE_INDEXING_TAG;
extern QEL_RECORDING_API const std::string TIMESTAMPS_TAG;

// Replay and data selection.
extern QEL_RECORDING_API const std::string DATA_SELECTION_TAG;
extern QEL_RECORDING_API const std::string TIME_RANGE_TAG;
extern QEL_RECORDING_API const std::string BEGIN_TIME_TAG;
extern QEL_RECORDING_API const std::string END_TIME_TAG;
// A symbolic begin has to be resolved to a time before TimeRangeProperty is asked for its begin,
// since the getters throw until then. The end tag follows the same rule.
extern QEL_RECORDING_API const std::string BEGIN_TAG_TAG;
extern QEL_RECORDING_API const std::string END_TAG_TAG;
extern QEL_RECORDING_API const std::string PLAYBACK_TAG;
extern QEL_RECORDING_API const std::string RATE_TAG;
extern QEL_RECORDING_API const std::string LOOPING_TAG;
extern QEL_RECORDING_API const std::string START_REPLAY_TIME_TAG;
// The singular hour, minute and second name a time of day, as in StartTimeProperty. The plural
// forms above name a length of time, so the two sets are not interchangeable.
extern QEL_RECORDING_API const std::string HOUR_TAG;
extern QEL_RECORDING_API const std::string MINUTE_TAG;
extern QEL_RECORDING_API const std::string SECOND_TAG;
extern QEL_RECORDING_API const std::string INSTANCE_HISTORY_TAG;
extern QEL_RECORDING_API const std::string DEBUG_MODE_TAG;
extern QEL_RECORDING_API const std::string REVERSE_MODE_TAG;
// DebugProperty starts with a period of one second, which slice_timestamp gives as 1000000000
// nanoseconds.
extern QEL_RECORDING_API const std::string SLICE_PERIOD_TAG;
extern QEL_RECORDING_API const std::string BREAKPOINTS_TAG;
extern QEL_RECORDING_API const std::string BREAKPOINT_LABEL_ATTR;
extern QEL_RECORDING_API const std::string SAMPLE_ORDER_TAG;

// Service settings.
extern QEL_RECORDING_API const std::string ADMINISTRATION_TAG;
extern QEL_RECORDING_API const std::string MONITORING_TAG;
extern QEL_RECORDING_API const std::string SAMPLING_PERIOD_TAG;
extern QEL_RECORDING_API const std::string PUBLICATION_PERIOD_TAG;

// Storage-utilities plug-in and snippet templates (each %s is filled in order by formatted printing).
extern QEL_RECORDING_API const std::string STORAGE_UTILS_PLUGIN_LIBRARY_XML_NAME;
extern QEL_RECORDING_API const std::string STORAGE_UTILS_LIBRARY_NAME;
extern QEL_RECORDING_API const std::string STORAGE_UTILS_PROPERTY_PREFIX;
extern QEL_RECORDING_API const std::string STORAGE_API_GET_STORAGE_WRITER_SUFFIX;
extern QEL_RECORDING_API const std::string STORAGE_API_GET_STORAGE_READER_SUFFIX;
// Formatted printing does not check a template held in a string, so callers must pass exactly as
// many C strings as it has placeholders, in the same order. A change to a template means changing
// its callers too.
extern QEL_RECORDING_API const std::string PLUGIN_LIBRARY_TEMPLATE;
extern QEL_RECORDING_API const std::string STORAGE_PLUGIN_TEMPLATE;
extern QEL_RECORDING_API const std::string PLUGIN_TEMPLATE;
extern QEL_RECORDING_API const std::string PROPERTY_ELEMENT_TEMPLATE;

}  // namespace config

}  // namespace qel::recording

// Monitoring and administration topics of the recording tools.
namespace QEL::Service::Monitoring {
// The root namespace here is QEL in capitals, which C++ treats as unrelated to qel, so code in
// qel::recording has to qualify these names.
extern const std::string CONFIG_TOPIC_NAME;
extern const std::string EVENT_TOPIC_NAME;
extern const std::string PERIODIC_TOPIC_NAME;
extern const std::string CONFIG_REGISTERED_TYPE_NAME;
extern const std::string EVENT_REGISTERED_TYPE_NAME;
extern const std::string PERIODIC_REGISTERED_TYPE_NAME;
}  // namespace QEL::Service::Monitoring

namespace QEL::Service::Admin {
// A const object at namespace scope is private to each source file by default. The extern keyword
// makes all users share the one definition.
extern const std::string COMMAND_REQUEST_TOPIC_NAME;
extern const std::string COMMAND_REPLY_TOPIC_NAME;
}  // namespace QEL::Service::Admin

#endif
