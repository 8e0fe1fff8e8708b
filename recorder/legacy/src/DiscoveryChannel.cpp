/*
 * Converts the discovery tables of a legacy recording to the current discovery layout, with DDS
 * builtin-topic data as the form in between. For each row, the column models of the recording's
 * version fill a data structure and a sample info, and the current column models read them back to
 * bind an INSERT. The rows first go into a temporary database beside the destination, which is
 * then reopened read-only and copied into the destination. The temporary files are removed on
 * success and on failure alike, and the writing channel must be gone before the copy starts.
 */
#include "qel/recording/legacy/DiscoveryChannel.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "LegacyQueries.hpp"
#include "qel/recording/legacy/FieldProvider500.hpp"
#include "qel/recording/legacy/FieldProvider51Plus.hpp"
#include "qel/recording/legacy/LegacySQLiteStorageReader.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/dds/builtin.h"

namespace qel::recording::legacy {

using rodidave::ServiceException;
using rodidave::SQLiteConnection;
using storage::FieldModel;
using RowIteratorSet = sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet;

namespace {

// Maps a builtin-topic type to its C initialize and finalize functions, so that Record can be a
// template. The primary template has no definition, so a type without a specialization fails to
// compile.
template <typename Data>
struct Builtin;
template <>
struct Builtin<DDS_ParticipantBuiltinTopicData> {
    static DDS_ReturnCode_t initialize(DDS_ParticipantBuiltinTopicData *d)
    {
        return DDS_ParticipantBuiltinTopicData_initialize(d);
    }
    static DDS_ReturnCode_t finalize(DDS_ParticipantBuiltinTopicData *d)
    {
        return DDS_ParticipantBuiltinTopicData_finalize(d);
    }
};
template <>
struct Builtin<DDS_PublicationBuiltinTopicData> {
    static DDS_ReturnCode_t initialize(DDS_PublicationBuiltinTopicData *d)
    {
        return DDS_PublicationBuiltinTopicData_initialize(d);
    }
    static DDS_ReturnCode_t finalize(DDS_PublicationBuiltinTopicData *d)
    {
        return DDS_PublicationBuiltinTopicData_finalize(d);
    }
};
template <>
struct Builtin<DDS_SubscriptionBuiltinTopicData> {
    static DDS_ReturnCode_t initialize(DDS_SubscriptionBuiltinTopicData *d)
    {
        return DDS_SubscriptionBuiltinTopicData_initialize(d);
    }
    static DDS_ReturnCode_t finalize(DDS_SubscriptionBuiltinTopicData *d)
    {
        return DDS_SubscriptionBuiltinTopicData_finalize(d);
    }
};

// The builtin-topic data of one row, finalized whatever happens.
template <typename Data>
struct Record {
    // When this throws, the destructor does not run, so data that failed to initialize is not
    // finalized.
    Record()
    {
        if (Builtin<Data>::initialize(&data) != DDS_RETCODE_OK)
            throw ServiceException("copy_table", QEL_LOG_INIT_FAILURE_s, "builtin topic data");
    }
    ~Record() { Builtin<Data>::finalize(&data); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    Data data{};
};

// Turns a failed bind into an exception carrying the connection's message, the SQL text and the
// parameter number, which counts from 1 as in SQLite. The SQL text can be null and is then given
// as empty.
void check_bind(sqlite3_stmt *statement, int rc, int index)
{
    if (rc == SQLITE_OK) return;
    const char *sql = sqlite3_sql(statement);
    throw SQLiteConnection::SQLiteBindException(rc, sqlite3_errmsg(sqlite3_db_handle(statement)), sql ? sql : "", index);
}

// Decodes the current source row into the data and the sample info. Column i is read with
// fields[i], so the SELECT must list its columns in the order of these fields.
void apply_row(const RowIteratorSet &rows, const storage::FieldProvider::Fields &fields, DDS_SampleInfo &info,
               void *data, const char *operation)
{
    std::vector<unsigned char> blob;
    std::string text;
    std::u16string wide;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const int column = static_cast<int>(i);
        // A NULL column calls no setter, so its target keeps the value it was initialized with.
        if (rows.is_null(column)) continue;
        const FieldModel &field = *fields[i];
        switch (field.kind()) {
        case storage::INT64: {
            int64_t value = 0;
            rows.get(column, value);
            field.set_int64_value(info, data, value);
            break;
        }
        case storage::DOUBLE: {
            double value = 0;
            rows.get(column, value);
            field.set_double_value(info, data, value);
            break;
        }
        case storage::BLOB:
            blob.clear();
            rows.get(column, blob);
            field.set_blob_value(info, data, blob);
            break;
        case storage::LOCKED_BLOB: {
            rodidave::util::LockedBuffer<unsigned char> locked;
            rows.get(column, locked);
            field.set_locked_blob_value(info, data, locked);
            break;
        }
        case storage::STRING:
            text.clear();
            rows.get(column, text);
            field.set_string_value(info, data, text);
            break;
        case storage::WSTRING:
            wide.clear();
            rows.get(column, wide);
            field.set_wstring_value(info, data, wide);
            break;
        default:
            // An unsupported kind in the source ends the copy with an exception; bind_row only
            // logs one and goes on.
            throw ServiceException(operation, RECORDER_LOG_SQLITE_UNSUPPORTED_FIELD_TYPE_d, static_cast<int>(field.kind()));
        }
    }
    // Derived after the loop, because the instance handle may have been filled by any of the
    // columns.
    info.instance_handle_valid = info.instance_handle.isValid ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Binds one target row from the data that apply_row filled. Parameters that are not bound are
// inserted as NULL, which relies on the bindings having been cleared after the previous row.
void bind_row(sqlite3_stmt *statement, const storage::FieldProvider::Fields &fields, const DDS_SampleInfo &info,
              void *data)
{
    int index = 0;
    for (const auto &field : fields) {
        // Counted before any skip, so parameter numbers stay in step with the columns: if the
        // second of three fields is skipped, parameters 1 and 3 are bound.
        ++index;
        // Without valid data, the columns that only have meaning with it stay NULL.
        if (!info.valid_data && field->valid_data_only()) continue;
        switch (field->kind()) {
        case storage::INT64:
            check_bind(statement, sqlite3_bind_int64(statement, index, field->get_int64_value(info, data)), index);
            break;
        case storage::BLOB: {
            const FieldModel::Blob &blob = field->get_blob_value(info, data);
            // An empty blob is stored as NULL, whereas an empty string further down is stored as
            // empty text.
            if (blob.empty()) break;
            // SQLITE_TRANSIENT makes SQLite take its own copy during the call, so the value behind
            // the field's reference may change or go away before the statement is stepped.
            check_bind(statement, sqlite3_bind_blob64(statement, index, blob.data(), blob.size(), SQLITE_TRANSIENT),
                       index);
            break;
        }
        case storage::LOCKED_BLOB: {
            const FieldModel::LockedBlob &blob = field->get_locked_blob_value(info, data);
            check_bind(statement, sqlite3_bind_blob64(statement, index, blob.data(), blob.length(), SQLITE_TRANSIENT),
                       index);
            break;
        }
        case storage::STRING: {
            const std::string &text = field->get_string_value(info, data);
            check_bind(statement,
                       sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                       index);
            break;
        }
        default:
            QEL_RECORDING_LOG(QEL_LOG_BIT_ERROR, "bind_row", RECORDER_LOG_SQLITE_UNSUPPORTED_FIELD_TYPE_d,
                              static_cast<int>(field->kind()));
            break;
        }
    }
}

// Makes the prepared INSERT ready for the next row when the scope ends, by an exception too. The
// bindings are cleared separately because sqlite3_reset keeps them, and a column left unbound in
// the next row would otherwise repeat this row's value.
struct StatementReset {
    sqlite3_stmt *statement;
    ~StatementReset()
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

}  // namespace

DiscoveryChannel::DiscoveryChannel(const config::LegacyStorageProperty &property, const rodidave::util::Path &directory,
                                   const std::string &file_name)
    : file_set_(property), discovery_file_(storage::filesets::WRITE, config::OVERWRITE, file_name)
{
    // The directory is given before any table is copied, so that it is known when copy_table asks
    // for the connection.
    discovery_file_.database_path(directory);
}

DiscoveryChannel::~DiscoveryChannel() = default;

// The column order of the vector becomes the order of the result columns, which apply_row depends
// on. Table T with columns a and b gives SELECT a,b FROM T, each name passed through
// sql_identifier.
std::string DiscoveryChannel::select_statement(const std::string &table, const std::vector<std::string> &columns)
{
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? "," : "") + rodidave::sql_identifier(columns[i]);
    return sql + " FROM " + rodidave::sql_identifier(table);
}

// Names no columns, so the values go in by position: the count must equal the table's column
// count, and the binding order must be that of CREATE TABLE. Three columns give VALUES (?,?,?).
std::string DiscoveryChannel::insert_statement(const std::string &table, std::size_t columns)
{
    std::string sql = "INSERT INTO " + rodidave::sql_identifier(table) + " VALUES (";
    for (std::size_t i = 0; i < columns; ++i) sql += i ? ",?" : "?";
    return sql + ")";
}

// Creates the target table and fills it row by row from the legacy table of the same name. The
// source fields determine the SELECT, and the target fields determine the CREATE TABLE, the INSERT
// and the binding, which keeps names, positions and values aligned.
template <typename Data>
void DiscoveryChannel::copy_table(const char *table, const char *operation)
{
    // Source: the legacy column model of the recording's version.
    std::unique_ptr<storage::FieldProvider> source;
    if (is_layout_51_plus(file_set_.recorder_version))
        source = std::make_unique<FieldProvider51Plus>(table, file_set_);
    else
        source = std::make_unique<FieldProvider500>(table, file_set_);
    std::vector<std::string> names;
    for (const auto &field : source->fields()) names.push_back(field->name());

    // Target: the current layout's discovery columns.
    routing::StreamInfo stream(table, "");
    stream.type_info().type_representation = const_cast<DDS_TypeCode *>(&DDS_g_tc_null);
    storage::FieldProvider_2_0 target(stream, storage::EStorageFormat::DESERIALIZED());
    // There is no IF NOT EXISTS, so copying the same table twice into one database fails with an
    // SQLite error instead of doubling its rows.
    std::string create = "CREATE TABLE " + rodidave::sql_identifier(table) + "(";
    bool first = true;
    for (const auto &field : target.fields()) {
        create += (first ? "" : ",") + rodidave::sql_identifier(field->name()) + " " + field->type_string();
        first = false;
    }
    SQLiteConnection &connection = discovery_file_.connection();
    connection.exec(create + ")");
    // Prepared only after the table exists, because SQLite resolves table names when it compiles a
    // statement. This one statement serves all the rows.
    std::shared_ptr<sqlite3_stmt> insert = connection.prepare(insert_statement(table, target.fields().size()));

    // Iterates over all connections of the legacy file set, so the rows of its several files end
    // up in one target table.
    RowIteratorSet rows(file_set_.connection_set.connections());
    rows.set_statement(select_statement(table, names), true, true);
    while (!rows.at_end()) {
        // The sample info and the data below are new for each row, so a NULL column does not
        // inherit the value of the row before.
        DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
        info.valid_data = DDS_BOOLEAN_TRUE;
        {
            Record<Data> data;
            apply_row(rows, source->fields(), info, &data.data, operation);
            // Declared before the binding, so a bind that throws halfway also leaves the statement
            // reset and its bindings cleared.
            StatementReset reset{insert.get()};
            bind_row(insert.get(), target.fields(), info, &data.data);
            // The source can move on before the insert runs, because the bound texts and blobs are
            // already SQLite's own copies.
            ++rows;
            const int rc = sqlite3_step(insert.get());
            // An INSERT returns no rows, so SQLITE_DONE is its only successful result here.
            if (rc != SQLITE_DONE)
                throw SQLiteConnection::SQLiteException(rc, sqlite3_errmsg(connection.database()),
                                                        sqlite3_sql(insert.get()));
        }
    }
}

void DiscoveryChannel::copy_participant_table()
{
    // The topic name serves as the name of both the source and the target table; the second text
    // names the operation in an exception about an unsupported column kind.
    copy_table<DDS_ParticipantBuiltinTopicData>(DDS_PARTICIPANT_TOPIC_NAME, "copy_participant_table");
}

void DiscoveryChannel::copy_publication_table()
{
    copy_table<DDS_PublicationBuiltinTopicData>(DDS_PUBLICATION_TOPIC_NAME, "copy_publication_table");
}

void DiscoveryChannel::copy_subscription_table()
{
    copy_table<DDS_SubscriptionBuiltinTopicData>(DDS_SUBSCRIPTION_TOPIC_NAME, "copy_subscription_table");
}

void DiscoveryChannel::copy_tables()
{
    // A discovery table the recording lacks is skipped, and it is then not created in the target
    // either.
    const SchemaCache &schema = file_set_.schema_cache;
    if (schema.table_exists(DDS_PARTICIPANT_TOPIC_NAME)) copy_participant_table();
    if (schema.table_exists(DDS_PUBLICATION_TOPIC_NAME)) copy_publication_table();
    if (schema.table_exists(DDS_SUBSCRIPTION_TOPIC_NAME)) copy_subscription_table();
}

namespace {

// Removes the database together with the side files SQLite may leave next to it. Errors go into an
// ignored code: a file that is not there is normal, and a filesystem error must not replace the
// exception being handled when this runs in a catch block.
void remove_database_files(const std::string &path)
{
    std::error_code ignored;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix, ignored);
}

}  // namespace

void copy_legacy_discovery(const config::LegacyStorageProperty &property, sqlite::SQLiteDiscoveryFile &destination)
{
    const std::filesystem::path target(destination.path().str());
    // A bare file name has an empty parent, which becomes the current directory: "discovery.db"
    // gives "." and "/rec/discovery.db" gives "/rec".
    const std::string directory = target.parent_path().empty() ? "." : target.parent_path().string();
    // The process id separates processes that convert into the same directory. Within one process
    // the name is the same each time, so two conversions into one directory must not overlap.
    const std::string temporary = ".legacy-discovery-" + std::to_string(::getpid()) + ".db";
    rodidave::util::Path temporary_path(directory);
    temporary_path.append(temporary);
    try {
        {
            // The inner block destroys the channel, and with it the writing discovery file, before
            // the temporary database is opened for reading.
            DiscoveryChannel channel(property, rodidave::util::Path(directory), temporary);
            channel.copy_tables();
        }
        sqlite::SQLiteDiscoveryFile source(storage::filesets::READ, config::OVERWRITE);
        sqlite::open_database_read_only(source.connection(), temporary_path.str());
        sqlite::copy_database(source.connection(), destination.connection());
    } catch (...) {
        // The channel or the source connection has already been destroyed by stack unwinding at
        // this point, so the files are removed after their users are gone. The original exception
        // then goes on to the caller.
        remove_database_files(temporary_path.str());
        throw;
    }
    remove_database_files(temporary_path.str());
}

}  // namespace qel::recording::legacy
