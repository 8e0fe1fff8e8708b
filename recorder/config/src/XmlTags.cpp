// The recording tools' XML vocabulary.
#include "qel/recording/config/XmlTags.hpp"

namespace qel::recording {

// Defines the element names, attribute names, XML snippets and topic names that the recording
// tools share, as constants with no logic. The strings are the contract: they have to agree letter
// for letter with the documents and peers that use the same words. Several words are defined both
// here and in the nested config namespace, as separate objects whose values have to stay equal.
// Each constant is a std::string built during static initialization, so initializers of static
// objects in other source files must not rely on it being ready.
const std::string RECORDING_SERVICE_TAG = "recording_service";
const std::string REPLAY_SERVICE_TAG = "replay_service";
const std::string CONVERTER_TAG = "converter";
const std::string STORAGE_TAG = "storage";
const std::string DOMAIN_PARTICIPANT_TAG = "domain_participant";
const std::string SESSION_TAG = "session";
const std::string TOPIC_GROUP_TAG = "topic_group";
const std::string TOPIC_TAG = "topic";
const std::string PLAYBACK_TAG = "playback";

namespace config {

// Service elements and entities.
const std::string DOMAIN_PARTICIPANT_TAG = "domain_participant";
// Inside config this hides the outer SESSION_TAG. Code in the outer namespace that adds a
// using-directive for config would find both, and the unqualified name becomes ambiguous.
const std::string SESSION_TAG = "session";
const std::string TOPIC_GROUP_TAG = "topic_group";
const std::string TOPIC_TAG = "topic";
const std::string STREAM_TAG = "stream";
const std::string NAME_TAG = "name";
const std::string TOPIC_NAME_TAG = "topic_name";
const std::string REGISTERED_TYPE_NAME_TAG = "registered_type_name";
const std::string PARTICIPANT_REF_ATTR = "participant_ref";
const std::string DEFAULT_PARTICIPANT_REF_ATTR = "default_participant_ref";
const std::string CONNECTION_REF_ATTR = "connection_ref";
const std::string DOMAIN_ID_TAG = "domain_id";
const std::string ALLOW_TOPIC_FILTER_TAG = "allow_topic_name_filter";
const std::string DENY_TOPIC_FILTER_TAG = "deny_topic_name_filter";
const std::string ALLOW_TYPE_FILTER_TAG = "allow_type_name_filter";
const std::string DENY_TYPE_FILTER_TAG = "deny_type_name_filter";

// Storage settings.
const std::string INPUT_STORAGE_TAG = "input_storage";
// XmlVozuviAdapter.cpp repeats "input_storage" and "output_storage" as literals and searches
// connection names for them to tell storage from participants. Renaming either one here does not
// change that search.
const std::string OUTPUT_STORAGE_TAG = "output_storage";
const std::string SQLITE_TAG = "sqlite";
// The constant names run crosswise to the values: this one is "plugin", the element that selects a
// plug-in through plugin_name, while PLUGIN_TAG is "storage_plugin", the element that declares its
// dll and create_function.
const std::string STORAGE_PLUGIN_TAG = "plugin";
const std::string STORAGE_PLUGIN_ATTR = "plugin_name";
const std::string PLUGIN_TAG = "storage_plugin";
const std::string DLL_TAG = "dll";
const std::string CREATE_FUNCTION_TAG = "create_function";
const std::string DELETE_FUNCTION_TAG = "delete_function";
const std::string PROPERTY_TAG = "property";
// Appears at two levels in the templates below: as the container inside a property, and as the
// text of a single element. The name alone does not tell which one was found.
const std::string VALUE_TAG = "value";
const std::string ELEMENT_TAG = "element";
const std::string STORAGE_LEGACY_TAG = "legacy";
const std::string LEGACY_FILE_PATH_TAG = "file_path";
const std::string LEGACY_DOMAIN_MAPPING_TAG = "domain_mapping";
const std::string LEGACY_DOMAIN_MAP_TAG = "domain_map";
const std::string LEGACY_DOMAIN_NAME_ATTR = "legacy_domain_name";
// Same text as PARTICIPANT_REF_ATTR, so only the enclosing element tells the two uses apart.
const std::string LEGACY_PARTICIPANT_ATTR = "participant_ref";
const std::string FILE_TAG = "file";
const std::string FILE_SUFFIX_TAG = "file_suffix";
const std::string FILESET_TAG = "fileset";
const std::string WORKSPACE_DIR_TAG = "workspace_dir";
const std::string EXEC_DIR_EXPRESSION_TAG = "execution_dir_expression";
const std::string FILENAME_EXPRESSION_TAG = "filename_expression";
const std::string ROLLOVER_TAG = "rollover";
const std::string ENABLED_TAG = "enabled";
const std::string FILE_SIZE_LIMIT_TAG = "file_size_limit";
const std::string FILE_SIZE_UNIT_ATTR = "unit";
const std::string TIME_LIMIT_TAG = "time_limit";
const std::string START_TIME_ATTR = "start_time";
const std::string DAYS_TAG = "days";
const std::string HOURS_TAG = "hours";
const std::string MINUTES_TAG = "minutes";
const std::string SECONDS_TAG = "seconds";
const std::string STORAGE_FORMAT_TAG = "storage_format";
const std::string OVERWRITE_POLICY_TAG = "overwrite_policy_kind";
const std::string DATABASE_DIR_TAG = "database_dir";
const std::string SQLITE_INIT_STRING_TAG = "sql_initialization_string";
const std::string FLUSH_PERIOD_TAG = "flush_period";
const std::string MAX_SAMPLES_PER_READ_TAG = "max_samples_per_read";
const std::string ENABLE_BUFFERING_MODE_TAG = "enable_buffering_mode";
const std::string INSTANCE_INDEXING_TAG = "instance_indexing";
const std::string TIMESTAMPS_TAG = "timestamps";

// Replay and data selection.
const std::string DATA_SELECTION_TAG = "data_selection";
const std::string TIME_RANGE_TAG = "time_range";
const std::string BEGIN_TIME_TAG = "begin_time";
const std::string END_TIME_TAG = "end_time";
// The first TAG belongs to the element name "begin_tag"; the second is the usual suffix of these
// constants.
const std::string BEGIN_TAG_TAG = "begin_tag";
const std::string END_TAG_TAG = "end_tag";
const std::string PLAYBACK_TAG = "playback";
const std::string RATE_TAG = "rate";
const std::string LOOPING_TAG = "enable_looping";
const std::string START_REPLAY_TIME_TAG = "start_replay_local_time";
// Singular, as are minute and second below; "hours", "minutes" and "seconds" above are different
// names to an exact comparison.
const std::string HOUR_TAG = "hour";
const std::string MINUTE_TAG = "minute";
const std::string SECOND_TAG = "second";
const std::string INSTANCE_HISTORY_TAG = "instance_history_replay";
const std::string DEBUG_MODE_TAG = "debug_mode";
const std::string REVERSE_MODE_TAG = "reverse_mode";
const std::string SLICE_PERIOD_TAG = "slice_period";
const std::string BREAKPOINTS_TAG = "initial_breakpoints";
const std::string BREAKPOINT_LABEL_ATTR = "label";
const std::string SAMPLE_ORDER_TAG = "sample_order";

// Service settings.
const std::string ADMINISTRATION_TAG = "administration";
const std::string MONITORING_TAG = "monitoring";
const std::string SAMPLING_PERIOD_TAG = "statistics_sampling_period";
const std::string PUBLICATION_PERIOD_TAG = "status_publication_period";

// Storage-utilities plug-in and snippet templates (each %s is filled in order by formatted printing).
const std::string STORAGE_UTILS_PLUGIN_LIBRARY_XML_NAME = "StorageUtilsLib";
const std::string STORAGE_UTILS_LIBRARY_NAME = "qelstorageutils";
// Ends in a dot, so a property's own name is appended directly: "x" gives
// "qel.recording.utils_storage.x".
const std::string STORAGE_UTILS_PROPERTY_PREFIX = "qel.recording.utils_storage.";
// Starts with its own underscore, so "abc" becomes "abc_get_storage_writer".
const std::string STORAGE_API_GET_STORAGE_WRITER_SUFFIX = "_get_storage_writer";
const std::string STORAGE_API_GET_STORAGE_READER_SUFFIX = "_get_storage_reader";
// The closing tag is already included and no %s stands for the body, so content has to be inserted
// before that tag, not appended.
const std::string PLUGIN_LIBRARY_TEMPLATE = "<plugin_library name=\"%s\">\n</plugin_library>\n";
// Takes name, dll and create function in that order. All three are strings, so the compiler will
// not notice a swap. The tags are spelled out here and do not follow changes to DLL_TAG or
// CREATE_FUNCTION_TAG.
const std::string STORAGE_PLUGIN_TEMPLATE = "<storage_plugin name=\"%s\">\n<dll>%s</dll>\n<create_function>%s</create_function>\n</storage_plugin>\n";
// Only the plug-in name is filled in; the value element holds just a newline, and property
// elements have to go before its closing tag.
const std::string PLUGIN_TEMPLATE = "<plugin plugin_name=\"%s\">\n<property>\n<value>\n</value>\n</property>\n</plugin>\n";
// Formatted printing copies both arguments unchanged, so characters special to XML, such as & and
// <, must be escaped beforehand.
const std::string PROPERTY_ELEMENT_TEMPLATE = "<element>\n<name>%s</name>\n<value>%s</value>\n</element>\n";

}  // namespace config

}  // namespace qel::recording

namespace QEL::Service::Monitoring {
// DDS readers and writers match only on equal topic names, so a new spelling here disconnects
// peers that keep the old one.
const std::string CONFIG_TOPIC_NAME = "qel/service/monitoring/config";
const std::string EVENT_TOPIC_NAME = "qel/service/monitoring/event";
const std::string PERIODIC_TOPIC_NAME = "qel/service/monitoring/periodic";
// Type names use "::" where topic names use "/"; each pairs with the topic of the same last word.
const std::string CONFIG_REGISTERED_TYPE_NAME = "QEL::Service::Monitoring::Config";
const std::string EVENT_REGISTERED_TYPE_NAME = "QEL::Service::Monitoring::Event";
const std::string PERIODIC_REGISTERED_TYPE_NAME = "QEL::Service::Monitoring::Periodic";
}  // namespace QEL::Service::Monitoring

namespace QEL::Service::Admin {
// Requests and replies travel on separate topics, so a client needs both names to send a command
// and see its result.
const std::string COMMAND_REQUEST_TOPIC_NAME = "qel/service/admin/command_request";
const std::string COMMAND_REPLY_TOPIC_NAME = "qel/service/admin/command_reply";
}  // namespace QEL::Service::Admin
