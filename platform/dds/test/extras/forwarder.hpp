// A two-domain pipeline for the pass-through test and benchmark: a writer in domain A, a reader
// there (the forwarder's input), a writer in domain B (its output) and a sink reader in B. The
// forwarder either passes serialized samples through or decodes and re-encodes them.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "../fixture.hpp"
#include "vesk/dds/passthrough.h"

namespace fwdtest {

// Joins two DDS domains and lets the caller step the traffic by hand: samples written to src
// arrive at in, forward_once moves them to out, and drain_sink collects what reached sink. Nothing
// crosses from A to B between calls to forward_once. The reader in is given the address of
// deserialize, and forward_once sets that flag before it takes, so a Pipeline must stay at its
// address while the reader exists. Call setup first and teardown last; there is no destructor to
// do the cleanup.
struct Pipeline {
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    vesktest::Codec codec{};
    DDS_DomainParticipant *pa = nullptr, *pb = nullptr;
    DDS_DataWriter *src = nullptr, *out = nullptr;
    DDS_DataReader *in = nullptr, *sink = nullptr;
    uint8_t deserialize = 0;

    // Registers the codec under the type name here because setup creates its topics by that name
    // afterwards.
    static DDS_DomainParticipant *make(DDS_DomainParticipantFactory *f, int domain, vesktest::Codec *c)
    {
        DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(f, &q);
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, &q, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&q);
        VESK_TypeCodec tc = vesktest::make_codec(c);
        DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Keyed", &tc);
        return p;
    }

    // Returns false when an entity is missing or the writers stay unmatched for the whole wait.
    // Participants made up to then remain, so teardown is still needed after a failure.
    bool setup(int domain_a, int domain_b, const std::string &topic)
    {
        // Filled in before make, which builds the type codec of both participants from it.
        codec.keyed = true;
        codec.type_bytes = vesktest::idl_type_bytes(true);
        pa = make(factory, domain_a, &codec);
        pb = make(factory, domain_b, &codec);
        if (pa == nullptr || pb == nullptr) return false;
        DDS_Topic *ta = DDS_DomainParticipant_create_topic(pa, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_Topic *tb = DDS_DomainParticipant_create_topic(pb, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datawriter_qos(pa, &wq);
        // Writers and readers are both reliable so that they match, and KEEP_ALL keeps a burst of
        // one instance from being cut down to its newest samples.
        wq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        wq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(pa, &rq);
        rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        src = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(pa), ta, &wq, nullptr, 0);
        out = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(pb), tb, &wq, nullptr, 0);
        sink = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(pb),
                                                DDS_Topic_as_topicdescription(tb), &rq, nullptr, 0);
        // Set only after sink is created, so the flag reaches in alone and switching it leaves the
        // output side as it was.
        rq.type_support.plugin_data = &deserialize;
        in = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(pa),
                                              DDS_Topic_as_topicdescription(ta), &rq, nullptr, 0);
        rq.type_support.plugin_data = nullptr;
        DDS_DataWriterQos_finalize(&wq);
        DDS_DataReaderQos_finalize(&rq);
        if (!src || !out || !in || !sink) return false;
        // Waits for both hops, src to in and out to sink, since a sample written before its reader
        // is matched could be missed.
        return vesktest::wait_until([&] {
            DDS_PublicationMatchedStatus a{}, b{};
            DDS_DataWriter_get_publication_matched_status(src, &a);
            DDS_DataWriter_get_publication_matched_status(out, &b);
            return a.current_count > 0 && b.current_count > 0;
        });
    }

    // Moves what the input has to the output; returns the number forwarded.
    int forward_once(bool passthrough)
    {
        // Must be set before the take: it decides whether the samples come as serialized records
        // or decoded, and the choice of write call below relies on that form.
        deserialize = passthrough ? 0 : 1;
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(in, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK)
            return 0;
        int n = 0;
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            // An entry without data, such as a dispose, is neither forwarded nor counted.
            if (samples[i] == nullptr) continue;
            const DDS_ReturnCode_t rc =
                passthrough ? DDS_DataWriter_write_serialized_sampleI(out, static_cast<VESK_SerializedSample *>(samples[i]), nullptr)
                            : DDS_DataWriter_write_untypedI(out, samples[i], &DDS_HANDLE_NIL);
            if (rc == DDS_RETCODE_OK) n++;
        }
        // The loan goes back only after the loop because the writes read from the loaned samples.
        // It is returned even if some writes failed.
        DDS_DataReader_return_loan_untypedI(in, samples, &infos);
        return n;
    }

    // Returns the number of entries taken, including those without data, while keep is appended to
    // only for entries with a sample. It can therefore grow by less than the result.
    int drain_sink(std::vector<vesktest::KeyedSample> *keep = nullptr)
    {
        std::vector<vesktest::Taken> got;
        vesktest::read_or_take(sink, true, got);
        if (keep != nullptr)
            for (auto &t : got)
                if (t.has_sample) keep->push_back(t.sample);
        return (int)got.size();
    }

    // Entities go before their participant, which cannot be deleted while it still contains any. A
    // null participant from a failed setup is skipped. The pointers are not reset, so call this
    // once per setup.
    void teardown()
    {
        for (auto *p : {pa, pb}) {
            if (p == nullptr) continue;
            DDS_DomainParticipant_delete_contained_entities(p);
            DDS_DomainParticipantFactory_delete_participant(factory, p);
        }
    }
};

} // namespace fwdtest
