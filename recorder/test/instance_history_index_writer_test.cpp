// The instance history index writer on a real metadata database: which column groups each kind of
// timestamps fills, row ranges that reach to the instance's next file, files that are reused,
// blocks written when full, and writes inside the caller's transaction.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlite_test_support.hpp"
#include "qel/recording/sqlite/InstanceHistoryIndexOutputView.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "testsupport/testsupport.h"

using namespace qel::recording::sqlite;
using qel::recording::config::InstanceIndexingProperty;
using qel::recording::config::InstanceIndexingTimestamps;
using qel::recording::sqlite::metadata::MetadataFile;

namespace {

const std::array<unsigned char, 16> H1{1};
const std::array<unsigned char, 16> H2{2};

class InstanceHistoryIndexWriterTest : public testsupport::TempDirTest {
protected:
    void open(InstanceIndexingTimestamps kind)
    {
        metadata_ = std::make_unique<MetadataFile>(qel::recording::storage::filesets::WRITE,
                                                   qel::recording::config::OVERWRITE,
                                                   InstanceIndexingProperty{true, kind});
        metadata_->database_path(tmp_.path().string());
        view_ = std::make_unique<InstanceHistoryIndexOutputView>(kind, metadata_->instance_history_table(),
                                                                 metadata_->instance_data_blocks_table(), "T@0", "a.db");
    }
    void update(const std::array<unsigned char, 16> &handle, int64_t reception, int64_t source, int64_t row)
    {
        view_->instance_update(handle.data(), handle.size(), reception, source, row);
    }
    std::vector<std::string> query(const std::string &sql) const { return rows(tmp_.path() / "metadata.db", sql); }
    std::vector<std::string> index_rows() const
    {
        return query("SELECT hex(substr(instance_handle, 1, 1)), file_index, min_reception_timestamp, "
                     "max_reception_timestamp, reception_block_index IS NULL, min_source_timestamp, "
                     "max_source_timestamp, source_block_index IS NULL FROM InstanceHistoryIndex ORDER BY 1, 2");
    }

    // "first handle byte/file index" of every row a replay of T@0 starting at `start` finds.
    std::set<std::string> found_at(int64_t start)
    {
        std::set<std::string> found;
        auto row = metadata_->instance_history_table().search("T@0", qel::recording::config::RECEPTION, start);
        for (; row->status() == SQLITE_ROW; ++*row) {
            const auto *handle = static_cast<const unsigned char *>(sqlite3_column_blob(row->statement(), 0));
            found.insert(std::to_string(handle[0]) + "/" + std::to_string(sqlite3_column_int64(row->statement(), 1)));
        }
        return found;
    }

    std::unique_ptr<MetadataFile> metadata_;
    std::unique_ptr<InstanceHistoryIndexOutputView> view_;
};

TEST_F(InstanceHistoryIndexWriterTest, EachKindFillsItsColumnsAndARowReachesToTheNextFile)
{
    // One instance received in [100, 200] in a.db and [300, 400] in b.db, sent 50 earlier; the
    // first file's rows end just before the next file begins, the last file's is not raised.
    struct Case {
        InstanceIndexingTimestamps kind;
        std::vector<std::string> rows;
    } cases[] = {
        {qel::recording::config::RECEPTION, {"01|0|100|299|0|0|0|1", "01|1|300|400|0|0|0|1"}},
        {qel::recording::config::SOURCE, {"01|0|0|0|1|50|249|0", "01|1|0|0|1|250|350|0"}},
        {qel::recording::config::BOTH, {"01|0|100|299|0|50|249|0", "01|1|300|400|0|250|350|0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        open(c.kind);
        update(H1, 100, 50, 1);
        update(H1, 200, 150, 2);
        view_->on_rollover("b.db");
        update(H1, 300, 250, 1);
        update(H1, 400, 350, 2);
        view_->store();
        EXPECT_EQ(index_rows(), c.rows);
        view_.reset();
        metadata_.reset();
    }
}

TEST_F(InstanceHistoryIndexWriterTest, AReusedFileLosesItsOldBlocksAndInstancesHaveRowsOnlyWhereTheyWere)
{
    open(qel::recording::config::RECEPTION);
    update(H1, 100, 0, 1);
    view_->on_rollover("b.db");
    // H2 first appears in the second file: no row of it for the first.
    update(H2, 200, 0, 1);
    update(H1, 210, 0, 2);
    EXPECT_EQ(query("SELECT COUNT(*) FROM InstanceDataBlocks"), std::vector<std::string>{"1"});
    // a.db comes round again: its block is deleted, b.db's partial blocks are written.
    view_->on_rollover("a.db");
    EXPECT_EQ(view_->current_file_index(), 0u);
    EXPECT_EQ(query("SELECT COUNT(*) FROM InstanceDataBlocks"), std::vector<std::string>{"2"});
    update(H1, 300, 0, 1);
    view_->store();
    EXPECT_EQ(index_rows(), (std::vector<std::string>{"01|0|300|300|0|0|0|1", "01|1|210|299|0|0|0|1",
                                                      "02|1|200|200|0|0|0|1"}));
    const auto block = metadata_->instance_data_blocks_table().read_block(
            std::stoll(query("SELECT MAX(rowid) FROM InstanceDataBlocks").front()));
    ASSERT_EQ(block.instance_values().size(), 1u);
    EXPECT_EQ(block.instance_values()[0].timestamp(), 300);
}

TEST_F(InstanceHistoryIndexWriterTest, AnInstanceMissingFromAFileIsFoundByAReplayStartingThere)
{
    // H1 has no sample in the file written between two of its files: its earlier row reaches to
    // its next file, so that a replay starting in the file it skipped still finds its last state.
    struct Case {
        const char *name;
        std::function<void()> record;
        std::vector<std::string> rows;
        int64_t start;
        std::set<std::string> found;
    } cases[] = {
        {"files one after another",
         [&] {
             update(H1, 100, 0, 1);
             view_->on_rollover("b.db");
             update(H2, 300, 0, 1);
             view_->on_rollover("c.db");
             update(H1, 500, 0, 1);
         },
         {"01|0|100|499|0|0|0|1", "01|2|500|500|0|0|0|1", "02|1|300|300|0|0|0|1"},
         350,
         {"1/0", "2/1"}},
        {"a file reused after the last one",
         [&] {
             update(H1, 100, 0, 1);
             view_->on_rollover("b.db");
             update(H1, 200, 0, 1);
             view_->on_rollover("c.db");
             update(H2, 300, 0, 1);
             view_->on_rollover("a.db");
             update(H1, 400, 0, 1);
         },
         // The newest row (a.db) is not raised to the oldest file that follows it in the list.
         {"01|0|400|400|0|0|0|1", "01|1|200|399|0|0|0|1", "02|2|300|300|0|0|0|1"},
         350,
         {"1/1", "2/2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(qel::recording::config::RECEPTION);
        c.record();
        view_->store();
        EXPECT_EQ(index_rows(), c.rows);
        EXPECT_EQ(found_at(c.start), c.found);
        view_.reset();
        metadata_.reset();
    }
}

TEST_F(InstanceHistoryIndexWriterTest, WritesJoinATransactionTheCallerHolds)
{
    // An index written in one piece: the caller's roll-back leaves neither blocks nor rows.
    open(qel::recording::config::BOTH);
    auto &connection = metadata_->instance_history_table().connection();
    connection.begin();
    {
        qel::rodidave::SQLiteConnection::TransactionToken transaction(connection);
        std::vector<InstanceHistoryIndexOutputView::Update> updates(2048);
        for (auto &u : updates) {
            u.handle = H1;
            u.reception_timestamp = u.source_timestamp = u.row_id = &u - updates.data() + 1;
        }
        view_->instance_updates(updates);
        view_->add_file("b.db");
        update(H2, 3000, 3000, 1);
        view_->store();
        EXPECT_FALSE(view_->failed());
        transaction.set_rollback();
    }
    EXPECT_EQ(query("SELECT COUNT(*) FROM InstanceDataBlocks"), std::vector<std::string>{"0"});
    EXPECT_EQ(query("SELECT COUNT(*) FROM InstanceHistoryIndex"), std::vector<std::string>{"0"});
}

TEST_F(InstanceHistoryIndexWriterTest, ABlockIsWrittenWhenItsLastReferenceArrives)
{
    open(qel::recording::config::RECEPTION);
    std::vector<InstanceHistoryIndexOutputView::Update> updates;
    for (int64_t i = 0; i < 2048; ++i) {
        InstanceHistoryIndexOutputView::Update u;
        u.handle = H1;
        // 0 stands for no timestamp: the first reference's 0 is replaced by the next one.
        u.reception_timestamp = i == 0 ? 0 : 1000 + i;
        u.row_id = i + 1;
        updates.push_back(u);
    }
    view_->instance_updates(updates);
    ASSERT_EQ(query("SELECT COUNT(*) FROM InstanceDataBlocks"), std::vector<std::string>{"1"});
    const auto &refs = view_->instances.at(0).reception_files.at(0).block_index.block_refs();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].min_timestamp(), 1001);
    EXPECT_EQ(refs[0].max_timestamp(), 3047);
    EXPECT_EQ(metadata_->instance_data_blocks_table().read_block(refs[0].block_row_id()).instance_values().size(), 2048u);
    EXPECT_TRUE(view_->instances[0].reception_files[0].current_block.instance_values().empty());
    // A full block refuses a reference.
    qel::recording::sqlite::types::FileBlockIndex full;
    full.current_block.instance_values().resize(2048);
    EXPECT_THROW(view_->add_instance_update(full, 1, 1), dds::core::PreconditionNotMetError);
    // Storing without instances writes no row.
    view_.reset();
    view_ = std::make_unique<InstanceHistoryIndexOutputView>(qel::recording::config::RECEPTION,
                                                             metadata_->instance_history_table(),
                                                             metadata_->instance_data_blocks_table(), "U@0", "a.db");
    view_->store();
    EXPECT_EQ(query("SELECT COUNT(*) FROM InstanceHistoryIndex"), std::vector<std::string>{"0"});
}

}  // namespace
