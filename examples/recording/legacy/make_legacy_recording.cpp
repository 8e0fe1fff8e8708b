// Writes a small recording in an older recorder's layout, for trying the legacy storage with
// replay.xml and convert.xml:
//
//     make_legacy_recording <directory> <500|51> <count>
//
// The recording "<directory>/rec0_0" holds `count` readings of topic "Readings" (type
// Demo::Reading, sensor 1 and 2 alternating, serial 1..count, 10 ms apart, the first 3 s after
// the start of the recording) in domain name "dom", then the disposal of sensor 1. Layout 500
// stores the samples member by member (5.0.0 recorder), layout 51 serialized with their header
// (5.3.0 recorder).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../example_usage.h"
#include "legacy_fixtures.hpp"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeobject.h"

using namespace legacy_fixture;
using Bytes = std::vector<unsigned char>;

namespace {

// The order of the add_member calls is the member order of the serialized samples. serialized()
// sets members by these names and layout 500 uses them as column names, so a renamed or added
// member has to be changed in all three places. The caller owns the result; main deletes it
// through the factory.
DDS_TypeCode *reading_type()
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *type = DDS_TypeCodeFactory_create_struct_tc(f, "Demo::Reading", DDS_FINAL_EXTENSIBILITY, &ex);
    // The only key member, so each sensor_id is an instance of its own, and the disposal rows in
    // main identify theirs by this number alone.
    DDS_TypeCode_add_member(type, "sensor_id", DDS_TYPECODE_MEMBER_ID_INVALID, DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG),
                            DDS_TYPECODE_KEY_MEMBER, &ex);
    DDS_TypeCode *place = DDS_TypeCodeFactory_create_string_tc(f, 0, &ex);
    DDS_TypeCode_add_member(type, "place", DDS_TYPECODE_MEMBER_ID_INVALID, place, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    // The string type code was created here and has to be deleted here; the primitive ones are
    // fetched from the factory with a get call and are left to it.
    DDS_TypeCodeFactory_delete_tc(f, place, &ex);
    DDS_TypeCode_add_member(type, "serial", DDS_TYPECODE_MEMBER_ID_INVALID, DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG),
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    DDS_TypeCode_add_member(type, "value", DDS_TYPECODE_MEMBER_ID_INVALID,
                            DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_DOUBLE), DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    return type;
}

// Serializes in two passes: the call without a buffer only reports the length, which sizes the
// vector for the call that fills it.
Bytes type_code_bytes(const DDS_TypeCode *type)
{
    DDS_UnsignedLong length = 0;
    QELCdrTypeCode_serialize(type, nullptr, &length);
    Bytes bytes(length);
    QELCdrTypeCode_serialize(type, reinterpret_cast<char *>(bytes.data()), &length);
    return bytes;
}

// The sample serialized with its encapsulation header.
Bytes serialized(const DDS_TypeCode *type, int sensor, const std::string &place, int serial, double value)
{
    DDS_DynamicData *data = DDS_DynamicData_new(type, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
    DDS_DynamicData_set_long(data, "sensor_id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, sensor);
    DDS_DynamicData_set_string(data, "place", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, place.c_str());
    DDS_DynamicData_set_long(data, "serial", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, serial);
    DDS_DynamicData_set_double(data, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, value);
    // Same two passes as in type_code_bytes: the length first, then the bytes. The result is a
    // vector of its own, so the dynamic data can be deleted before returning.
    DDS_UnsignedLong length = 0;
    DDS_DynamicData_to_cdr_buffer(data, nullptr, &length);
    Bytes bytes(length);
    DDS_DynamicData_to_cdr_buffer(data, reinterpret_cast<char *>(bytes.data()), &length);
    DDS_DynamicData_delete(data);
    return bytes;
}

}  // namespace

// Exits with 0 after writing or printing the help, 2 on wrong arguments, and 1 when an exception
// ends the writing.
int main(int argc, char **argv)
{
    static const char usage[] = "usage: make_legacy_recording <directory> <500|51> <count>\n";
    if (example_help_requested(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // The argument count is tested first, so argv[2] and argv[3] are read only when they exist.
    // The layout is compared as text: "051" is refused.
    if (argc != 4 || (std::string(argv[2]) != "500" && std::string(argv[2]) != "51") ||
        !example_ints_at(argc, argv, 3, -1)) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string directory = argv[1];
    const bool layout_51 = std::string(argv[2]) == "51";
    const int count = std::atoi(argv[3]);
    DDS_TypeCode *type = reading_type();
    // Creating the table, registering it with table_created and inserting into it must all use
    // this same name.
    const std::string table = table_name("Readings", '$', "dom");
    const int64_t start_ns = 1000000000LL;  // the recording starts at 1 s
    try {
        std::filesystem::create_directories(directory);
        // Lets the program run again on the same directory without the earlier recording's file in
        // the way. A file that isn't there is no error for remove, so the first run passes too.
        std::filesystem::remove(directory + "/rec0_0");
        LegacyFile f(directory + "/rec0_0");
        // 5.1+ logs its start in nanoseconds; 5.0.0 recordings start with their first publication.
        f.begin('$', 0, 0, 1, start_ns, 5, layout_51 ? 3 : 0, 0);
        // Nanoseconds for reading i: i = 1 gives 4010000000, which is 4.01 s, and i = 2 gives 4.02
        // s. The disposal takes count + 1, so it falls 10 ms after the last reading, or at 4.01 s
        // when count is 0.
        const auto time_of = [&](int i) { return start_ns + 3000000000LL + 10000000LL * i; };
        if (layout_51) {
            f.create_table_51("DCPSPublication", {"PublicationData_topic_name", "PublicationData_type_name",
                                                  "PublicationData_typecode", "SampleInfo_reception_timestamp",
                                                  "SampleInfo_source_timestamp", "SampleInfo_valid_data",
                                                  "SampleInfo_instance_state"});
            // The topic's description, with its serialized type code, goes in before any sample
            // row.
            f.insert("DCPSPublication", {{"PublicationData_topic_name", std::string("Readings")},
                                         {"PublicationData_type_name", std::string("Demo::Reading")},
                                         {"PublicationData_typecode", type_code_bytes(type)},
                                         {"SampleInfo_reception_timestamp", start_ns},
                                         {"SampleInfo_source_timestamp", start_ns},
                                         {"SampleInfo_valid_data", int64_t(1)},
                                         {"SampleInfo_instance_state", int64_t(1)}});
            f.create_table_51(table, {"SampleInfo_reception_timestamp", "SampleInfo_source_timestamp",
                                      "SampleInfo_valid_data", "qel_serialized_endian", "qel_serialized_sample",
                                      "SampleInfo_instance_state", "SampleInfo_instance_handle"});
            f.table_created(table, 0);
            // 2 - i % 2 gives sensor 1 for odd i and sensor 2 for even i. Reading 3 is thus sensor
            // 1, serial 3, value 1.5.
            for (int i = 1; i <= count; ++i)
                f.insert(table, {{"SampleInfo_reception_timestamp", time_of(i)},
                                 {"SampleInfo_source_timestamp", time_of(i)},
                                 {"SampleInfo_valid_data", int64_t(1)},
                                 {"SampleInfo_instance_state", int64_t(1)},
                                 {"qel_serialized_endian", int64_t(1)},
                                 {"qel_serialized_sample", serialized(type, 2 - i % 2, "hall", i, 0.5 * i)}});
            // The disposal: no data, the instance by its key hash (sensor_id 1, big-endian).
            Bytes handle(16, 0);
            // The key is a 4-byte integer, so in big-endian order its lowest byte is at index 3:
            // 00 00 00 01, followed by twelve zero bytes that fill the 16-byte hash.
            handle[3] = 1;
            f.insert(table, {{"SampleInfo_reception_timestamp", time_of(count + 1)},
                             {"SampleInfo_source_timestamp", time_of(count + 1)},
                             {"SampleInfo_valid_data", int64_t(0)},
                             {"SampleInfo_instance_state", int64_t(2)},
                             {"SampleInfo_instance_handle", handle}});
        } else {
            f.create_publication_500();
            // Layout 500 is given its times in microseconds, so the start of 1000000000 ns becomes
            // 1000000.
            f.publication_500("Readings", "Demo::Reading", start_ns / 1000, type_code_bytes(type));
            // The sample info columns come first, then one column per member of the type, in place
            // of the single serialized sample of layout 51.
            auto columns = f.sample_info_columns_500(false);
            for (const auto &[name, declared] :
                 std::vector<std::pair<std::string, std::string>>{{"sensor_id", "INTEGER"}, {"place", "TEXT"},
                                                                  {"serial", "INTEGER"}, {"value", "REAL"}})
                columns.push_back({name, declared});
            f.create_table(table, columns);
            f.table_created(table, std::nullopt);
            for (int i = 1; i <= count; ++i) {
                // Here the time is passed as decimal text in microseconds: "4010000" for the first
                // reading.
                f.insert(table, {{"reception_timestamp", std::to_string(time_of(i) / 1000)},
                                 {"valid_data", int64_t(1)},
                                 {"instance_state", int64_t(1)},
                                 {"sensor_id", int64_t(2 - i % 2)},
                                 {"place", std::string("hall")},
                                 {"serial", int64_t(i)}});
                // Sets the value of the row just inserted. last_insert_rowid() names the latest
                // insert on the connection, so no other insert may come between the two
                // statements. The number is bound as text, "0.500000" for i = 1, and the REAL
                // declaration of the column makes SQLite store it as a floating-point number.
                f.run("UPDATE " + quoted(table) + " SET value = ?1 WHERE rowid = last_insert_rowid()",
                      {std::to_string(0.5 * i)});
            }
            // The disposal: no data, the instance by its key hash (sensor_id 1, big-endian).
            f.insert(table, {{"reception_timestamp", std::to_string(time_of(count + 1) / 1000)},
                             {"valid_data", int64_t(0)},
                             {"instance_state", int64_t(2)},
                             {"instance_handle_0", int64_t(1)},
                             {"instance_handle_1", int64_t(0)},
                             {"instance_handle_2", int64_t(0)},
                             {"instance_handle_3", int64_t(0)}});
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_legacy_recording: %s\n", e.what());
        return 1;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // Only now is the type no longer needed: layout 51 serializes every reading with it inside the
    // loop.
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type, &ex);
    std::printf("legacy recording written: %s/rec0_0\n", directory.c_str());
    return 0;
}
