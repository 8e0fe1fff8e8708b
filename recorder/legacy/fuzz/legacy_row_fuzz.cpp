// Fuzz target of one legacy row: the input is cut at 0xFF bytes into column values, and the values
// go, column after column, through the setters of both column models (5.0.0 and 5.1+) for the
// three discovery tables and a serialized user-data table, as the readers apply a row: numbers
// from the value's bytes, texts and blobs as they are.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "legacy_fixtures.hpp"
#include "qel/recording/legacy/FieldProvider500.hpp"
#include "qel/recording/legacy/FieldProvider51Plus.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "vesk/dds/builtin.h"
#include "vesk/types/dynamicdata.h"

namespace {

using namespace legacy_fixture;
using qel::recording::storage::FieldModel;
using qel::recording::storage::FieldProvider;
using Bytes = std::vector<unsigned char>;

// A recording in each layout with every discovery column, opened once.
struct Models {
    // Writes one small recording per layout, opens it, and builds the three discovery column
    // models on it. The 5.0.0 pass comes first, which fixes the provider order that the entry
    // point indexes by.
    Models()
    {
        // The process id keeps fuzzers that run side by side out of each other's directories.
        directory = std::filesystem::temp_directory_path() / ("legacy_row_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        for (const bool layout_51 : {false, true}) {
            const std::filesystem::path dir = directory / (layout_51 ? "51" : "500");
            std::filesystem::create_directories(dir);
            {
                // The inner block destroys the writing fixture before the file set below opens the
                // same recording.
                LegacyFile f(dir / "rec0_0");
                f.begin('$', 0, 0, 1, int64_t(1), 5, layout_51 ? 3 : 0, 0);
                if (layout_51) {
                    f.create_table_51("DCPSParticipant", participant_columns_51());
                    f.create_table_51("DCPSPublication", publication_columns_51());
                    f.create_table_51("DCPSSubscription", subscription_columns_51());
                }
            }
            qel::recording::config::LegacyStorageProperty property;
            property.file_path = (dir / "rec0_0").string();
            // The file sets are held by pointer, so growing the vector moves only the pointers and
            // the references given to the providers stay valid.
            sets.push_back(std::make_unique<qel::recording::legacy::LegacyFileSet>(property));
            // The table order must match the data types in the entry point: participant,
            // publication, subscription at offsets 0, 1 and 2 of each layout.
            for (const char *table : {"DCPSParticipant", "DCPSPublication", "DCPSSubscription"}) {
                if (layout_51)
                    providers.push_back(std::make_unique<qel::recording::legacy::FieldProvider51Plus>(table, *sets.back()));
                else
                    providers.push_back(std::make_unique<qel::recording::legacy::FieldProvider500>(table, *sets.back()));
            }
        }
        // The files can go as soon as the models exist: on a POSIX system a database that is
        // already open stays readable after its name is removed. Later runs therefore leave
        // nothing in the temporary directory.
        std::filesystem::remove_all(directory);
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        type = DDS_TypeCodeFactory_create_struct_tc(f, "Fuzz", DDS_FINAL_EXTENSIBILITY, nullptr);
        DDS_TypeCode_add_member(type, "x", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
        DDS_TypeCode_add_member(type, "s", DDS_TYPECODE_MEMBER_ID_INVALID, DDS_TypeCodeFactory_create_string_tc(f, 16, nullptr),
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
        // Both value providers get the same type, which is also the one the entry point creates
        // its sample from.
        values500 = std::make_unique<qel::recording::legacy::FieldValueProvider500>(
                type, qel::recording::storage::EStorageFormat::XCDR());
        values51 = std::make_unique<qel::recording::legacy::FieldValueProvider51Plus>(
                type, qel::recording::storage::EStorageFormat::XCDR());
    }
    std::filesystem::path directory;
    // Declared before the providers and so destroyed after them, because the providers were
    // constructed from references to these file sets.
    std::vector<std::unique_ptr<qel::recording::legacy::LegacyFileSet>> sets;
    std::vector<std::unique_ptr<FieldProvider>> providers;  // 3 of 5.0.0, then 3 of 5.1+
    DDS_TypeCode *type = nullptr;
    std::unique_ptr<qel::recording::legacy::FieldValueProvider500> values500;
    std::unique_ptr<qel::recording::legacy::FieldValueProvider51Plus> values51;
};

// Takes up to eight leading bytes in the host's byte order. Missing bytes stay 0 and further ones
// are ignored: an empty value gives 0, and the bytes 2A 01 give 298 on a little-endian host.
int64_t number(const std::string &value)
{
    int64_t n = 0;
    std::memcpy(&n, value.data(), std::min(value.size(), sizeof n));
    return n;
}

// Runs one row through the column setters of a discovery table, in the provider's field order. The
// data is initialized once, filled by all fields and finalized at the end, so a later setter sees
// what earlier ones left.
template <typename Data>
void apply(const FieldProvider &provider, const std::vector<std::string> &values, DDS_ReturnCode_t (*init)(Data *),
           DDS_ReturnCode_t (*fini)(Data *))
{
    Data data;
    init(&data);
    DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
    std::size_t next = 0;
    for (const auto &field : provider.fields()) {
        // Values are reused in a circle when there are fewer of them than fields: two values over
        // five fields are taken as 0, 1, 0, 1, 0. The list must not be empty, or the modulo would
        // divide by zero.
        const std::string &value = values[next++ % values.size()];
        // Caught per field, so that a value one setter rejects does not keep the remaining fields
        // from running, and the finalizer below is still reached.
        try {
            switch (field->kind()) {
            case qel::recording::storage::INT64:
                field->set_int64_value(info, &data, number(value));
                break;
            case qel::recording::storage::BLOB:
                field->set_blob_value(info, &data, Bytes(value.begin(), value.end()));
                break;
            case qel::recording::storage::STRING:
                field->set_string_value(info, &data, value);
                break;
            // A field of another kind is skipped, but it has already used up its value.
            default:
                break;
            }
        } catch (const std::exception &) {
            // Type columns that do not decode are reported by exception.
        }
    }
    fini(&data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built by the first input only; later inputs run on the same open recordings and column
    // models.
    static Models models;
    // Starting with one empty value guarantees that values[0] exists even for empty input. Each
    // 0xFF opens a new value, so n separators give n + 1 values: 41 FF FF 42 becomes "A", "" and
    // "B".
    std::vector<std::string> values(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            values.emplace_back();
        else
            values.back() += static_cast<char>(data[i]);
    }
    // Layout 0 uses providers 0 to 2 (5.0.0) and layout 1 uses providers 3 to 5 (5.1+); the data
    // type of each call must fit the provider's table, since the setters receive the data as an
    // untyped pointer.
    for (int layout = 0; layout < 2; ++layout) {
        apply<DDS_ParticipantBuiltinTopicData>(*models.providers[3 * layout], values,
                                               DDS_ParticipantBuiltinTopicData_initialize,
                                               DDS_ParticipantBuiltinTopicData_finalize);
        apply<DDS_PublicationBuiltinTopicData>(*models.providers[3 * layout + 1], values,
                                               DDS_PublicationBuiltinTopicData_initialize,
                                               DDS_PublicationBuiltinTopicData_finalize);
        apply<DDS_SubscriptionBuiltinTopicData>(*models.providers[3 * layout + 2], values,
                                                DDS_SubscriptionBuiltinTopicData_initialize,
                                                DDS_SubscriptionBuiltinTopicData_finalize);
    }
    // A serialized user-data row: endianness from the first value, the sample from the second.
    DDS_DynamicData *sample = DDS_DynamicData_new(models.type, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
    DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
    info.valid_data = DDS_BOOLEAN_TRUE;
    // Without a separator there is no second value, and the sample is set from empty bytes.
    const Bytes bytes = values.size() > 1 ? Bytes(values[1].begin(), values[1].end()) : Bytes();
    // The endianness is set before the sample bytes that depend on it. The 5.1+ calls below reuse
    // the same sample and info, so they start from whatever the 5.0.0 calls left there.
    models.values500->set_serialized_endian(info, sample, number(values[0]), nullptr);
    models.values500->set_serialized_sample(info, sample, bytes, nullptr);
    models.values500->set_reception_timestamp(info, sample, values[0], nullptr);
    models.values500->set_publication_seq_nr(info, sample, values[0], nullptr);
    models.values51->set_serialized_endian(info, sample, number(values[0]), nullptr);
    models.values51->set_serialized_sample(info, sample, bytes, nullptr);
    DDS_DynamicData_delete(sample);
    return 0;
}
