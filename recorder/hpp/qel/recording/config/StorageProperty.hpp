// The settings of one storage element (storage, input_storage, output_storage) and the records
// inside it, the time range and debug settings of the storage adapter, and the description of a
// storage-utilities plug-in configured by a custom element.
#ifndef QEL_RECORDING_CONFIG_STORAGE_PROPERTY_HPP
#define QEL_RECORDING_CONFIG_STORAGE_PROPERTY_HPP

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qel/recording/export.hpp"
#include "qel/recording/storage/EStorageFormat.hpp"
#include "vesk/cpp2/core.hpp"

struct QELXMLUTILSObject;

namespace qel::recording::config {

// SQL run on every file a recording opens for writing. Write-ahead logging keeps a file whole
// when the recorder dies in the middle of a commit; the SQLite writer switches the journal back
// at a clean close so that a finished recording is one self-contained file. Pages of 4 KiB (set
// before the journal mode, while the file is still empty): every topic's table takes at least a
// page in every file it follows the recording into, and every commit writes at least a page of
// each table it stores in, so the page is what a table of few samples costs. Larger pages store
// bulk traffic of few topics faster; a configuration can set them in its initialisation SQL.
inline constexpr const char *DEFAULT_OUTPUT_SQL_INITIALIZATION =
    "PRAGMA PAGE_SIZE = 4096; PRAGMA JOURNAL_MODE = WAL; PRAGMA SYNCHRONOUS = NORMAL;";
// SQL run on every file a recording opens for reading.
inline constexpr const char *DEFAULT_INPUT_SQL_INITIALIZATION = "PRAGMA SYNCHRONOUS = OFF; PRAGMA JOURNAL_MODE = MEMORY;";

enum InstanceIndexingTimestamps : int32_t { RECEPTION = 0, SOURCE = 1, BOTH = 2 };

struct InstanceIndexingProperty {
    bool enabled = false;
    InstanceIndexingTimestamps timestamps = RECEPTION;
};

struct SizeProperty {
    enum Unit : int32_t { BYTES = 0, KILOBYTES = 1, MEGABYTES = 2, GIGABYTES = 3 };
    Unit unit = MEGABYTES;
    uint32_t value = 0;
};

struct TimeLimitProperty {
    bool given = false;
    uint32_t days = 0;
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
};

// Local time of the first rollover.
struct StartTimeProperty {
    bool given = false;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

enum OverwritePolicyKind : int32_t { OVERWRITE = 0, DO_NOT_TOUCH = 1 };

struct QEL_RECORDING_API SqliteOutputFileSetProperty {
    SqliteOutputFileSetProperty();

    std::string workspace_dir;  // a normalised path
    std::string execution_dir_expression;
    std::string filename_expression;
    SizeProperty file_size_limit;
    TimeLimitProperty time_limit;
    StartTimeProperty start_time;
    bool rollover_enabled = false;
    OverwritePolicyKind overwrite_policy = OVERWRITE;
    storage::EStorageFormat storage_format;
    std::string sql_initialization_string;

    // "%ts%"
    static const std::string &DEFAULT_EXEC_DIR_EXPR();
    // "qel_recorder_default_%auto:0%.db"
    static const std::string &DEFAULT_FILE_NAME_EXPR();
};

class QEL_RECORDING_API SqliteInputFileSetProperty {
public:
    SqliteInputFileSetProperty();

    const std::string &database_dir() const { return database_dir_; }
    // Stores the text in the tidy form of qel::rodidave::util::Path.
    SqliteInputFileSetProperty &database_dir(const std::string &dir);
    storage::EStorageFormat storage_format() const { return storage_format_; }
    SqliteInputFileSetProperty &storage_format(const storage::EStorageFormat &format);
    const std::string &sqlite_init_string() const { return sqlite_init_string_; }
    SqliteInputFileSetProperty &sqlite_init_string(const std::string &sql);

private:
    std::string database_dir_;
    storage::EStorageFormat storage_format_;
    std::string sqlite_init_string_;
};

// The plug-in's create function and its shared library (empty: no library named).
class QEL_RECORDING_API PluginStorageProperty {
public:
    virtual ~PluginStorageProperty();

    std::string create_function;
    std::string dll;
};

struct DomainMapProperty {
    std::string legacy_domain_name;
    int32_t domain_id = 0;
};

// A recording of an older recorder version and how its domain names map to domain ids.
struct LegacyStorageProperty {
    std::string file_path;  // a normalised path
    std::vector<DomainMapProperty> domain_mapping;
};

struct QEL_RECORDING_API StorageProperty {
    bool is_plugin = false;
    bool is_sqlite = false;
    bool is_legacy = false;
    bool periodic_flush = false;
    bool buffering_mode = false;
    bool is_output = false;  // true: output_file_set is valid; false: input_file_set
    SqliteOutputFileSetProperty output_file_set;
    SqliteInputFileSetProperty input_file_set;
    PluginStorageProperty plugin;
    LegacyStorageProperty legacy;
    int32_t max_samples_per_read = 1024;
    InstanceIndexingProperty instance_indexing;
};

// The time window of a replay or conversion, given as times or as recorded symbolic timestamps.
class QEL_RECORDING_API TimeRangeProperty {
public:
    // Throw ServiceException "begin_time still symbolic" while the begin is an unresolved tag.
    dds::core::Duration begin_time() const;
    int64_t begin_timestamp() const;
    // The same for the end ("end_time still symbolic").
    dds::core::Duration end_time() const;
    int64_t end_timestamp() const;

    // Setters of one member each; the flags are left alone.
    TimeRangeProperty &begin_time(const dds::core::Duration &t)
    {
        begin_time_ = t;
        return *this;
    }
    TimeRangeProperty &end_time(const dds::core::Duration &t)
    {
        end_time_ = t;
        return *this;
    }
    const std::string &begin_tag() const { return begin_tag_; }
    TimeRangeProperty &begin_tag(const std::string &tag)
    {
        begin_tag_ = tag;
        return *this;
    }
    const std::string &end_tag() const { return end_tag_; }
    TimeRangeProperty &end_tag(const std::string &tag)
    {
        end_tag_ = tag;
        return *this;
    }

    // Moves the begin to t nanoseconds when that is later; the begin never moves earlier.
    void update_begin_time(int64_t t);

    bool given = false;
    bool resolved = false;
    bool begin_tag_given = false;
    bool end_tag_given = false;

private:
    dds::core::Duration begin_time_ = dds::core::Duration::zero();
    dds::core::Duration end_time_ = dds::core::Duration::infinite();
    std::string begin_tag_;
    std::string end_tag_;
};

struct QEL_RECORDING_API DebugProperty {
    bool enabled = false;
    dds::core::Duration slice_period = dds::core::Duration(1);
    std::vector<std::pair<int64_t, std::string>> initial_breakpoints;  // {nanoseconds, label}

    // slice_period in nanoseconds.
    int64_t slice_timestamp() const;
};

// Which storage element a plug-in's custom element must sit in (the names differ from the tag
// constants of the vocabulary, which share this namespace).
enum StorageUtilsPluginParentTagType : int32_t {
    STORAGE_PARENT = 0,         // the storage element
    INPUT_STORAGE_PARENT = 1,   // input_storage
    OUTPUT_STORAGE_PARENT = 2,  // output_storage
    ANY_STORAGE_PARENT = 3      // any element whose tag contains "storage"
};

// One plug-in of the storage-utilities library configured by a custom XML element.
class QEL_RECORDING_API StorageUtilsProperty {
public:
    using TagProcessor = std::function<void(QELXMLUTILSObject *element, std::map<std::string, std::string> &values)>;

    virtual ~StorageUtilsProperty();
    virtual void populate_tag_to_property_map() = 0;
    virtual void populate_tag_to_processor_map() = 0;

    // Makes sure that the document root above `service` holds the library "StorageUtilsLib" (a
    // new one carries the "qel-object-save" instruction "0", so saving the configuration leaves
    // it out) and in it the storage_plugin entry of this plug-in.
    void generate_plugin_library_tag(QELXMLUTILSObject *service);
    // Reads the custom element's settings into `values` and replaces the element by a plugin
    // element of its storage element whose properties carry them. The element is freed.
    void generate_plugin_tag(QELXMLUTILSObject *custom);
    // Rewrites every custom element of this plug-in below `service` (the library entry first);
    // returns how many were rewritten. A service without one is left unchanged.
    int expand(QELXMLUTILSObject *service);

    std::map<std::string, std::string> values;
    std::map<std::string, std::string> tag_to_property;
    std::unordered_map<std::string, TagProcessor> tag_to_processor;
    std::string plugin_name;
    PluginStorageProperty plugin;
    std::string tag;
    StorageUtilsPluginParentTagType parent_tag_type = STORAGE_PARENT;
};

}  // namespace qel::recording::config

#endif
