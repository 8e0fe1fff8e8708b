// The instance history index's blobs (InstanceDataBlock, BlockIndex) in real metadata databases:
// their stored layout, bounded decoding of untrusted blobs, and the read-write step a reader of a
// recording takes to write its index.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InstanceHistoryIndexTypesPlugin.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "testsupport/testsupport.h"
#include "vesk/cpp2/core.hpp"

using namespace qel::recording::sqlite::metadata;
using qel::recording::config::InstanceIndexingProperty;
using qel::recording::sqlite::types::BlockIndex;
using qel::recording::sqlite::types::InstanceDataBlock;
using qel::recording::sqlite::types::InstanceDataBlockRef;
using qel::recording::sqlite::types::InstanceDataRef;
using qel::recording::storage::filesets::READ;
using qel::recording::storage::filesets::WRITE;

namespace {

// The tests compare the whole message, so rewording it in the decoder breaks them. It names the
// type that failed to decode but not the cause: a short blob, a bad header and a missing row all
// read the same.
const char *const kBlockText = "Failed to create ::qel::recording::sqlite::types::InstanceDataBlock from cdr buffer";
const char *const kIndexText = "Failed to create ::qel::recording::sqlite::types::BlockIndex from cdr buffer";

// Gives the text of the exception that the action throws. The marker returned when nothing is
// thrown matches no expected text, so a missing exception shows up as a readable mismatch.
std::string message_of(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no exception>";
}

// Reference i holds the pair (i + 1, 1000 * i), so block_of(3) is (1, 0), (2, 1000), (3, 2000). No
// two references are equal, so a lost or reordered one makes the comparison fail.
InstanceDataBlock block_of(size_t count)
{
    InstanceDataBlock block;
    for (size_t i = 0; i < count; ++i)
        block.instance_values().push_back(InstanceDataRef(static_cast<int64_t>(i + 1), 1000 * static_cast<int64_t>(i)));
    return block;
}

// Lowest byte first whatever the host's byte order: 2049 (0x801) becomes 01 08 00 00.
void put_u32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Same byte order as put_u32. The cast to unsigned keeps the shift well defined for negative
// values.
void put_i64(std::vector<unsigned char> &out, int64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
}

// A little-endian XCDR1 blob as another writer would make it: the header, the element count,
// padding to 8, then `elements` 64-bit values.
std::vector<unsigned char> xcdr1_blob(uint32_t count, const std::vector<int64_t> &values)
{
    // The count is written as given and never checked against the values, which lets a test build
    // a blob whose count is wrong.
    std::vector<unsigned char> out{0x00, 0x01, 0x00, 0x00};
    put_u32(out, count);
    // Alignment is counted from the end of the 4-byte header, so the count fills offsets 0 to 3
    // and the first 64-bit value must start at 8. Without elements there is nothing to align, and
    // the blob stays at 8 bytes.
    if (!values.empty()) put_u32(out, 0);
    for (int64_t v : values) put_i64(out, v);
    return out;
}

class IndexBlobTest : public testsupport::TempDirTest {
protected:
    // Each call uses the test's own temporary directory, so a second open in the same test sees
    // the database that the first one left.
    std::unique_ptr<MetadataFile> open(qel::recording::storage::filesets::FileAccessMode mode)
    {
        auto file = std::make_unique<MetadataFile>(mode, qel::recording::config::OVERWRITE, InstanceIndexingProperty{});
        file->database_path(tmp_.path().string());
        return file;
    }
};

TEST(InstanceIndexBlobs, StoredLayoutIsTheHeaderThenTheCountThenTheRecords)
{
    // One reference: XCDR1 little-endian (the automatic representation of these final types).
    EXPECT_EQ(to_blob(block_of(1)), xcdr1_blob(1, {1, 0}));
    // An index reference is three 64-bit values, stored in the order of the constructor's
    // arguments.
    BlockIndex index;
    index.block_refs().push_back(InstanceDataBlockRef(10, 20, 7));
    EXPECT_EQ(to_blob(index), xcdr1_blob(1, {10, 20, 7}));
    EXPECT_EQ(to_blob(InstanceDataBlock()), xcdr1_blob(0, {}));

    // Both decode back, a full block included, with room for 2048 references.
    const InstanceDataBlock full = block_of(2048);
    // 12 bytes of header, count and padding, then 2048 references of 16 bytes: 32780 bytes.
    const std::vector<unsigned char> blob = to_blob(full);
    const InstanceDataBlock back = instance_data_block_from_blob(blob.data(), blob.size());
    EXPECT_EQ(back, full);
    // The 8 bytes are the header and a zero count. Even an empty block comes back with its full
    // capacity reserved.
    EXPECT_GE(instance_data_block_from_blob(xcdr1_blob(0, {}).data(), 8).instance_values().capacity(), 2048u);
    const std::vector<unsigned char> index_blob = to_blob(index);
    EXPECT_EQ(block_index_from_blob(index_blob.data(), index_blob.size()), index);

    // Readers go by the header: an XCDR2 block reads as well.
    const InstanceDataBlock some = block_of(5);
    std::vector<char> xcdr2(256);
    // Goes in as the buffer's capacity and comes back as the length written, which the decoder
    // then takes as the blob's size.
    DDS_UnsignedLong size = static_cast<DDS_UnsignedLong>(xcdr2.size());
    ASSERT_TRUE(qel::recording::sqlite::types::InstanceDataBlockPlugin_serialize_to_cdr_buffer(
        xcdr2.data(), &size, &some, DDS_XCDR2_DATA_REPRESENTATION));
    EXPECT_EQ(instance_data_block_from_blob(reinterpret_cast<const unsigned char *>(xcdr2.data()), size), some);
}

TEST(InstanceIndexBlobs, UntrustedBlobsAreDecodedWithinBounds)
{
    // Two values for each of 2049 references, so count and bytes agree and only the limit of 2048
    // can refuse the blob.
    std::vector<int64_t> over(2 * 2049, 5);
    const std::vector<unsigned char> too_many = xcdr1_blob(2049, over);
    std::vector<unsigned char> short_block = to_blob(block_of(3));
    // Leaves 59 of 60 bytes: the last reference lacks one byte of its second value.
    short_block.pop_back();
    // A count that the bytes cannot hold: nothing is sized to it.
    const std::vector<unsigned char> huge_index = xcdr1_blob(0x7FFFFFFF, {1, 2, 3});
    const std::vector<unsigned char> header_only{0x00, 0x01, 0x00, 0x00};
    // Zero bytes stand where an empty block has its count, so only the header differs from a blob
    // that decodes.
    const std::vector<unsigned char> bad_header{0x7F, 0x7F, 0x00, 0x00, 0, 0, 0, 0};

    // The lambdas hold references to the blobs above and run in the loop below. The last case
    // passes 6 bytes, which ends halfway through the count.
    const struct {
        const char *name;
        std::function<void()> decode;
        const char *text;
    } cases[] = {
        {"2049 references", [&] { instance_data_block_from_blob(too_many.data(), too_many.size()); }, kBlockText},
        {"a block cut short", [&] { instance_data_block_from_blob(short_block.data(), short_block.size()); }, kBlockText},
        {"an empty blob", [&] { instance_data_block_from_blob(nullptr, 0); }, kBlockText},
        {"a header alone", [&] { instance_data_block_from_blob(header_only.data(), header_only.size()); }, kBlockText},
        {"an unknown header", [&] { instance_data_block_from_blob(bad_header.data(), bad_header.size()); }, kBlockText},
        {"an index count beyond the bytes", [&] { block_index_from_blob(huge_index.data(), huge_index.size()); },
         kIndexText},
        {"an index cut short", [&] { block_index_from_blob(huge_index.data(), 6); }, kIndexText},
    };
    for (const auto &c : cases) EXPECT_EQ(message_of(c.decode), c.text) << c.name;

    // Writing never makes a block that readers refuse.
    EXPECT_EQ(message_of([] { to_blob(block_of(2049)); }), "Failed to calculate cdr buffer size");
}

TEST_F(IndexBlobTest, BlocksTableStoresAndReadsRecords)
{
    auto file = open(WRITE);
    InstanceBlocksTable &blocks = file->instance_data_blocks_table();
    const InstanceDataBlock block = block_of(17);
    const int64_t id = blocks.store_block(block);
    EXPECT_EQ(blocks.read_block(id), block);
    EXPECT_EQ(blocks.get_block(id), to_blob(block));
    // The block just stored is the only one, so the next id has no row. A missing row is reported
    // like a blob that cannot be decoded.
    EXPECT_EQ(message_of([&] { blocks.read_block(id + 1); }), kBlockText) << "no such row";
}

TEST_F(IndexBlobTest, ReadersWriteOnlyInsideTheWriteStep)
{
    // Creates the database and closes it again, so that the read-mode open has one to find.
    open(WRITE).reset();
    auto file = open(READ);
    InstanceBlocksTable &blocks = file->instance_data_blocks_table();
    EXPECT_ANY_THROW(blocks.store_block(block_of(1))) << "read mode is read-only";

    int64_t id = -1;
    // The table reference was taken before the step and is used during and after it, so the step
    // must keep the same table object while it changes the access mode.
    file->write_step("building the instance index of ", [&] { id = blocks.store_block(block_of(2)); });
    EXPECT_EQ(blocks.read_block(id), block_of(2)) << "read again on the read-only connection";
    EXPECT_ANY_THROW(blocks.store_block(block_of(1))) << "read-only again after the step";

    // A failing step passes its exception on and leaves the database readable.
    EXPECT_EQ(message_of([&] { file->write_step("failing ", [] { throw std::runtime_error("step failed"); }); }),
              "step failed");
    // The block from the earlier step is still there, and the table still reads after the
    // exception.
    EXPECT_EQ(blocks.read_block(id), block_of(2));

    // No database path was set, so the step is refused even though its action does nothing.
    MetadataFile unopened(READ, qel::recording::config::OVERWRITE, InstanceIndexingProperty{});
    EXPECT_THROW(unopened.write_step("nothing ", [] {}), qel::rodidave::ServiceException);
}

} // namespace
