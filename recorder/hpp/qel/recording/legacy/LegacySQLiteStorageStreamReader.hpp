// Reads one stream (one topic in one domain) of a legacy recording: every user-data table of the
// stream, each spread over the segment files, read in timestamp order within the replay window and
// merged by timestamp.
#ifndef QEL_RECORDING_LEGACY_LEGACY_SQLITE_STORAGE_STREAM_READER_HPP
#define QEL_RECORDING_LEGACY_LEGACY_SQLITE_STORAGE_STREAM_READER_HPP

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/legacy/TypeDeserializer.hpp"
#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "qel/recording/storage/EStorageFormat.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/recording/storage/StorageInterface.hpp"
#include "qel/routing/StreamInfo.hpp"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"

namespace qel::recording::legacy {

// One user-data table of the stream. Its statement runs over every segment; rows come file after
// file, each file in timestamp order.
class QEL_RECORDING_API LegacyTable {
public:
    // Throws ServiceException ("dynamic data type support instance") when the stream has no type
    // or its type gives no type support, and what the type deserializer throws.
    LegacyTable(int64_t begin, int64_t end, const std::string &table_name, const routing::StreamInfo &stream,
                const storage::EStorageFormat &format, LegacyFileSet &file_set);
    virtual ~LegacyTable();
    LegacyTable(const LegacyTable &) = delete;
    LegacyTable &operator=(const LegacyTable &) = delete;

    // Gives the table its column model, then prepares the statement and reads the first
    // timestamp.
    void start(std::shared_ptr<storage::FieldProvider> provider);
    // Prepares the statement again: the table reads from the start of the window.
    void reset();

    // Reads the current row into the sample and the info (NULL values are not applied), then
    // steps to the next row. The caller checks `at_end` first.
    void take(DDS_DynamicData &sample, DDS_SampleInfo &info);

    virtual std::string statement() const = 0;
    // Steps to the next row; its timestamp, INT64_MAX when no row is left.
    virtual int64_t advance_timestamp();
    std::string statement_for_table(const std::string &table) const;

    bool at_end() const { return rows_.at_end(); }
    int64_t current_timestamp() const { return current_timestamp_; }
    const std::string &table_name() const { return table_name_; }
    TypeDeserializer &type_deserializer() { return *deserializer_; }
    DDS_DynamicDataTypeSupport *type_support() const { return type_support_.get(); }
    const storage::FieldProvider &provider() const { return *provider_; }

protected:
    // The timestamp of the current row, from its columns.
    virtual int64_t row_timestamp() const = 0;
    // The position of a column in the select list, -1 when the list lacks it.
    int column_index(const std::string &name) const;
    int64_t column_int64(int index) const;

    std::string table_name_;
    std::unique_ptr<TypeDeserializer> deserializer_;
    std::shared_ptr<storage::FieldProvider> provider_;
    int64_t current_timestamp_ = 0;
    std::shared_ptr<DDS_DynamicDataTypeSupport> type_support_;
    std::string base_statement_;
    int64_t begin_;
    int64_t end_;
    LegacyFileSet &file_set_;
    sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet rows_;
    storage::EStorageFormat format_;

private:
    void prepare();

    std::vector<unsigned char> blob_;
    std::string text_;
    std::u16string wide_;
    rodidave::util::LockedBuffer<unsigned char> locked_;
};

// A 5.0.0 table: reception timestamps in microseconds, source timestamps as seconds and
// nanoseconds.
class QEL_RECORDING_API LegacyTable500 : public LegacyTable {
public:
    LegacyTable500(int64_t begin, int64_t end, const std::string &table_name, const routing::StreamInfo &stream,
                   const storage::EStorageFormat &format, LegacyFileSet &file_set, config::SampleOrder order);
    ~LegacyTable500() override;
    std::string statement() const override;
    int64_t current_timestamp_of_row() const { return row_timestamp(); }

protected:
    int64_t row_timestamp() const override;

private:
    config::SampleOrder sample_order_;
    std::string timestamp_expression_;
};

// A 5.1+ table: both timestamps in nanoseconds.
class QEL_RECORDING_API LegacyTable51Plus : public LegacyTable {
public:
    LegacyTable51Plus(int64_t begin, int64_t end, const std::string &table_name, const routing::StreamInfo &stream,
                      const storage::EStorageFormat &format, LegacyFileSet &file_set, config::SampleOrder order);
    ~LegacyTable51Plus() override;
    std::string statement() const override;

protected:
    int64_t row_timestamp() const override;

private:
    std::string timestamp_column_;
};

// The tables of one stream, and the samples of the last read. Samples and infos live in stable
// storage (a DDS_DynamicData record is never copied or moved) and are reused from read to read.
class QEL_RECORDING_API LegacyTableCollection {
public:
    LegacyTableCollection(int64_t begin, int64_t end, config::SampleOrder order, const routing::StreamInfo &stream,
                          const std::vector<std::string> &table_names,
                          const std::vector<storage::EStorageFormat> &formats, const std::vector<bool> &raw_flags,
                          LegacyFileSet &file_set, bool layout_500);
    virtual ~LegacyTableCollection();
    LegacyTableCollection(const LegacyTableCollection &) = delete;
    LegacyTableCollection &operator=(const LegacyTableCollection &) = delete;

    // Takes the rows whose timestamp is at most the selector's end, in timestamp order over all
    // tables (equal timestamps: the table named first), at most the selector's maximum in total
    // when it is above 0. A row is taken only when it is handed out.
    void read(std::vector<void *> &samples, std::vector<void *> &infos, const storage::SelectorState &selector);
    void return_loan(std::vector<void *> &samples, std::vector<void *> &infos);
    bool finished() const;
    void reset();

    const std::vector<std::unique_ptr<LegacyTable>> &tables() const { return tables_; }

private:
    struct Slot {
        DDS_DynamicData sample{};
        DDS_SampleInfo info{};
        LegacyTable *owner = nullptr;  // whose type support initialized the sample
    };

    Slot &slot(std::size_t index, LegacyTable &table);

    config::SampleOrder sample_order_;
    std::vector<std::unique_ptr<LegacyTable>> tables_;
    std::deque<Slot> slots_;
    std::size_t lent_ = 0;
};

class QEL_RECORDING_API LegacySQLiteStorageStreamReader : public storage::StorageStreamReader {
public:
    LegacySQLiteStorageStreamReader(int64_t begin, int64_t end, config::SampleOrder order,
                                    const routing::StreamInfo &stream,
                                    const std::vector<storage::EStorageFormat> &formats,
                                    const std::vector<std::string> &table_names, LegacyFileSet &file_set,
                                    const std::vector<bool> &raw_flags, bool layout_500);
    ~LegacySQLiteStorageStreamReader() override;

    // A selector whose begin is not 0 (a jump) is refused: legacy recordings do not support it.
    void read(std::vector<void *> &samples, std::vector<void *> &infos, const storage::SelectorState &selector) override;
    void return_loan(std::vector<void *> &samples, std::vector<void *> &infos) override;
    bool finished() override;
    void reset() override;

    const LegacyTableCollection &collection() const { return collection_; }

private:
    LegacyTableCollection collection_;
};

}  // namespace qel::recording::legacy

#endif
