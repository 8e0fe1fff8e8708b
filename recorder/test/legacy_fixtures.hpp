// Generator of recordings in the older recorders' format, for the tests of the legacy reader.
//
// A file set is a group of SQLite files "<prefix><set>_<n>" in one directory. Each file holds:
// - QELLog (LogEntry TEXT, Timestamp INTEGER): the CONFIG entry
//   "CONFIG:FileSet:<separator>,SetNumber=<set>,StartSegment=<start>,MaxSegments=<count>",
//   'STATUS: CREATED' entries whose Timestamp is the creation time, and one
//   "TABLE_CREATE: <table> #Raw=<0|1>" entry per user-data table;
// - QELVersion (product TEXT, major INTEGER, minor INTEGER, release INTEGER);
// - discovery tables and user-data tables "<topic><sep>x<sep><domain name>".
// Declared column types: numbers INTEGER, texts TEXT, bytes BLOB; a number column can be declared
// TEXT and filled with decimal texts (NumberForm::TEXT), as older files held them. The 5.0.0
// layout declares its STRING-kind columns (reception_timestamp and the sequence numbers) TEXT.
// Tables of the 5.1+ layout are declared without column types (create_table_51); the full column
// lists of its discovery tables and sample-info columns are below.
#ifndef CORVANE_TEST_LEGACY_FIXTURES_HPP
#define CORVANE_TEST_LEGACY_FIXTURES_HPP

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace legacy_fixture {

using Value = std::variant<std::nullptr_t, int64_t, std::string, std::vector<unsigned char>>;
using Row = std::vector<std::pair<std::string, Value>>;
// Chosen once per file. The declared column types and the bound values both follow it, so they
// agree within a file.
enum class NumberForm { INTEGER, TEXT };

// A column name in double quotes, '"' doubled: the generator writes any name.
inline std::string quoted(const std::string &name)
{
    // For example a"b becomes "a""b". Without the doubling the name would end at its own quote and
    // the rest would be read as SQL.
    std::string text = "\"";
    for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

inline std::string config_text(char separator, int64_t set, int64_t start, int64_t count)
{
    // The numbers are written as given, without any check, so a test can produce negative, zero or
    // oversized counts. The separator is turned into a string first because adding a char to a
    // literal would move the pointer instead of appending.
    return "CONFIG:FileSet:" + std::string(1, separator) + ",SetNumber=" + std::to_string(set) +
           ",StartSegment=" + std::to_string(start) + ",MaxSegments=" + std::to_string(count);
}

inline std::string segment_name(const std::string &prefix, int64_t set, int64_t n)
{
    // Numbers are not padded: prefix "rec", set 0 and segment 1 give "rec0_1".
    return prefix + std::to_string(set) + "_" + std::to_string(n);
}

inline std::string table_name(const std::string &topic, char separator, const std::string &domain)
{
    // Topic "Square", separator '$' and domain "dom" give "Square$x$dom". Nothing is escaped, so
    // neither part should contain the separator if the name is to be split again.
    return topic + separator + "x" + separator + domain;
}

// Column lists of the 5.1+ layout: the sample-info columns that begin and end every table, and
// the full lists of the three discovery tables.
inline std::vector<std::string> leading_sample_info_51()
{
    // These 3 columns and the 16 trailing ones frame the columns of a table, so each discovery
    // table has 19 columns besides its own.
    return {"SampleInfo_reception_timestamp", "SampleInfo_source_timestamp", "SampleInfo_valid_data"};
}

inline std::vector<std::string> trailing_sample_info_51()
{
    return {"SampleInfo_publication_seq_nr", "SampleInfo_subscription_seq_nr", "SampleInfo_sample_state",
            "SampleInfo_instance_state", "SampleInfo_instance_handle", "SampleInfo_publication_handle",
            "SampleInfo_disposed_generation_count", "SampleInfo_no_writers_generation_count",
            "SampleInfo_sample_rank", "SampleInfo_absolute_generation_rank",
            "SampleInfo_original_publication_virtual_guid", "SampleInfo_related_original_publication_virtual_guid",
            "SampleInfo_related_original_publication_virtual_seq_nr", "SampleInfo_flag", "SampleInfo_source_guid",
            "SampleInfo_related_subscription_guid"};
}

// "<prefix>_0" to "<prefix>_3".
inline std::vector<std::string> key_columns_51(const std::string &prefix)
{
    // A key is stored as four separate columns, numbered from 0.
    return {prefix + "_0", prefix + "_1", prefix + "_2", prefix + "_3"};
}

// The leading sample-info columns, the table's own columns (prefixed, keys expanded), the trailing
// ones.
inline std::vector<std::string> discovery_columns_51(const std::string &prefix, const std::vector<std::string> &own)
{
    // The order of the result matters, because create_table_51 declares the columns in the order
    // of the list it is given.
    std::vector<std::string> columns = leading_sample_info_51();
    for (const auto &name : own) {
        // An asterisk after "key" marks a name that stands for four columns. With the prefix
        // "PublicationData", "participant_key*" becomes "PublicationData_participant_key_0" to
        // "PublicationData_participant_key_3". The length is tested first, since size() - 4 would
        // wrap around for a shorter name.
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, "key*") == 0) {
            for (auto &key : key_columns_51(prefix + "_" + name.substr(0, name.size() - 1))) columns.push_back(key);
        } else {
            columns.push_back(prefix + "_" + name);
        }
    }
    for (auto &column : trailing_sample_info_51()) columns.push_back(column);
    return columns;
}

inline std::vector<std::string> participant_columns_51()
{
    // The 10 names hold one key, which makes 13 columns of its own and 32 with the sample-info
    // columns.
    return discovery_columns_51("ParticipantData",
                                {"key*", "user_data", "participant_name", "participant_role_name", "property",
                                 "rtps_protocol_version", "rtps_vendor_id", "dds_builtin_endpoints", "product_version",
                                 "transport_info"});
}

inline std::vector<std::string> publication_columns_51()
{
    // The 44 names hold three keys, which makes 53 columns of its own and 72 with the sample-info
    // columns. The topic and type names come before the keys here, while the subscription list
    // starts with the keys.
    return discovery_columns_51(
            "PublicationData",
            {"topic_name", "type_name", "typeobject", "typecode", "key*", "participant_key*", "topic_data",
             "destination_order_kind", "destination_order_scope", "destination_order_source_timestamp_tolerance",
             "presentation_access_scope", "presentation_coherent_access", "presentation_ordered_access", "partition",
             "group_data", "publisher_key*", "durability_kind", "durability_direct_communication",
             "latency_budget_duration", "liveliness_kind", "liveliness_lease_duration", "reliability_kind",
             "reliability_acknowledgment_kind", "reliability_max_blocking_time", "deadline_period", "ownership_kind",
             "ownership_strength", "user_data", "property", "virtual_guid", "rtps_protocol_version", "rtps_vendor_id",
             "product_version", "disable_positive_acks", "lifespan_duration",
             "durability_service_service_cleanup_delay", "durability_service_history_kind",
             "durability_service_history_depth", "durability_service_max_samples",
             "durability_service_max_instances", "durability_service_max_samples_per_instance", "publication_name",
             "publication_role_name", "service"});
}

inline std::vector<std::string> subscription_columns_51()
{
    // The 35 names hold three keys, which makes 44 columns of its own and 63 with the sample-info
    // columns. There are no type code, deadline, ownership strength or lifespan columns as in the
    // publication list.
    return discovery_columns_51(
            "SubscriptionData",
            {"key*", "participant_key*", "topic_name", "type_name", "destination_order_kind", "destination_order_scope",
             "destination_order_source_timestamp_tolerance", "presentation_access_scope",
             "presentation_coherent_access", "presentation_ordered_access", "partition", "group_data", "topic_data",
             "subscriber_key*", "durability_kind", "durability_direct_communication", "latency_budget_duration",
             "liveliness_kind", "liveliness_lease_duration", "reliability_kind", "reliability_acknowledgment_kind",
             "reliability_max_blocking_time", "ownership_kind", "user_data", "property", "virtual_guid",
             "rtps_protocol_version", "rtps_vendor_id", "product_version", "disable_positive_acks",
             "time_based_filter_minimum_separation", "content_filter_property", "subscription_name",
             "subscription_role_name", "service"});
}

// One file of a legacy recording, created on construction.
class LegacyFile {
public:
    // Use one object per file and a path that does not exist yet. SQLite opens an existing
    // database without emptying it, and the first log or version row would then try to create a
    // table that is already there.
    explicit LegacyFile(const std::filesystem::path &path, NumberForm numbers = NumberForm::INTEGER)
        : numbers_(numbers)
    {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot create " + path.string());
    }
    // run finalizes each statement it prepares, so no statement is left that would keep the
    // connection from closing.
    ~LegacyFile() { sqlite3_close(db_); }
    // The object owns the connection; a copy would close the same handle a second time.
    LegacyFile(const LegacyFile &) = delete;
    LegacyFile &operator=(const LegacyFile &) = delete;

    // Lets a test that writes its own rows follow the form this file was created with.
    NumberForm numbers() const { return numbers_; }
    // The declared type of a number column in this file.
    std::string number_type() const { return numbers_ == NumberForm::TEXT ? "TEXT" : "INTEGER"; }

    void exec(const std::string &sql)
    {
        // SQLite allocates the error text and leaves freeing it to the caller. It is copied into a
        // string before sqlite3_free, and a null pointer is read as an empty text.
        char *error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }

    // One statement with bound values; numbers go in as decimal texts in NumberForm::TEXT.
    void run(const std::string &sql, const std::vector<Value> &values)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        // SQLite numbers the parameters of a statement from 1, not from 0.
        int index = 1;
        for (const Value &value : values) {
            // A null value matches none of the three branches. Its parameter stays unbound, which
            // SQLite stores as NULL, and the index still moves on so that later values keep their
            // places.
            if (const auto *number = std::get_if<int64_t>(&value)) {
                if (numbers_ == NumberForm::TEXT) {
                    const std::string text = std::to_string(*number);
                    // SQLITE_TRANSIENT makes SQLite take its own copy. This is needed here because
                    // the decimal text is gone at the end of the block, before the statement runs.
                    sqlite3_bind_text(st, index, text.c_str(), -1, SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int64(st, index, *number);
                }
            } else if (const auto *text = std::get_if<std::string>(&value)) {
                // The length is passed explicitly, so a text with a zero byte inside is stored in
                // full.
                sqlite3_bind_text(st, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            } else if (const auto *bytes = std::get_if<std::vector<unsigned char>>(&value)) {
                // An empty vector may hand over a null pointer, and SQLite then stores NULL rather
                // than an empty blob.
                sqlite3_bind_blob(st, index, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
            }
            ++index;
        }
        // The result is kept and the statement finalized before the check, so it is released on
        // failure as well. Only SQLITE_DONE counts as success, so a query that returns a row would
        // throw here.
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }

    void create_table(const std::string &table, const std::vector<std::pair<std::string, std::string>> &columns)
    {
        // Names are quoted but the type is appended as it stands, and it may be empty. At least
        // one column is needed, since SQLite rejects an empty list.
        std::string sql = "CREATE TABLE " + quoted(table) + " (";
        for (std::size_t i = 0; i < columns.size(); ++i)
            sql += (i ? ", " : "") + quoted(columns[i].first) + " " + columns[i].second;
        exec(sql + ")");
    }

    void insert(const std::string &table, const Row &row)
    {
        // The names, the question marks and the values grow together, so the n-th mark always
        // belongs to the n-th name. A row with "a" and "b" for table T gives INSERT INTO "T" ("a",
        // "b") VALUES (?, ?). Columns the row does not name are left NULL.
        std::string names;
        std::string marks;
        std::vector<Value> values;
        for (const auto &[name, value] : row) {
            names += (names.empty() ? "" : ", ") + quoted(name);
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(value);
        }
        run("INSERT INTO " + quoted(table) + " (" + names + ") VALUES (" + marks + ")", values);
    }

    // ---- bookkeeping tables ----
    void log(const std::string &entry, int64_t timestamp = 0)
    {
        // The table is created with the first entry. A file that never logs anything therefore has
        // no QELLog table, which is how a test obtains a recording without one.
        if (!has_log_) {
            create_table("QELLog", {{"LogEntry", "TEXT"}, {"Timestamp", number_type()}});
            has_log_ = true;
        }
        insert("QELLog", {{"LogEntry", entry}, {"Timestamp", timestamp}});
    }
    void config(char separator, int64_t set, int64_t start, int64_t count)
    {
        // Can be called again or left out; the entries are simply added in the order of the calls.
        log(config_text(separator, set, start, count));
    }
    // The timestamp is what orders the segments of a set, and its stored form follows the
    // NumberForm of the file.
    void created(int64_t timestamp) { log("STATUS: CREATED", timestamp); }
    // The bookkeeping rows of a segment: CONFIG entry, creation time (none: no entry) and version.
    void begin(char separator, int64_t set, int64_t start, int64_t count, std::optional<int64_t> created_at,
               int64_t major = 5, int64_t minor = 0, int64_t release = 0)
    {
        // Tests that need one of these rows missing or damaged call the single methods instead.
        config(separator, set, start, count);
        if (created_at) created(*created_at);
        version(major, minor, release);
    }
    void table_created(const std::string &table, std::optional<int> raw)
    {
        // Without a value the "#Raw=" part is left out entirely. With 1 and table "T$x$d" the
        // entry reads "TABLE_CREATE: T$x$d #Raw=1".
        log("TABLE_CREATE: " + table + (raw ? " #Raw=" + std::to_string(*raw) : std::string()));
    }
    void version(int64_t major, int64_t minor, int64_t release, const std::string &product = "RECORDING SERVICE")
    {
        // As with the log, the table appears with the first row, so leaving out this call gives a
        // file without QELVersion. Further calls add rows, for instance for another product.
        if (!has_version_) {
            create_table("QELVersion", {{"product", "TEXT"},
                                        {"major", number_type()},
                                        {"minor", number_type()},
                                        {"release", number_type()}});
            has_version_ = true;
        }
        insert("QELVersion", {{"product", product}, {"major", major}, {"minor", minor}, {"release", release}});
    }

    // ---- 5.0.0 layout ----
    // The 22 sample-info columns (the DCPSPublication table names the 21st "reception_seq_nr").
    std::vector<std::pair<std::string, std::string>> sample_info_columns_500(bool publication) const
    {
        // The kinds, handles and counters follow the NumberForm of the file, but the reception
        // timestamp and the two sequence numbers are TEXT in either form.
        const std::string n = number_type();
        return {{"sample_state", n}, {"view_state", n}, {"instance_state", n}, {"source_timestamp_sec", n},
                {"source_timestamp_nsec", n}, {"instance_handle_0", n}, {"instance_handle_1", n},
                {"instance_handle_2", n}, {"instance_handle_3", n}, {"publication_handle_0", n},
                {"publication_handle_1", n}, {"publication_handle_2", n}, {"publication_handle_3", n},
                {"disposed_generation_count", n}, {"no_writers_generation_count", n}, {"sample_rank", n},
                {"generation_rank", n}, {"absolute_generation_rank", n}, {"reception_timestamp", "TEXT"},
                {"publication_seq_nr", "TEXT"}, {publication ? "reception_seq_nr" : "subscription_seq_nr", "TEXT"},
                {"valid_data", n}};
    }

    // DCPSPublication in the 5.0.0 layout, with the "domain_id" and "domain" columns the old recorder
    // added; `only` keeps just the named columns (empty: all).
    void create_publication_500(const std::vector<std::string> &only = {})
    {
        const std::string n = number_type();
        std::vector<std::pair<std::string, std::string>> columns = {
                {"host_id", n}, {"app_id", n}, {"instance_id", n}, {"obj_id", n}, {"participant_host_id", n},
                {"participant_app_id", n}, {"participant_instance_id", n}, {"participant_obj_id", n},
                {"topic_name", "TEXT"}, {"type_name", "TEXT"}, {"typecode", "BLOB"}, {"topic_data", "BLOB"},
                {"destination_order_kind", n}, {"presentation_access_scope", n}, {"presentation_coherent_access", n},
                {"presentation_ordered_access", n}, {"partition_name", "TEXT"}, {"group_data", "BLOB"},
                {"durability_kind", n}, {"deadline_period_sec", n}, {"deadline_period_nanosec", n},
                {"latency_budget_duration_sec", n}, {"latency_budget_duration_nanosec", n}, {"liveliness_kind", n},
                {"liveliness_lease_duration_sec", n}, {"liveliness_lease_duration_nanosec", n},
                {"reliability_kind", n}, {"reliability_max_blocking_time_sec", n},
                {"reliability_max_blocking_time_nanosec", n}, {"ownership_kind", n}, {"user_data", "BLOB"},
                {"property", "TEXT"}, {"virtual_guid", "TEXT"}, {"rtps_protocol_version", "TEXT"},
                {"rtps_vendor_id", "BLOB"}, {"product_version", "TEXT"}, {"disable_positive_acks", n},
                {"lifespan_duration_sec", n}, {"lifespan_duration_nanosec", n}, {"ownership_strength_value", n},
                {"durability_service_service_cleanup_delay_sec", n},
                {"durability_service_service_cleanup_delay_nanosec", n}, {"durability_service_history_kind", n},
                {"durability_service_history_length", n}, {"durability_service_max_samples", n},
                {"durability_service_max_instances", n}, {"durability_service_max_samples_per_instance", n}};
        // The sample-info columns come after the topic's own columns, and the two domain columns
        // close the table.
        for (auto &column : sample_info_columns_500(true)) columns.push_back(column);
        columns.push_back({"domain_id", n});
        columns.push_back({"domain", "TEXT"});
        // The kept columns stay in the order of the layout, whatever the order in `only`. A name
        // that is not in the layout is passed over without an error, and a name listed twice would
        // give a duplicate column, which SQLite rejects.
        if (!only.empty()) {
            std::vector<std::pair<std::string, std::string>> kept;
            for (auto &column : columns)
                for (const auto &name : only)
                    if (column.first == name) kept.push_back(column);
            columns = kept;
        }
        create_table("DCPSPublication", columns);
    }

    // One publication row: reception time in microseconds, alive and valid unless told otherwise.
    void publication_500(const std::string &topic, const std::string &type, int64_t reception_us,
                         std::vector<unsigned char> typecode = {}, int64_t valid_data = 1, int64_t instance_state = 1,
                         int64_t domain_id = 0, const std::string &domain = "dom", int64_t source_sec = 0,
                         int64_t source_nsec = 0)
    {
        // The row names 14 columns, so a table made with a shortened column list must contain all
        // of them or the insert throws. The instance handle is 1, 2, 3, 4 in each row, so all rows
        // belong to the same instance. An empty type code is stored as NULL, and the reception
        // time is written as text to suit its column.
        insert("DCPSPublication", {{"topic_name", topic},
                                   {"type_name", type},
                                   {"typecode", typecode.empty() ? Value(nullptr) : Value(typecode)},
                                   {"reception_timestamp", std::to_string(reception_us)},
                                   {"source_timestamp_sec", source_sec},
                                   {"source_timestamp_nsec", source_nsec},
                                   {"valid_data", valid_data},
                                   {"instance_state", instance_state},
                                   {"instance_handle_0", int64_t(1)},
                                   {"instance_handle_1", int64_t(2)},
                                   {"instance_handle_2", int64_t(3)},
                                   {"instance_handle_3", int64_t(4)},
                                   {"domain_id", domain_id},
                                   {"domain", domain}});
    }

    // A 5.0.0 user-data table holding serialized samples (or, with serialized false, one member
    // column "x" in place of them), and its TABLE_CREATE log entry.
    void user_table_500(const std::string &table, bool serialized = true, std::optional<int> raw = std::nullopt)
    {
        // User tables take the "subscription_seq_nr" variant of the sample-info columns.
        auto columns = sample_info_columns_500(false);
        if (serialized) {
            columns.push_back({"serialized_endian", number_type()});
            columns.push_back({"serialized_sample", "BLOB"});
        } else {
            columns.push_back({"x", number_type()});
        }
        create_table(table, columns);
        // The entry is logged after the table exists, so the order of calls is also the order of
        // the TABLE_CREATE entries. A raw value of nullopt gives an entry without the flag.
        table_created(table, raw);
    }
    void user_row_500(const std::string &table, int64_t reception_us, int64_t source_sec = 0, int64_t source_nsec = 0)
    {
        // The sample itself is left NULL; the row only carries its times and the valid mark. It
        // fits the serialized and the member-column form alike, since it names just the shared
        // columns.
        insert(table, {{"reception_timestamp", std::to_string(reception_us)},
                       {"source_timestamp_sec", source_sec},
                       {"source_timestamp_nsec", source_nsec},
                       {"valid_data", int64_t(1)}});
    }

    // ---- 5.1+ layout ----
    // A table with the named columns, declared without a type (values keep the type they are
    // bound with).
    void create_table_51(const std::string &table, const std::vector<std::string> &columns)
    {
        // The empty type leaves only the quoted name in the declaration, which SQLite accepts.
        std::vector<std::pair<std::string, std::string>> declared;
        for (const auto &column : columns) declared.push_back({column, ""});
        create_table(table, declared);
    }

private:
    sqlite3 *db_ = nullptr;
    NumberForm numbers_;
    // These two flags record what this object has created, not what the file holds. A QELLog or
    // QELVersion table made through exec or create_table is unknown to them, and the next log or
    // version call would fail on it.
    bool has_log_ = false;
    bool has_version_ = false;
};

}  // namespace legacy_fixture

#endif
