// The writing side of the durable-history tests, a process of the persistence service kind that
// the tests end with SIGKILL or a stop file.
//
//   durable_writer_peer write <domain> <topic> <dsn> <depth|all> <count> <checkpoint_volume> <dispose id|0>
//                             [<checkpoint_period ms> <stop file>]
//       PERSISTENT writer over the ODBC writer history (restore "1": nothing is emptied); writes
//       count Keyed samples (id = (i-1)%3+1, text "v<i>", value i), disposes the given id, prints
//       "WRITTEN", waits for the stop file when one is given, and kills itself with SIGKILL (no
//       commit at exit).
//   durable_writer_peer serve <domain> <topic> <dsn> <depth|all> <restore 0|1> <stop file> <timeout s>
//       the same writer enabled with the given restore; prints "READY" (or "FAILED") and keeps it
//       until the stop file exists or the timeout.
//   durable_writer_peer transient <domain> <topic> <stop file> <timeout s>
//       a TRANSIENT writer with the memory history: writes 3 samples, prints "READY", waits.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "../test_codec.hpp"
#include "vesk/dds/domain.h"
#include "vesk/sqlite/odbc.h"

extern "C" void vesktest_type_bytes(int keyed, const unsigned char **info, unsigned *info_size,
                                    const unsigned char **map, unsigned *map_size);

namespace {

// The virtual GUID the tests expect in the readers' sample infos.
const DDS_GUID_t k_virtual_guid = {{0x56, 0x49, 0x52, 0x54, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};

void add(DDS_DataWriterQos &q, const char *name, const std::string &value)
{
    DDS_PropertyQosPolicyHelper_add_property(&q.property, name, value.c_str(), DDS_BOOLEAN_FALSE);
}

int run(int argc, char **argv)
{
    if (argc < 5) return 2;
    const std::string mode = argv[1];
    const int domain = atoi(argv[2]);
    const char *topic_name = argv[3];
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
    if (p == nullptr) return 3;
    vesktest::Codec codec{true, {}};
    const unsigned char *info, *map;
    unsigned ni, nm;
    vesktest_type_bytes(1, &info, &ni, &map, &nm);
    codec.type_bytes.info.assign(info, info + ni);
    codec.type_bytes.map.assign(map, map + nm);
    VESK_TypeCodec tc = vesktest::make_codec(&codec);
    DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Keyed", &tc);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic_name, "VeskTest::Keyed", nullptr, nullptr, 0);
    if (t == nullptr) return 4;

    DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datawriter_qos(p, &q);
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
    q.protocol.virtual_guid = k_virtual_guid;
    QELSqliteOdbcDriver driver{};
    QELSqliteOdbcDriver_initialize(&driver);
    char driver_text[32];
    QELSqliteOdbcDriver_to_string(&driver, driver_text, sizeof driver_text);
    const std::string base = "dds.data_writer.history.odbc_plugin.builtin.";
    int stop_arg = 0, timeout = 0, count = 0, dispose_id = 0;
    if (mode == "transient") {
        q.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        add(q, "dds.data_writer.history.plugin_name", "dds.data_writer.history.memory_plugin.builtin");
        stop_arg = 4;
        timeout = atoi(argv[5]);
        count = 3;
    } else {
        if (argc < 9) return 2;
        q.durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
        if (std::string(argv[5]) == "all") {
            q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        } else {
            q.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
            q.history.depth = atoi(argv[5]);
        }
        add(q, "dds.data_writer.history.plugin_name", "dds.data_writer.history.odbc_plugin.builtin");
        add(q, (base + "driver_ptr").c_str(), driver_text);
        add(q, (base + "dsn").c_str(), argv[4]);
        add(q, (base + "read_batch").c_str(), "2");
        // Accepted and without effect.
        for (const char *inert : {"in_memory_state", "sample_cache_max_size", "ack_period", "shared"}) {
            add(q, (base + inert).c_str(), "1");
        }
        add(q, "dds.data_writer.history.local_durability", "1");
        if (mode == "write") {
            count = atoi(argv[6]);
            add(q, (base + "checkpoint_volume").c_str(), argv[7]);
            add(q, (base + "restore").c_str(), "1");
            dispose_id = atoi(argv[8]);
            if (argc >= 11) {
                add(q, (base + "checkpoint_period").c_str(), argv[9]);
                stop_arg = 10;
                timeout = 60;
            }
        } else {
            add(q, (base + "restore").c_str(), argv[6]);
            stop_arg = 7;
            timeout = atoi(argv[8]);
        }
    }
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q,
                                                        nullptr, 0);
    DDS_DataWriterQos_finalize(&q);
    if (w == nullptr) {
        printf("FAILED\n");
        fflush(stdout);
        return 5;
    }
    for (int i = 1; i <= count; i++) {
        vesktest::KeyedSample s{};
        s.id = (i - 1) % 3 + 1;
        snprintf(s.text, sizeof s.text, "v%d", i);
        s.value = i;
        if (DDS_DataWriter_write_untypedI(w, &s, nullptr) != DDS_RETCODE_OK) return 6;
    }
    if (dispose_id > 0) {
        vesktest::KeyedSample s{};
        s.id = dispose_id;
        snprintf(s.text, sizeof s.text, "gone");
        if (DDS_DataWriter_dispose_untypedI(w, &s, nullptr) != DDS_RETCODE_OK) return 7;
    }
    printf("%s\n", mode == "write" ? "WRITTEN" : "READY");
    fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (stop_arg > 0 && access(argv[stop_arg], F_OK) != 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (mode == "write") {
        raise(SIGKILL); // a crash: nothing is committed at exit
    }
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(f, p);
    QELSqliteOdbcDriver_finalize(&driver);
    return 0;
}

} // namespace

int main(int argc, char **argv) { return run(argc, argv); }
