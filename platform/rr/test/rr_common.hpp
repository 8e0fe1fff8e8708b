// Shared by the request-reply test and its replier peer: a participant with the test's Plain
// type registered (VeskTest::Plain: string text; long value) for requests and replies.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "test_codec.hpp"
#include "vesk/dds/domain.h"
#include "vesk/rr/request_reply.h"
#include "vesk/xml/qos.h"

// Sets up what a request-reply test needs from DDS: a participant that knows the type
// VeskTest::Plain, and entity parameters that use this type for requests and replies alike.
// plain_codec builds the codec from the type bytes, participant registers it, and params fills in
// a service for that participant. delete_participant comes last, when the entities made from the
// participant are no longer used.
extern "C" void vesktest_type_bytes(int keyed, const unsigned char **info, unsigned *info_size,
                                    const unsigned char **map, unsigned *map_size);

namespace rrtest {

// The function-local static is filled by the lambda on the first call; later calls get the same
// object.
inline vesktest::Codec *plain_codec()
{
    static vesktest::Codec c = [] {
        vesktest::Codec x{};
        x.keyed = false;
        const unsigned char *info, *map;
        unsigned ni, nm;
        vesktest_type_bytes(0, &info, &ni, &map, &nm);
        x.type_bytes.info.assign(info, info + ni);
        x.type_bytes.map.assign(map, map + nm);
        return x;
    }();
    return &c;
}

inline DDS_DomainParticipant *participant(int domain)
{
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(f, &q);
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, &q, nullptr, 0);
    // Finalised before the null check, so the QoS is released on the failing path too.
    DDS_DomainParticipantQos_finalize(&q);
    if (p == nullptr) return nullptr;
    VESK_TypeCodec c = vesktest::make_codec(plain_codec());
    DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Plain", &c);
    return p;
}

inline QEL_Veltrox_EntityParams params(DDS_DomainParticipant *p, const char *service)
{
    QEL_Veltrox_EntityParams e = QEL_Veltrox_EntityParams_INITIALIZER;
    e.participant = p;
    e.service_name = service;
    e.request_type_name = "VeskTest::Plain";
    e.reply_type_name = "VeskTest::Plain";
    return e;
}

inline void delete_participant(DDS_DomainParticipant *p)
{
    // DDS refuses to delete a participant that still holds entities, so these go first.
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), p);
}

} // namespace rrtest
