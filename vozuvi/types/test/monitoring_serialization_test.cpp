// Monitoring samples on the wire (XCDR2 through the platform's interpreter): round trips of every
// branch, stale members released on deserialisation, key hashes, absent against empty members.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RoutingServiceMonitoringPlugin.h"
#include "ServiceCommonPlugin.h"

namespace {

// The second flag is what separates the two: with it true, initialisation hands out a sample whose
// optional members are allocated, with it false they start as null pointers. Tests pick one or the
// other to decide whether deserialising has to create a member or release one.
const DDS_TypeAllocationParams_t kAllocAll = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE};
const DDS_TypeAllocationParams_t kAllocNoOptional = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};

// Two passes over the same serialiser: with a null buffer it only reports the size needed, then it
// writes into a buffer of that size. The second call may update size, so the vector is cut to what
// was written and no trailing padding can upset the byte comparisons. EXPECT is used because
// gtest's ASSERT macros need a function returning void.
template <typename T, typename Ser>
std::vector<char> serialize(Ser ser, const T *sample)
{
    DDS_UnsignedLong size = 0;
    EXPECT_TRUE(ser(nullptr, &size, sample));
    std::vector<char> buf(size);
    EXPECT_TRUE(ser(buf.data(), &size, sample));
    buf.resize(size);
    return buf;
}

// The overloads bind each top-level type to its own plugin function, so a test can write
// bytes_of(&x) for any of the three samples and compare the vectors directly.
std::vector<char> bytes_of(const QEL_RoutingService_Monitoring_Config *s)
{
    return serialize(QEL_RoutingService_Monitoring_ConfigPlugin_serialize_to_cdr_buffer, s);
}
std::vector<char> bytes_of(const QEL_RoutingService_Monitoring_Event *s)
{
    return serialize(QEL_RoutingService_Monitoring_EventPlugin_serialize_to_cdr_buffer, s);
}
std::vector<char> bytes_of(const QEL_RoutingService_Monitoring_Periodic *s)
{
    return serialize(QEL_RoutingService_Monitoring_PeriodicPlugin_serialize_to_cdr_buffer, s);
}

// The printed text stands in for a deep comparison: pointers, sequences and strings are followed
// by the print function, which a memcmp of two samples could not do. Label and indent are fixed,
// so two texts differ only through the samples. gtest allows one stdout capture at a time, hence
// start and end both happen inside the call.
std::string printed(const QEL_RoutingService_Monitoring_Config *c)
{
    testing::internal::CaptureStdout();
    QEL_RoutingService_Monitoring_ConfigPluginSupport_print_data(c, "c", 0);
    return testing::internal::GetCapturedStdout();
}
std::string printed(const QEL_RoutingService_Monitoring_Event *c)
{
    testing::internal::CaptureStdout();
    QEL_RoutingService_Monitoring_EventPluginSupport_print_data(c, "e", 0);
    return testing::internal::GetCapturedStdout();
}
std::string printed(const QEL_RoutingService_Monitoring_Periodic *c)
{
    testing::internal::CaptureStdout();
    QEL_RoutingService_Monitoring_PeriodicPluginSupport_print_data(c, "p", 0);
    return testing::internal::GetCapturedStdout();
}

// Works on samples initialised with or without optional members. A statistic created here belongs
// to the sample that holds the pointer and goes away with that sample's finalize. The range is
// built around the mean: 10 gives a minimum of 9 and a maximum of 11.
void set_stat(QEL_Service_Monitoring_StatisticVariable **v, float mean)
{
    // An existing statistic is reused and overwritten; allocating regardless would lose the old
    // pointer.
    if (!*v) *v = QEL_Service_Monitoring_StatisticVariablePluginSupport_create_data_w_params(&kAllocAll);
    (*v)->publication_period_metrics.period_ms = 5000;
    (*v)->publication_period_metrics.count = 5;
    (*v)->publication_period_metrics.mean = mean;
    (*v)->publication_period_metrics.minimum = mean - 1;
    (*v)->publication_period_metrics.maximum = mean + 1;
}

// Fills branch d of a configuration sample (optional members present where the branch has them).
void fill_config(QEL_RoutingService_Monitoring_Config *c, int d)
{
    // The sample must have been initialised with kAllocAll, since the branches below write through
    // host, connections, transformation and other optional pointers without checking them. The low
    // byte of d fills the GUID, so branches get different ones: 10000 is 0x2710 and gives 0x10,
    // 10006 gives 0x16.
    memset(c->object_guid.value, d & 0xFF, 16);
    memset(c->owner_guid.value, 0x0F, 16);
    // Setting the discriminator allocates nothing. The members of the chosen branch are already
    // there because initialisation prepared them, whatever the discriminator was then.
    c->value._d = (QEL_Service_Monitoring_ResourceKind)d;
    auto &u = c->value._u;
    // Points at the part the branches have in common, resource_id and configuration, which is
    // filled once after the switch. It is set in the cases for 10000 to 10006 and stays null
    // otherwise, so d must lie in that range.
    QEL_Service_Monitoring_EntityConfig *base = nullptr;
    switch (d) {
    case 10000:
        // The cast relies on the branch type starting with the same members, in the same layout,
        // as EntityConfig. A change to the start of either type breaks the writes after the
        // switch.
        base = (QEL_Service_Monitoring_EntityConfig *)&u.routing_service;
        strcpy(u.routing_service.application_name, "RouterA");
        u.routing_service.application_guid.value[2] = 0x42;
        strcpy(u.routing_service.host->name, "host1");
        // 2 to the power 40 is 1099511627776, and the process id below is also beyond 32 bits, so
        // a member cut to 32 bits on the way would show up in the round trip.
        u.routing_service.host->total_memory_kb = 1LL << 40;
        strcpy(u.routing_service.host->target, "x64Linux");
        u.routing_service.process->id = 1234567890123ULL;
        break;
    case 10001: {
        base = (QEL_Service_Monitoring_EntityConfig *)&u.routing_domain_route;
        auto *seq = u.routing_domain_route.connections;
        // Two elements are made but only index 1 is filled. Element 0 keeps its initial values, so
        // the sequence carries a default element next to a populated one.
        EXPECT_TRUE(QEL_RoutingService_Monitoring_ConnectionConfigInfoSeq_ensure_length(seq, 2, 2));
        auto *e = QEL_RoutingService_Monitoring_ConnectionConfigInfoSeq_get_reference(seq, 1);
        strcpy(e->name, "p2");
        e->class_ = QEL_RoutingService_Monitoring_DDS;
        strcpy(e->plugin_name, "dds");
        // The string is owned by the sample: replace releases the previous value and stores a
        // copy, so a literal can be passed and finalize can free the result.
        EXPECT_TRUE(DDS_String_replace(&e->configuration, "<participant name=\"p2\"/>"));
        break;
    }
    case 10002: base = (QEL_Service_Monitoring_EntityConfig *)&u.routing_session; break;
    case 10003:
        base = (QEL_Service_Monitoring_EntityConfig *)&u.routing_auto_route;
        EXPECT_TRUE(DDS_String_replace(&u.routing_auto_route.input->configuration, "<input/>"));
        // Makes output absent while input stays present, so one branch carries both cases. The
        // order matters: finalize releases what the member owns, free releases the member itself,
        // and the null pointer marks it absent. Without the last step, serialising or finalising
        // the sample would touch freed memory.
        QEL_RoutingService_Monitoring_AutoRouteStreamPortInfo_finalize(u.routing_auto_route.output);
        QELGen_free(u.routing_auto_route.output);
        u.routing_auto_route.output = nullptr;
        break;
    case 10004:
        base = (QEL_Service_Monitoring_EntityConfig *)&u.routing_route;
        u.routing_route.auto_route_guid->value[15] = 7;
        break;
    case 10005:
    case 10006: {
        // Input and output configurations are laid out like StreamPortConfig, so one body fills
        // both, and StreamPortConfig in turn begins with the EntityConfig members that base needs.
        auto *sp = d == 10005 ? (QEL_RoutingService_Monitoring_StreamPortConfig *)&u.routing_input
                              : (QEL_RoutingService_Monitoring_StreamPortConfig *)&u.routing_output;
        base = (QEL_Service_Monitoring_EntityConfig *)sp;
        strcpy(sp->stream_name, "Square");
        strcpy(sp->registered_type_name, "ShapeType");
        strcpy(sp->connection_name, "c1");
        strcpy(sp->transformation->plugin_name, "assign");
        EXPECT_TRUE(DDS_String_replace(&sp->transformation->configuration, "<transformation/>"));
        break;
    }
    }
    // The discriminator ends up in the text, for example /routing_services/rs/kind_10003, which
    // gives the round trip test something specific to each branch to search for.
    snprintf(base->resource_id, 2049, "/routing_services/rs/kind_%d", d);
    EXPECT_TRUE(DDS_String_replace(&base->configuration, "<x a=\"1\"/>"));
}

TEST(MonitoringWireTest, ConfigRoundTripsOfEveryBranch)
{
    for (int d = 10000; d <= 10006; d++) {
        // Adds the current discriminator to failure messages, since the assertions are the same
        // for all seven branches.
        SCOPED_TRACE(d);
        QEL_RoutingService_Monitoring_Config src, dst;
        ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_initialize_w_params(&src, &kAllocAll));
        // The target starts without optional members, so those present in the source have to be
        // allocated during deserialisation.
        ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_initialize_w_params(&dst, &kAllocNoOptional));
        fill_config(&src, d);
        std::vector<char> buf = bytes_of(&src);
        ASSERT_TRUE(QEL_RoutingService_Monitoring_ConfigPlugin_deserialize_from_cdr_buffer(&dst, buf.data(),
                                                                                           (DDS_UnsignedLong)buf.size()));
        EXPECT_EQ(printed(&dst), printed(&src));
        // Guards the comparison above against passing on two equally empty texts: the branch's own
        // resource id must have arrived.
        EXPECT_NE(printed(&dst).find("kind_" + std::to_string(d)), std::string::npos);
        // What travels is the selected branch only: serialised again, the same bytes.
        EXPECT_EQ(bytes_of(&dst), buf);
        QEL_RoutingService_Monitoring_Config_finalize(&src);
        QEL_RoutingService_Monitoring_Config_finalize(&dst);
    }
}

// Three cases of the same rule: after deserialising, an optional member that was not in the
// incoming data must be null, even if the target sample had it before. Otherwise a reader reusing
// its samples would see values from an earlier one.
TEST(MonitoringWireTest, DeserialisingIntoAUsedSampleReleasesStaleMembers)
{
    // A used service sample with host and process; the incoming one has neither.
    QEL_RoutingService_Monitoring_Config used, incoming;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_initialize_w_params(&used, &kAllocAll));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_initialize_w_params(&incoming, &kAllocNoOptional));
    fill_config(&used, 10000);
    // Apart from the discriminator and the name, the incoming sample stays as initialised: host
    // and process are null and the GUIDs are zero.
    incoming.value._d = QEL_Service_Monitoring_ROUTING_SERVICE;
    strcpy(incoming.value._u.routing_service.application_name, "RouterB");
    std::vector<char> buf = bytes_of(&incoming);
    ASSERT_TRUE(QEL_RoutingService_Monitoring_ConfigPlugin_deserialize_from_cdr_buffer(&used, buf.data(),
                                                                                       (DDS_UnsignedLong)buf.size()));
    EXPECT_EQ(used.value._u.routing_service.host, nullptr);
    EXPECT_EQ(used.value._u.routing_service.process, nullptr);
    EXPECT_STREQ(used.value._u.routing_service.application_name, "RouterB");
    // fill_config had set these bytes to 0x10, so the zero shows that the key was overwritten as
    // well.
    EXPECT_EQ(used.object_guid.value[0], 0);

    // A periodic sample whose last branch was a session with a thread pool, then a route sample.
    QEL_RoutingService_Monitoring_Periodic p, route;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize_w_params(&p, &kAllocAll));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize_w_params(&route, &kAllocNoOptional));
    p.value._d = QEL_Service_Monitoring_ROUTING_SESSION;
    // Three thread entries give the branch about to be left a nested allocation of its own: a pool
    // that holds a sequence that holds elements.
    auto *threads = p.value._u.routing_session.thread_pool->threads;
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPeriodicSeq_ensure_length(threads, 3, 3));
    route.value._d = QEL_Service_Monitoring_ROUTING_ROUTE;
    set_stat(&route.value._u.routing_route.latency_millisec, 2.5f);
    buf = bytes_of(&route);
    ASSERT_TRUE(QEL_RoutingService_Monitoring_PeriodicPlugin_deserialize_from_cdr_buffer(&p, buf.data(),
                                                                                         (DDS_UnsignedLong)buf.size()));
    EXPECT_EQ(p.value._d, QEL_Service_Monitoring_ROUTING_ROUTE);
    // The thread pool belongs to a branch that the new discriminator does not select, yet it has
    // to be gone. The next check covers the selected branch, where kAllocAll had allocated a
    // statistic that the route sample lacks.
    EXPECT_EQ(p.value._u.routing_session.thread_pool, nullptr);
    EXPECT_EQ(p.value._u.routing_route.in_samples_per_sec, nullptr);
    ASSERT_NE(p.value._u.routing_route.latency_millisec, nullptr);
    // 2.5 has an exact binary representation and the value is only copied, so comparing floats for
    // equality is sound here.
    EXPECT_EQ(p.value._u.routing_route.latency_millisec->publication_period_metrics.mean, 2.5f);

    // A process periodic without total_memory_kb, into one that had it.
    QEL_Service_Monitoring_ProcessPeriodic pp, in;
    ASSERT_TRUE(QEL_Service_Monitoring_ProcessPeriodic_initialize_w_params(&pp, &kAllocAll));
    ASSERT_TRUE(QEL_Service_Monitoring_ProcessPeriodic_initialize_w_params(&in, &kAllocNoOptional));
    // 2147483647 is the largest signed 32-bit value, the upper edge for this counter.
    in.uptime_sec = 2147483647;
    set_stat(&in.cpu_usage_percentage, 40.0f);
    buf = serialize(QEL_Service_Monitoring_ProcessPeriodicPlugin_serialize_to_cdr_buffer, &in);
    ASSERT_TRUE(QEL_Service_Monitoring_ProcessPeriodicPlugin_deserialize_from_cdr_buffer(&pp, buf.data(),
                                                                                         (DDS_UnsignedLong)buf.size()));
    EXPECT_EQ(pp.total_memory_kb, nullptr);
    EXPECT_EQ(pp.physical_memory_kb, nullptr);
    // The one statistic that was sent must survive while its absent neighbours are released, so
    // clearing all optional members would not be enough to pass.
    ASSERT_NE(pp.cpu_usage_percentage, nullptr);
    EXPECT_EQ(pp.uptime_sec, 2147483647);

    QEL_Service_Monitoring_ProcessPeriodic_finalize(&pp);
    QEL_Service_Monitoring_ProcessPeriodic_finalize(&in);
    QEL_RoutingService_Monitoring_Periodic_finalize(&p);
    QEL_RoutingService_Monitoring_Periodic_finalize(&route);
    QEL_RoutingService_Monitoring_Config_finalize(&used);
    QEL_RoutingService_Monitoring_Config_finalize(&incoming);
}

TEST(MonitoringWireTest, PresentEmptySequenceIsNotAnAbsentOne)
{
    QEL_RoutingService_Monitoring_Event empty, absent, back;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize_w_params(&empty, &kAllocAll));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize_w_params(&absent, &kAllocNoOptional));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize_w_params(&back, &kAllocNoOptional));
    // Both samples select the same branch, which leaves the presence of connections as the
    // difference under test: one has a sequence of length 0, the other a null pointer.
    empty.value._d = absent.value._d = QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE;
    ASSERT_NE(empty.value._u.routing_domain_route.connections, nullptr);
    ASSERT_EQ(absent.value._u.routing_domain_route.connections, nullptr);

    std::vector<char> e = bytes_of(&empty), a = bytes_of(&absent);
    EXPECT_NE(e, a);
    ASSERT_TRUE(QEL_RoutingService_Monitoring_EventPlugin_deserialize_from_cdr_buffer(&back, e.data(),
                                                                                      (DDS_UnsignedLong)e.size()));
    // back was initialised without optional members, so a non-null pointer here can only come from
    // the data. Length 0 then shows that an empty sequence arrives as empty and does not collapse
    // to absent.
    ASSERT_NE(back.value._u.routing_domain_route.connections, nullptr);
    EXPECT_EQ(back.value._u.routing_domain_route.connections->_length, 0u);

    // Release by label 10001 turns the first into the second.
    QEL_RoutingService_Monitoring_EventPlugin_finalize_optional_members(nullptr, &empty, DDS_BOOLEAN_TRUE);
    // Equal bytes mean that a member released later is encoded exactly like one that was never
    // allocated.
    EXPECT_EQ(bytes_of(&empty), a);

    QEL_RoutingService_Monitoring_Event_finalize(&empty);
    QEL_RoutingService_Monitoring_Event_finalize(&absent);
    QEL_RoutingService_Monitoring_Event_finalize(&back);
}

TEST(MonitoringWireTest, EventBranchesRoundTrip)
{
    QEL_RoutingService_Monitoring_Event src, dst;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize_w_params(&src, &kAllocAll));
    // The target has its optional members allocated and is used for both round trips, so the
    // second one also moves it from the domain route branch to the output branch.
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize_w_params(&dst, &kAllocAll));
    src.value._d = QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE;
    src.value._u.routing_domain_route.state = QEL_Service_STARTED;
    auto *seq = src.value._u.routing_domain_route.connections;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_ensure_length(seq, 2, 2));
    auto *c0 = QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_get_reference(seq, 0);
    auto *c1 = QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_get_reference(seq, 1);
    strcpy(c0->name, "p1");
    // Elements added by ensure_length come with their optional members here, as the sequence
    // belongs to a kAllocAll sample. The next line writes through the key, so it is checked first.
    ASSERT_NE(c0->participant_key, nullptr);
    c0->participant_key->value[3] = 0xC1;
    strcpy(c1->name, "p2");
    // Drops the key of the second connection only. Presence is thus tested per element: p1 travels
    // with a key, p2 without.
    QEL_RoutingService_Monitoring_ConnectionEventInfo_finalize_optional_members(c1, DDS_BOOLEAN_TRUE);
    std::vector<char> buf = bytes_of(&src);
    ASSERT_TRUE(QEL_RoutingService_Monitoring_EventPlugin_deserialize_from_cdr_buffer(&dst, buf.data(),
                                                                                      (DDS_UnsignedLong)buf.size()));
    EXPECT_EQ(printed(&dst), printed(&src));
    auto *d1 = QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_get_reference(dst.value._u.routing_domain_route.connections, 1);
    EXPECT_EQ(d1->participant_key, nullptr);

    // An output's event with its endpoint key.
    src.value._d = QEL_Service_Monitoring_ROUTING_OUTPUT;
    src.value._u.routing_output.state = QEL_Service_ENABLED;
    // endpoint_key has been allocated since src was initialised, although another branch was
    // selected until now.
    src.value._u.routing_output.endpoint_key->value[0] = 99;
    buf = bytes_of(&src);
    ASSERT_TRUE(QEL_RoutingService_Monitoring_EventPlugin_deserialize_from_cdr_buffer(&dst, buf.data(),
                                                                                      (DDS_UnsignedLong)buf.size()));
    EXPECT_EQ(dst.value._u.routing_output.state, QEL_Service_ENABLED);
    ASSERT_NE(dst.value._u.routing_output.endpoint_key, nullptr);
    EXPECT_EQ(dst.value._u.routing_output.endpoint_key->value[0], 99u);
    QEL_RoutingService_Monitoring_Event_finalize(&src);
    QEL_RoutingService_Monitoring_Event_finalize(&dst);
}

// The two branches carry the same statistics, so with equal values the discriminator alone tells a
// reader which type it has received.
TEST(MonitoringWireTest, DomainRouteAndRoutePeriodicDifferByDiscriminatorOnly)
{
    QEL_RoutingService_Monitoring_Periodic dr, r;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize_w_params(&dr, &kAllocNoOptional));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize_w_params(&r, &kAllocNoOptional));
    dr.value._d = QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE;
    r.value._d = QEL_Service_Monitoring_ROUTING_ROUTE;
    set_stat(&dr.value._u.routing_domain_route.in_samples_per_sec, 10.0f);
    set_stat(&dr.value._u.routing_domain_route.latency_millisec, 0.5f);
    set_stat(&r.value._u.routing_route.in_samples_per_sec, 10.0f);
    set_stat(&r.value._u.routing_route.latency_millisec, 0.5f);
    std::vector<char> a = bytes_of(&dr), b = bytes_of(&r);
    // Must hold before the loop, which indexes both buffers up to the size of the first.
    ASSERT_EQ(a.size(), b.size());
    std::vector<size_t> differing;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) differing.push_back(i);
    // 10001 and 10004 differ in one byte of the discriminator.
    ASSERT_EQ(differing.size(), 1u);
    // 10001 is 0x2711 and 10004 is 0x2714, so they differ in the low byte, 0x11 against 0x14. On a
    // little-endian host that byte comes first in memory, so le[0] is 0x11, the value expected at
    // the one differing position of the domain route buffer.
    DDS_Long disc_dr = 10001;
    char le[4];
    memcpy(le, &disc_dr, 4);
    EXPECT_EQ(a[differing[0]], le[0]);

    // route_count of an auto route always travels; the statistics only when present.
    QEL_RoutingService_Monitoring_Periodic ar, back;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize_w_params(&ar, &kAllocNoOptional));
    // Starts with all statistics allocated, so the null checks below show that they were released
    // and not merely never created.
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize_w_params(&back, &kAllocAll));
    ar.value._d = QEL_Service_Monitoring_ROUTING_AUTO_ROUTE;
    ar.value._u.routing_auto_route.route_count = 17;
    // Taken before the statistic is added. This shorter buffer is the size reference for the next
    // check and also the one deserialised afterwards.
    std::vector<char> only_count = bytes_of(&ar);
    set_stat(&ar.value._u.routing_auto_route.out_bytes_per_sec, 1.0f);
    EXPECT_GT(bytes_of(&ar).size(), only_count.size());
    ASSERT_TRUE(QEL_RoutingService_Monitoring_PeriodicPlugin_deserialize_from_cdr_buffer(
        &back, only_count.data(), (DDS_UnsignedLong)only_count.size()));
    EXPECT_EQ(back.value._u.routing_auto_route.route_count, 17);
    EXPECT_EQ(back.value._u.routing_auto_route.out_bytes_per_sec, nullptr);
    EXPECT_EQ(back.value._u.routing_auto_route.in_samples_per_sec, nullptr);

    QEL_RoutingService_Monitoring_Periodic_finalize(&dr);
    QEL_RoutingService_Monitoring_Periodic_finalize(&r);
    QEL_RoutingService_Monitoring_Periodic_finalize(&ar);
    QEL_RoutingService_Monitoring_Periodic_finalize(&back);
}

// Optional members at two levels: host is present, but one statistic inside it is absent. The
// target starts with no host at all, so deserialising has to build it and still leave that inner
// member null.
TEST(MonitoringWireTest, PeriodicServiceRoundTrip)
{
    QEL_RoutingService_Monitoring_Periodic src, dst;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize_w_params(&src, &kAllocAll));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize_w_params(&dst, &kAllocNoOptional));
    src.value._d = QEL_Service_Monitoring_ROUTING_SERVICE;
    auto *host = src.value._u.routing_service.host;
    set_stat(&host->cpu_usage_percentage, 33.0f);
    host->uptime_sec = 3600;
    // Contents first, then the memory, then the null pointer that makes the member absent for the
    // serialiser and keeps finalize from releasing it twice.
    QEL_Service_Monitoring_StatisticVariable_finalize(host->free_swap_memory_kb);
    QELGen_free(host->free_swap_memory_kb);
    host->free_swap_memory_kb = nullptr;
    src.value._u.routing_service.process->uptime_sec = 60;
    std::vector<char> buf = bytes_of(&src);
    ASSERT_TRUE(QEL_RoutingService_Monitoring_PeriodicPlugin_deserialize_from_cdr_buffer(&dst, buf.data(),
                                                                                         (DDS_UnsignedLong)buf.size()));
    EXPECT_EQ(printed(&dst), printed(&src));
    ASSERT_NE(dst.value._u.routing_service.host, nullptr);
    EXPECT_EQ(dst.value._u.routing_service.host->free_swap_memory_kb, nullptr);
    EXPECT_EQ(dst.value._u.routing_service.host->cpu_usage_percentage->publication_period_metrics.mean, 33.0f);
    QEL_RoutingService_Monitoring_Periodic_finalize(&src);
    QEL_RoutingService_Monitoring_Periodic_finalize(&dst);
}

// Computes the key hash from a serialised sample, not from the structure, so the key has to be
// found in the encoded bytes. The hash is returned by value and does not depend on the sample
// finalised before the return.
DDS_KeyHash_t config_keyhash(DDS_Octet guid_byte, DDS_Octet owner_byte, int d)
{
    QEL_RoutingService_Monitoring_Config c;
    EXPECT_TRUE(QEL_RoutingService_Monitoring_Config_initialize_w_params(&c, &kAllocAll));
    fill_config(&c, d);
    // Has to follow fill_config, which writes both GUIDs itself and would overwrite the bytes
    // chosen by the caller.
    memset(c.object_guid.value, guid_byte, 16);
    memset(c.owner_guid.value, owner_byte, 16);
    std::vector<char> buf = bytes_of(&c);
    QELCdrStream stream;
    QELCdrStream_init(&stream, buf.data(), (DDS_UnsignedLong)buf.size());
    DDS_KeyHash_t kh{};
    EXPECT_TRUE(QEL_RoutingService_Monitoring_ConfigPlugin_serialized_sample_to_keyhash(nullptr, &stream, &kh,
                                                                                         DDS_BOOLEAN_TRUE, nullptr));
    QEL_RoutingService_Monitoring_Config_finalize(&c);
    return kh;
}

// The first two samples share the object GUID but differ in owner, branch and content, and must
// give the same hash. The third differs from the first in the object GUID alone and must give
// another, so updates about one object stay in one instance whichever owner they name.
TEST(MonitoringWireTest, InstanceIsTheObjectGuid)
{
    DDS_KeyHash_t a = config_keyhash(0x31, 0x01, 10002);
    DDS_KeyHash_t b = config_keyhash(0x31, 0x02, 10005);
    DDS_KeyHash_t c = config_keyhash(0x32, 0x01, 10002);
    EXPECT_EQ(memcmp(a.value, b.value, 16), 0);
    EXPECT_NE(memcmp(a.value, c.value, 16), 0);

    EXPECT_EQ(QEL_RoutingService_Monitoring_ConfigPlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_USER_KEY);
    EXPECT_EQ(QEL_RoutingService_Monitoring_EventPlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_USER_KEY);
    EXPECT_EQ(QEL_RoutingService_Monitoring_PeriodicPlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_USER_KEY);
    // The three top-level types are keyed; the host type, which travels inside a periodic sample,
    // has no key of its own.
    EXPECT_EQ(QEL_Service_Monitoring_HostPeriodicPlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_NO_KEY);
    EXPECT_EQ(QEL_RoutingService_Monitoring_ConfigPlugin_get_serialized_sample_max_size(
                  nullptr, DDS_BOOLEAN_TRUE, QEL_CDR_ENCAPSULATION_ID_CDR2_LE, 0),
              0x7FFFFBFFu);
    // 16 bytes is the size of one GUID. If owner_guid were part of the key as well, the two would
    // take 32.
    EXPECT_EQ(QEL_RoutingService_Monitoring_ConfigPlugin_get_serialized_key_max_size_for_keyhash(
                  nullptr, QEL_CDR_ENCAPSULATION_ID_CDR2_BE, 0),
              16u);
}

} // namespace
