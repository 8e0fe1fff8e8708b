// Type codes of the builtin-topic records and the records as dynamic data.
//
// The types are the standard DDS ones (module DDS, final structures without annotations, as an
// IDL compiler reads the standard IDL), so that a writer of discovery data routed into another
// domain is matched by any application that compiled that IDL. Only the standard members are
// described; the vendor members of the platform's records (properties, locators, the type, ...)
// stay local. The key is the whole 16-byte GUID, as four 32-bit words in network order, so the
// key hash of an instance is the GUID itself.
#include <mutex>

#include "internal.hpp"
#include "vesk/types/dynamicdata.h"

namespace {

// Builds the type codes once; they live as long as the process.
struct BuiltinTypes {
    // The three pointers are set together or null together, because build() hands back an empty
    // BuiltinTypes as soon as anything failed. A null here is what the typecode getters return and
    // what prepare() turns into DDS_RETCODE_BAD_PARAMETER.
    DDS_TypeCode *participant = nullptr;
    DDS_TypeCode *publication = nullptr;
    DDS_TypeCode *subscription = nullptr;
};

// Lets build() chain factory calls without testing each one: any failure turns ok false, nothing
// sets it back, and build() looks at it once at the end.
struct Builder {
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    // Written by the library calls that receive its address; check() and member() read it straight
    // after the call they guard.
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    bool ok = true;

    // The argument is evaluated before ok is looked at, so the type code is created even after an
    // earlier failure. The pointer is returned in any case, so that build() can release it at the
    // end.
    DDS_TypeCode *check(DDS_TypeCode *tc)
    {
        ok = ok && tc != nullptr && ex == DDS_NO_EXCEPTION_CODE;
        return tc;
    }
    DDS_TypeCode *structure(const char *name) { return check(DDS_TypeCodeFactory_create_struct_tc(f, name, DDS_FINAL_EXTENSIBILITY, &ex)); }
    // Members take the order of the calls. Only the record keys pass true for key; all other
    // members are required but do not identify an instance.
    void member(DDS_TypeCode *owner, const char *name, const DDS_TypeCode *type, bool key = false)
    {
        // The chain stops before the library call after an earlier failure or when either type
        // code is null, so the result of a failed create can be passed in without a check at the
        // call site. A negative result counts as failure, just as an exception code does.
        ok = ok && owner != nullptr && type != nullptr &&
             DDS_TypeCode_add_member(owner, name, DDS_TYPECODE_MEMBER_ID_INVALID, type,
                                     key ? DDS_TYPECODE_KEY_MEMBER : DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex) >= 0 &&
             ex == DDS_NO_EXCEPTION_CODE;
    }
    // Ordinals follow the position in the list, starting at 0: for the history kinds, KEEP_LAST
    // gets 0 and KEEP_ALL gets 1. Filler::setEnum writes the numeric kind of a record, so the list
    // order has to agree with the values of the C enumeration.
    DDS_TypeCode *enumeration(const char *name, std::initializer_list<const char *> names)
    {
        DDS_TypeCode *tc = check(DDS_TypeCodeFactory_create_enum_tc(f, name, DDS_FINAL_EXTENSIBILITY, &ex));
        DDS_Long ordinal = 0;
        for (const char *n : names) {
            // After a failure the remaining names are skipped, as ok and tc are tested before the
            // enumerator is added.
            ok = ok && tc != nullptr && DDS_TypeCode_add_enumerator(tc, n, ordinal++, &ex) >= 0 && ex == DDS_NO_EXCEPTION_CODE;
        }
        return tc;
    }
    // A structure of one member.
    DDS_TypeCode *wrapper(const char *name, const char *memberName, const DDS_TypeCode *type)
    {
        // A null from a failed create needs no test here, since member() refuses a null owner and
        // the caller gets the null back.
        DDS_TypeCode *tc = structure(name);
        member(tc, memberName, type);
        return tc;
    }
};

// Works from the bottom up: a type has to exist before it can be added to the structure that holds
// it, so the shared pieces come first and the three records last.
BuiltinTypes build()
{
    Builder b;
    const DDS_UnsignedLong four = 4;
    // One dimension of four elements. The element type is signed, which is why Filler::key
    // converts each word to DDS_Long before it sets the array.
    DDS_TypeCode *keyValue = b.check(DDS_TypeCodeFactory_create_array_tc(b.f, 1, &four, &DDS_g_tc_long, &b.ex));
    DDS_TypeCode *key = b.wrapper("DDS::BuiltinTopicKey_t", "value", keyValue);
    DDS_TypeCode *duration = b.structure("DDS::Duration_t");
    b.member(duration, "sec", &DDS_g_tc_long);
    b.member(duration, "nanosec", &DDS_g_tc_ulong);
    DDS_TypeCode *octets = b.check(DDS_TypeCodeFactory_create_sequence_tc(b.f, 0, &DDS_g_tc_octet, &b.ex));
    DDS_TypeCode *strings = b.check(DDS_TypeCodeFactory_create_sequence_tc(b.f, 0, &DDS_g_tc_string, &b.ex));

    // These three policies have the same shape, a single octet sequence called "value", which is
    // what allows Filler::octets to fill any of them by member name alone.
    DDS_TypeCode *userData = b.wrapper("DDS::UserDataQosPolicy", "value", octets);
    DDS_TypeCode *topicData = b.wrapper("DDS::TopicDataQosPolicy", "value", octets);
    DDS_TypeCode *groupData = b.wrapper("DDS::GroupDataQosPolicy", "value", octets);
    // Gives VOLATILE 0, TRANSIENT_LOCAL 1, TRANSIENT 2 and PERSISTENT 3. Adding an enumerator here
    // also means raising the count of 4 in Filler::durability, or the new value would be written
    // as 0.
    DDS_TypeCode *durabilityKind =
        b.enumeration("DDS::DurabilityQosPolicyKind", {"VOLATILE_DURABILITY_QOS", "TRANSIENT_LOCAL_DURABILITY_QOS",
                                                        "TRANSIENT_DURABILITY_QOS", "PERSISTENT_DURABILITY_QOS"});
    DDS_TypeCode *durability = b.wrapper("DDS::DurabilityQosPolicy", "kind", durabilityKind);
    DDS_TypeCode *historyKind = b.enumeration("DDS::HistoryQosPolicyKind", {"KEEP_LAST_HISTORY_QOS", "KEEP_ALL_HISTORY_QOS"});
    // Used by the publication record only; the subscription record has no such member.
    DDS_TypeCode *durabilityService = b.structure("DDS::DurabilityServiceQosPolicy");
    b.member(durabilityService, "service_cleanup_delay", duration);
    b.member(durabilityService, "history_kind", historyKind);
    b.member(durabilityService, "history_depth", &DDS_g_tc_long);
    b.member(durabilityService, "max_samples", &DDS_g_tc_long);
    b.member(durabilityService, "max_instances", &DDS_g_tc_long);
    b.member(durabilityService, "max_samples_per_instance", &DDS_g_tc_long);
    DDS_TypeCode *deadline = b.wrapper("DDS::DeadlineQosPolicy", "period", duration);
    DDS_TypeCode *latencyBudget = b.wrapper("DDS::LatencyBudgetQosPolicy", "duration", duration);
    DDS_TypeCode *livelinessKind =
        b.enumeration("DDS::LivelinessQosPolicyKind",
                      {"AUTOMATIC_LIVELINESS_QOS", "MANUAL_BY_PARTICIPANT_LIVELINESS_QOS", "MANUAL_BY_TOPIC_LIVELINESS_QOS"});
    DDS_TypeCode *liveliness = b.structure("DDS::LivelinessQosPolicy");
    b.member(liveliness, "kind", livelinessKind);
    b.member(liveliness, "lease_duration", duration);
    DDS_TypeCode *reliabilityKind =
        b.enumeration("DDS::ReliabilityQosPolicyKind", {"BEST_EFFORT_RELIABILITY_QOS", "RELIABLE_RELIABILITY_QOS"});
    DDS_TypeCode *reliability = b.structure("DDS::ReliabilityQosPolicy");
    b.member(reliability, "kind", reliabilityKind);
    b.member(reliability, "max_blocking_time", duration);
    DDS_TypeCode *lifespan = b.wrapper("DDS::LifespanQosPolicy", "duration", duration);
    DDS_TypeCode *ownershipKind =
        b.enumeration("DDS::OwnershipQosPolicyKind", {"SHARED_OWNERSHIP_QOS", "EXCLUSIVE_OWNERSHIP_QOS"});
    DDS_TypeCode *ownership = b.wrapper("DDS::OwnershipQosPolicy", "kind", ownershipKind);
    DDS_TypeCode *ownershipStrength = b.wrapper("DDS::OwnershipStrengthQosPolicy", "value", &DDS_g_tc_long);
    DDS_TypeCode *destinationOrderKind =
        b.enumeration("DDS::DestinationOrderQosPolicyKind",
                      {"BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS", "BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS"});
    DDS_TypeCode *destinationOrder = b.wrapper("DDS::DestinationOrderQosPolicy", "kind", destinationOrderKind);
    DDS_TypeCode *accessScope =
        b.enumeration("DDS::PresentationQosPolicyAccessScopeKind",
                      {"INSTANCE_PRESENTATION_QOS", "TOPIC_PRESENTATION_QOS", "GROUP_PRESENTATION_QOS"});
    DDS_TypeCode *presentation = b.structure("DDS::PresentationQosPolicy");
    b.member(presentation, "access_scope", accessScope);
    b.member(presentation, "coherent_access", &DDS_g_tc_boolean);
    b.member(presentation, "ordered_access", &DDS_g_tc_boolean);
    DDS_TypeCode *partition = b.wrapper("DDS::PartitionQosPolicy", "name", strings);
    DDS_TypeCode *timeBasedFilter = b.wrapper("DDS::TimeBasedFilterQosPolicy", "minimum_separation", duration);

    BuiltinTypes t;
    // On failure b.ok is already false, so a null or half-filled structure is dropped at the end
    // of build() and never reaches a caller.
    t.participant = b.structure("DDS::ParticipantBuiltinTopicData");
    b.member(t.participant, "key", key, true);
    b.member(t.participant, "user_data", userData);

    // A final structure is encoded in declaration order without member headers, so the order of
    // these calls is part of the wire format. Moving, adding or dropping a member breaks the match
    // with applications that compiled the standard IDL.
    t.publication = b.structure("DDS::PublicationBuiltinTopicData");
    b.member(t.publication, "key", key, true);
    // Same type as the key but an ordinary member: endpoints of one participant share this value
    // and remain separate instances.
    b.member(t.publication, "participant_key", key);
    b.member(t.publication, "topic_name", &DDS_g_tc_string);
    b.member(t.publication, "type_name", &DDS_g_tc_string);
    b.member(t.publication, "durability", durability);
    b.member(t.publication, "durability_service", durabilityService);
    b.member(t.publication, "deadline", deadline);
    b.member(t.publication, "latency_budget", latencyBudget);
    b.member(t.publication, "liveliness", liveliness);
    b.member(t.publication, "reliability", reliability);
    b.member(t.publication, "lifespan", lifespan);
    b.member(t.publication, "user_data", userData);
    b.member(t.publication, "ownership", ownership);
    b.member(t.publication, "ownership_strength", ownershipStrength);
    b.member(t.publication, "destination_order", destinationOrder);
    b.member(t.publication, "presentation", presentation);
    b.member(t.publication, "partition", partition);
    b.member(t.publication, "topic_data", topicData);
    b.member(t.publication, "group_data", groupData);

    // Not a copy of the publication list: durability_service, lifespan and ownership_strength are
    // absent, time_based_filter is added, and user_data comes after destination_order instead of
    // before ownership.
    t.subscription = b.structure("DDS::SubscriptionBuiltinTopicData");
    b.member(t.subscription, "key", key, true);
    b.member(t.subscription, "participant_key", key);
    b.member(t.subscription, "topic_name", &DDS_g_tc_string);
    b.member(t.subscription, "type_name", &DDS_g_tc_string);
    b.member(t.subscription, "durability", durability);
    b.member(t.subscription, "deadline", deadline);
    b.member(t.subscription, "latency_budget", latencyBudget);
    b.member(t.subscription, "liveliness", liveliness);
    b.member(t.subscription, "reliability", reliability);
    b.member(t.subscription, "ownership", ownership);
    b.member(t.subscription, "destination_order", destinationOrder);
    b.member(t.subscription, "user_data", userData);
    b.member(t.subscription, "time_based_filter", timeBasedFilter);
    b.member(t.subscription, "presentation", presentation);
    b.member(t.subscription, "partition", partition);
    b.member(t.subscription, "topic_data", topicData);
    b.member(t.subscription, "group_data", groupData);

    // The top-level types hold references to their members; the builder's own go.
    for (DDS_TypeCode *tc : {keyValue, key, duration, octets, strings, userData, topicData, groupData, durabilityKind, durability,
                             historyKind, durabilityService, deadline, latencyBudget, livelinessKind, liveliness,
                             reliabilityKind, reliability, lifespan, ownershipKind, ownership, ownershipStrength,
                             destinationOrderKind, destinationOrder, accessScope, presentation, partition, timeBasedFilter}) {
        // An entry is null when its create call failed. The list has to name each intermediate
        // type made above, as one left out would stay allocated.
        if (tc != nullptr) {
            // No exception code is collected, so the outcome of a release does not change b.ok.
            DDS_TypeCodeFactory_delete_tc(b.f, tc, nullptr);
        }
    }
    // Tested after the intermediate types are released, so that success and failure share that
    // cleanup. The record types are then deleted too, and callers see null rather than a type with
    // members missing.
    if (!b.ok) {
        VESKC_FAIL("builtin-topic type codes: building them failed");
        for (DDS_TypeCode *tc : {t.participant, t.publication, t.subscription}) {
            if (tc != nullptr) {
                DDS_TypeCodeFactory_delete_tc(b.f, tc, nullptr);
            }
        }
        return BuiltinTypes{};
    }
    return t;
}

// The first caller builds all three types while concurrent callers wait in call_once; after that
// the pointers no longer change and can be read without a lock. A failed build returns normally
// and so counts as done: the nulls stay for the life of the process and no later call tries again.
const BuiltinTypes &types()
{
    static std::once_flag once;
    static BuiltinTypes t;
    std::call_once(once, [] { t = build(); });
    return t;
}

// Fills a dynamic-data sample member by member; the first failure sticks.
class Filler {
public:
    // Borrows the sample, which has to outlive the filler.
    explicit Filler(DDS_DynamicData *data) : data_(data) {}
    DDS_ReturnCode_t rc() const { return rc_; }

    // The setters run their library call even after an earlier failure, and keep() merely ignores
    // the later code; only nested() skips its work. Named members are addressed by name with id 0,
    // sequence elements by id with a null name.
    void setLong(const char *name, DDS_Long v) { keep(DDS_DynamicData_set_long(data_, name, 0, v)); }
    void setUlong(const char *name, DDS_UnsignedLong v) { keep(DDS_DynamicData_set_ulong(data_, name, 0, v)); }
    // Any nonzero value is written as 1.
    void setBoolean(const char *name, DDS_Boolean v) { keep(DDS_DynamicData_set_boolean(data_, name, 0, v ? 1 : 0)); }
    void setString(const char *name, const char *v) { keep(DDS_DynamicData_set_string(data_, name, 0, v != nullptr ? v : "")); }
    // An enumeration member; a value outside the standard enumerators (a vendor extension) is
    // written as the first one.
    void setEnum(const char *name, DDS_Long v, DDS_Long count) { setLong(name, v >= 0 && v < count ? v : 0); }

    // Fills the structure, sequence or array member `name` (or element `id`) through `fill`.
    template <typename F>
    void nested(const char *name, DDS_DynamicDataMemberId id, F fill)
    {
        // After an earlier failure nothing is bound and fill is not called, so whole subtrees are
        // skipped.
        if (rc_ != DDS_RETCODE_OK) {
            return;
        }
        DDS_DynamicData member;
        // The struct lives on the stack with indeterminate contents, so it is zeroed before the
        // library sees it.
        std::memset(&member, 0, sizeof member);
        // Until the unbind below, all writes go through the bound member and the parent sample is
        // left alone. Code in a fill function therefore has to use the filler it is given, not the
        // outer one.
        DDS_ReturnCode_t rc = DDS_DynamicData_bind_complex_member(data_, &member, name, id);
        // Nothing was bound, so there is nothing to unbind.
        if (rc != DDS_RETCODE_OK) {
            keep(rc);
            return;
        }
        // Starts with its own DDS_RETCODE_OK, so its code reflects this member only.
        Filler inner(&member);
        fill(inner);
        // The inner code is kept before that of the unbind, so a failed member is reported rather
        // than a failure that follows from it. The unbind runs even when fill failed, otherwise
        // the parent would be left with a bound member.
        keep(inner.rc());
        keep(DDS_DynamicData_unbind_complex_member(data_, &member));
    }

    void key(const char *name, const DDS_BuiltinTopicKey_t &k)
    {
        nested(name, 0, [&](Filler &f) {
            DDS_Long words[4];
            for (int i = 0; i < 4; i++) {
                // The conversion keeps the 32 bits and changes only the reading: 0x80000001
                // becomes -2147483647.
                words[i] = (DDS_Long)k.value[i];
            }
            f.keep(DDS_DynamicData_set_long_array(f.data_, "value", 0, 4, words));
        });
    }
    void duration(const char *name, const DDS_Duration_t &d)
    {
        nested(name, 0, [&](Filler &f) {
            f.setLong("sec", d.sec);
            f.setUlong("nanosec", d.nanosec);
        });
    }
    void octets(const char *name, const DDS_OctetSeq &seq)
    {
        nested(name, 0, [&](Filler &f) { f.keep(DDS_DynamicData_set_octet_seq(f.data_, "value", 0, &seq)); });
    }
    void partition(const DDS_PartitionQosPolicy &p)
    {
        // Two levels deep: the policy structure is bound first, then its sequence "name", and the
        // strings are set as elements of that sequence.
        nested("partition", 0, [&](Filler &f) {
            f.nested("name", 0, [&](Filler &names) {
                // With no partition names the loop does not run and the sequence stays as
                // prepare() cleared it.
                const DDS_Long n = DDS_StringSeq_get_length(&p.name);
                for (DDS_Long i = 0; i < n; i++) {
                    // The accessor takes a non-const sequence; the cast only satisfies its
                    // signature, and the string is just read.
                    const char *s = *DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(&p.name), i);
                    // Element ids start at 1, so two names at indexes 0 and 1 go to ids 1 and 2. A
                    // null entry is still written, so the names after it keep their positions.
                    names.keep(DDS_DynamicData_set_string(names.data_, nullptr, i + 1, s != nullptr ? s : ""));
                }
            });
        });
    }
    void durability(const DDS_DurabilityQosPolicy &q)
    {
        // The count has to equal the number of enumerators in the type code. With 4, a kind of 3
        // is written as it is and a kind of 4 becomes 0, VOLATILE.
        nested("durability", 0, [&](Filler &f) { f.setEnum("kind", (DDS_Long)q.kind, 4); });
    }
    void liveliness(const DDS_LivelinessQosPolicy &q)
    {
        nested("liveliness", 0, [&](Filler &f) {
            f.setEnum("kind", (DDS_Long)q.kind, 3);
            f.duration("lease_duration", q.lease_duration);
        });
    }
    void reliability(const DDS_ReliabilityQosPolicy &q)
    {
        nested("reliability", 0, [&](Filler &f) {
            f.setEnum("kind", (DDS_Long)q.kind, 2);
            f.duration("max_blocking_time", q.max_blocking_time);
        });
    }
    void ownership(const DDS_OwnershipQosPolicy &q)
    {
        nested("ownership", 0, [&](Filler &f) { f.setEnum("kind", (DDS_Long)q.kind, 2); });
    }
    void destinationOrder(const DDS_DestinationOrderQosPolicy &q)
    {
        nested("destination_order", 0, [&](Filler &f) { f.setEnum("kind", (DDS_Long)q.kind, 2); });
    }
    void presentation(const DDS_PresentationQosPolicy &q)
    {
        nested("presentation", 0, [&](Filler &f) {
            // Three scopes are described, so a value of 3 is written as 0,
            // INSTANCE_PRESENTATION_QOS.
            f.setEnum("access_scope", (DDS_Long)q.access_scope, 3);
            f.setBoolean("coherent_access", q.coherent_access);
            f.setBoolean("ordered_access", q.ordered_access);
        });
    }
    void durabilityService(const DDS_DurabilityServiceQosPolicy &q)
    {
        nested("durability_service", 0, [&](Filler &f) {
            f.duration("service_cleanup_delay", q.service_cleanup_delay);
            // Two enumerators, so only 0 and 1 pass unchanged. The limits below are plain longs
            // and are copied without a range check.
            f.setEnum("history_kind", (DDS_Long)q.history_kind, 2);
            f.setLong("history_depth", q.history_depth);
            f.setLong("max_samples", q.max_samples);
            f.setLong("max_instances", q.max_instances);
            f.setLong("max_samples_per_instance", q.max_samples_per_instance);
        });
    }

private:
    // Keeps the first code other than DDS_RETCODE_OK: after OK, BAD_PARAMETER, ERROR the result is
    // BAD_PARAMETER.
    void keep(DDS_ReturnCode_t rc)
    {
        if (rc_ == DDS_RETCODE_OK) {
            rc_ = rc;
        }
    }
    DDS_DynamicData *data_;
    DDS_ReturnCode_t rc_ = DDS_RETCODE_OK;
};

// Checks that `data` is a sample of `type` and clears it.
DDS_ReturnCode_t prepare(DDS_DynamicData *data, const void *record, const DDS_TypeCode *type, const char *what)
{
    // Runs before the converters touch the record, which is why they use self without a null check
    // of their own.
    if (data == nullptr || record == nullptr) {
        VESKC_FAIL("%s to dynamic data: bad parameter (a record and a sample)", what);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_TypeCode *own = DDS_DynamicData_get_type(data);
    // The pointer comparison is a shortcut for samples created from the type code of this module.
    // Otherwise the types are compared by content, so a sample made from a separately built but
    // equal type is accepted. A null type means that build() failed, and it ends here as well.
    if (type == nullptr || own == nullptr || (own != type && !DDS_TypeCode_equal(own, type, nullptr))) {
        VESKC_FAIL("%s to dynamic data: the sample is not of the record's type code", what);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // A reused sample may hold more than the new record sets. If it had three partition names and
    // the record has one, elements 2 and 3 would remain without this step.
    return DDS_DynamicData_clear_all_members(data);
}

// Logs once per conversion and passes the code through. The code comes from Filler::rc(), so it
// belongs to the first member that failed; the sample may then be partly filled and should not be
// used.
DDS_ReturnCode_t finish(DDS_ReturnCode_t rc, const char *what)
{
    if (rc != DDS_RETCODE_OK) {
        VESKC_FAIL("%s to dynamic data: a member does not set (%d)", what, (int)rc);
    }
    return rc;
}

} // namespace

// The first call to any of the three getters builds all the types. The result is shared for the
// life of the process, so a caller must not delete it, and it is null if the build failed.
const DDS_TypeCode *DDS_ParticipantBuiltinTopicData_get_typecode(void) { return types().participant; }

const DDS_TypeCode *DDS_PublicationBuiltinTopicData_get_typecode(void) { return types().publication; }

const DDS_TypeCode *DDS_SubscriptionBuiltinTopicData_get_typecode(void) { return types().subscription; }

// Accepts two names for each record, the type name and the type-code name, whereas
// DDS_BuiltinTopicData_topic_of_record_typeI knows only the first. Null comes back for a null or
// unknown name and also when the types could not be built.
const DDS_TypeCode *DDS_BuiltinTopicData_lookup_typecodeI(const char *type_name)
{
    if (type_name == nullptr) {
        return nullptr;
    }
    if (strcmp(type_name, DDS_PARTICIPANT_TYPE_NAME) == 0 || strcmp(type_name, DDS_PARTICIPANT_TYPE_CODE_NAME) == 0) {
        return DDS_ParticipantBuiltinTopicData_get_typecode();
    }
    if (strcmp(type_name, DDS_PUBLICATION_TYPE_NAME) == 0 || strcmp(type_name, DDS_PUBLICATION_TYPE_CODE_NAME) == 0) {
        return DDS_PublicationBuiltinTopicData_get_typecode();
    }
    if (strcmp(type_name, DDS_SUBSCRIPTION_TYPE_NAME) == 0 || strcmp(type_name, DDS_SUBSCRIPTION_TYPE_CODE_NAME) == 0) {
        return DDS_SubscriptionBuiltinTopicData_get_typecode();
    }
    return nullptr;
}

DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_to_dynamic_data(const DDS_ParticipantBuiltinTopicData *self,
                                                                 DDS_DynamicData *data)
{
    const char *what = "participant record";
    DDS_ReturnCode_t rc = prepare(data, self, DDS_ParticipantBuiltinTopicData_get_typecode(), what);
    // The sample has not been filled at this point, and finish() is not needed for a failure of
    // prepare().
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    Filler f(data);
    f.key("key", self->key);
    f.octets("user_data", self->user_data.value);
    return finish(f.rc(), what);
}

// The member names given to the filler have to match those in build() exactly, since they are
// looked up at run time: a misspelt name compiles and shows up only as a failure code from
// finish().
DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_to_dynamic_data(const DDS_PublicationBuiltinTopicData *self,
                                                                 DDS_DynamicData *data)
{
    const char *what = "publication record";
    DDS_ReturnCode_t rc = prepare(data, self, DDS_PublicationBuiltinTopicData_get_typecode(), what);
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    Filler f(data);
    f.key("key", self->key);
    f.key("participant_key", self->participant_key);
    f.setString("topic_name", self->topic_name);
    f.setString("type_name", self->type_name);
    f.durability(self->durability);
    f.durabilityService(self->durability_service);
    // The policies that only wrap a duration have no method in Filler. Here g is bound to the
    // policy structure, and its duration() binds one level further down.
    f.nested("deadline", 0, [&](Filler &g) { g.duration("period", self->deadline.period); });
    f.nested("latency_budget", 0, [&](Filler &g) { g.duration("duration", self->latency_budget.duration); });
    f.liveliness(self->liveliness);
    f.reliability(self->reliability);
    f.nested("lifespan", 0, [&](Filler &g) { g.duration("duration", self->lifespan.duration); });
    f.octets("user_data", self->user_data.value);
    f.ownership(self->ownership);
    f.nested("ownership_strength", 0, [&](Filler &g) { g.setLong("value", self->ownership_strength.value); });
    f.destinationOrder(self->destination_order);
    f.presentation(self->presentation);
    f.partition(self->partition);
    f.octets("topic_data", self->topic_data.value);
    f.octets("group_data", self->group_data.value);
    return finish(f.rc(), what);
}

// Sets the members of the subscription type code only. Setting one that only publications have,
// such as lifespan, would fail because the type does not contain it.
DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_to_dynamic_data(const DDS_SubscriptionBuiltinTopicData *self,
                                                                  DDS_DynamicData *data)
{
    const char *what = "subscription record";
    DDS_ReturnCode_t rc = prepare(data, self, DDS_SubscriptionBuiltinTopicData_get_typecode(), what);
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    Filler f(data);
    f.key("key", self->key);
    f.key("participant_key", self->participant_key);
    f.setString("topic_name", self->topic_name);
    f.setString("type_name", self->type_name);
    f.durability(self->durability);
    f.nested("deadline", 0, [&](Filler &g) { g.duration("period", self->deadline.period); });
    f.nested("latency_budget", 0, [&](Filler &g) { g.duration("duration", self->latency_budget.duration); });
    f.liveliness(self->liveliness);
    f.reliability(self->reliability);
    f.ownership(self->ownership);
    f.destinationOrder(self->destination_order);
    f.octets("user_data", self->user_data.value);
    f.nested("time_based_filter", 0,
             [&](Filler &g) { g.duration("minimum_separation", self->time_based_filter.minimum_separation); });
    f.presentation(self->presentation);
    f.partition(self->partition);
    f.octets("topic_data", self->topic_data.value);
    f.octets("group_data", self->group_data.value);
    return finish(f.rc(), what);
}

// Returns null for a null or unknown name, including the type-code names;
// DDS_BuiltinTopicData_record_to_dynamic_dataI relies on that to reject names before it casts the
// record.
const char *DDS_BuiltinTopicData_topic_of_record_typeI(const char *type_name)
{
    if (type_name == nullptr) {
        return nullptr;
    }
    if (strcmp(type_name, DDS_PARTICIPANT_TYPE_NAME) == 0) {
        return DDS_PARTICIPANT_TOPIC_NAME;
    }
    if (strcmp(type_name, DDS_PUBLICATION_TYPE_NAME) == 0) {
        return DDS_PUBLICATION_TOPIC_NAME;
    }
    if (strcmp(type_name, DDS_SUBSCRIPTION_TYPE_NAME) == 0) {
        return DDS_SUBSCRIPTION_TOPIC_NAME;
    }
    return nullptr;
}

// The record arrives untyped and type_name alone decides the cast, so the caller must pass the
// name that belongs to the actual struct; a mismatch cannot be detected here. A null record or
// sample is caught later by prepare().
DDS_ReturnCode_t DDS_BuiltinTopicData_record_to_dynamic_dataI(const char *type_name, const void *record,
                                                              DDS_DynamicData *data)
{
    const char *topic = DDS_BuiltinTopicData_topic_of_record_typeI(type_name);
    if (topic == nullptr) {
        VESKC_FAIL("record to dynamic data: \"%s\" is not the type name of a builtin-topic record",
                   type_name != nullptr ? type_name : "(null)");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (strcmp(topic, DDS_PARTICIPANT_TOPIC_NAME) == 0) {
        return DDS_ParticipantBuiltinTopicData_to_dynamic_data(static_cast<const DDS_ParticipantBuiltinTopicData *>(record),
                                                               data);
    }
    if (strcmp(topic, DDS_PUBLICATION_TOPIC_NAME) == 0) {
        return DDS_PublicationBuiltinTopicData_to_dynamic_data(static_cast<const DDS_PublicationBuiltinTopicData *>(record),
                                                               data);
    }
    // The lookup yields one of three topic names or null, and the other cases have returned above,
    // so only the subscription record is left.
    return DDS_SubscriptionBuiltinTopicData_to_dynamic_data(static_cast<const DDS_SubscriptionBuiltinTopicData *>(record),
                                                            data);
}
