// What the class APIs need of the entity API: look-ups by entity name, kinds and narrowing, the
// class-object slot of entities and conditions, and loaned sequences of dynamic data and builtin
// records.
#include <algorithm>
#include <cstring>

#include "internal.hpp"
#include "vesk/dds/class_support.h"

namespace veskc {
namespace {

// Guards every class-object slot: set, clear and release are short and rare.
std::mutex &slot_mutex()
{
    // Built at first use, which C++ makes thread-safe, so the mutex needs no place in the order of
    // static initialisation.
    static std::mutex m;
    return m;
}

// The first object stored wins and the return value is whatever the slot holds afterwards, so a
// caller must compare it with its own object. If A stores a and then B stores b, both get a, and
// neither b nor its destroy function is recorded.
void *slot_set(ClassObjectSlot &s, void *object, void (*destroy)(void *))
{
    std::lock_guard<std::mutex> g(slot_mutex());
    if (s.object == nullptr) {
        s.object = object;
        s.destroy = destroy;
    }
    return s.object;
}

// Empties the slot without calling destroy: the caller keeps the job of disposing of the object.
void slot_clear(ClassObjectSlot &s, void *object)
{
    std::lock_guard<std::mutex> g(slot_mutex());
    // The comparison keeps a late clear for one object from wiping out another that has been
    // stored since.
    if (s.object == object) {
        s.object = nullptr;
        s.destroy = nullptr;
    }
}

// The lock covers the read of the pointer alone; it does not keep the object alive once this has
// returned.
void *slot_get(ClassObjectSlot &s)
{
    std::lock_guard<std::mutex> g(slot_mutex());
    return s.object;
}

// An entity without a name matches nothing, and the comparison is exact. `want` must not be null,
// which the exported look-ups check first.
bool name_is(const char *have, const char *want) { return have != nullptr && strcmp(have, want) == 0; }

// Runs under the tree lock, which the exported look-ups take. A null publisher is accepted so that
// the result of publisher_in or an absent implicit publisher can be passed straight in. With
// duplicate names the first live writer in list order is returned.
DDS_DataWriterImpl *writer_in(DDS_PublisherImpl *pub, const char *name)
{
    if (pub == nullptr || pub->deleted) return nullptr;
    for (auto *w : pub->writers) {
        if (!w->deleted && name_is(w->qos.publication_name.name, name)) return w;
    }
    return nullptr;
}

// Works as writer_in does, except that a match is reported to builtin_reader_wanted before it is
// handed out. Both look-ups that come here create a ListenersInstalledAfter before they take the
// tree lock; a new caller has to do the same.
DDS_DataReaderImpl *reader_in(DDS_SubscriberImpl *sub, const char *name)
{
    if (sub == nullptr || sub->deleted) return nullptr;
    for (auto *r : sub->readers) {
        if (!r->deleted && name_is(r->qos.subscription_name.name, name)) {
            builtin_reader_wanted(r);
            return r;
        }
    }
    return nullptr;
}

DDS_PublisherImpl *publisher_in(DDS_DomainParticipantImpl *p, const char *name)
{
    for (auto *pub : p->publishers) {
        if (!pub->deleted && name_is(pub->qos.publisher_name.name, name)) return pub;
    }
    return nullptr;
}

DDS_SubscriberImpl *subscriber_in(DDS_DomainParticipantImpl *p, const char *name)
{
    for (auto *sub : p->subscribers) {
        // Builtin subscribers are passed over, so a look-up by name yields neither them nor,
        // through a relative name, their readers.
        if (!sub->deleted && !sub->builtin && name_is(sub->qos.subscriber_name.name, name)) return sub;
    }
    return nullptr;
}

// The name one part of a relative name stands for: "\:" is ':' and "\\" is '\'; any other
// backslash is part of the name.
std::string relative_part(const char *begin, const char *end)
{
    std::string name;
    for (const char *p = begin; p < end; ++p) {
        // The bound on p + 1 keeps the look-ahead inside this part, so a backslash in last place
        // is taken as itself. `a\:b` gives `a:b`, while `a\xb` stays as it is.
        if (p[0] == '\\' && p + 1 < end && (p[1] == ':' || p[1] == '\\')) {
            ++p;
        }
        name += *p;
    }
    return name;
}

// "group::endpoint", split at the first "::" whose first ':' no backslash escapes; everything
// behind it is the endpoint's name, "::" included ("pub::w::1" is writer "w::1" of "pub"). A
// name holding "::" is written with a backslash before its colons to be the group ("g\:\:1::w"),
// as full names write their levels (vesk/dds/full_name.hpp). False for a lone "endpoint" (of the
// implicit group), whose name is then in `endpoint`.
bool split_relative(const char *relative, std::string &group, std::string &endpoint)
{
    const char *p = relative;
    for (; *p != '\0'; ++p) {
        // Escape pairs are stepped over whole, just as relative_part decodes them, so that both
        // agree on what is escaped. In `a\\::w` the pair is one backslash and the "::" behind it
        // still splits: group `a\`, endpoint `w`. Reading p[1] goes no further than the
        // terminator, because p[0] is not it.
        if (p[0] == '\\' && (p[1] == ':' || p[1] == '\\')) {
            ++p;
        } else if (p[0] == ':' && p[1] == ':') {
            break;
        }
    }
    // The end was reached without a separator. A single ':' does not split, so "a:b" is one
    // endpoint name, and `group` is left as the caller passed it.
    if (*p == '\0') {
        endpoint = relative_part(relative, p);
        return false;
    }
    // Either part may come out empty. "::w" still returns true, so the callers look for a group of
    // that empty name and not for the implicit one.
    group = relative_part(relative, p);
    // Starts two characters on, behind the separator. Plain colons pass through relative_part
    // unchanged, which is how a further "::" stays in the endpoint's name.
    endpoint = relative_part(p + 2, p + 2 + strlen(p + 2));
    return true;
}

} // namespace

// Runs when the owner of the slot goes away and disposes of an object that is still stored. An
// empty slot, or one stored without a destroy function, needs nothing.
ClassObjectSlot::~ClassObjectSlot()
{
    void *obj;
    void (*destroy)(void *);
    {
        // The fields are moved out under the lock and destroy is called after it is released. The
        // slot mutex is not recursive, so a destroy function that came back to clear its slot
        // would deadlock if it were called in here.
        std::lock_guard<std::mutex> g(slot_mutex());
        obj = object;
        destroy = this->destroy;
        object = nullptr;
        this->destroy = nullptr;
    }
    if (obj != nullptr && destroy != nullptr) {
        destroy(obj);
    }
}

} // namespace veskc

using namespace veskc;

extern "C" {

// ---- Look-ups by name ---------------------------------------------------------------------------

DDS_Publisher *DDS_DomainParticipant_lookup_publisher_by_name(DDS_DomainParticipant *self, const char *name)
{
    if (self == nullptr || name == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    // The deleted check and the walk of the list share one hold of the tree lock. That lock is
    // released on return, so it does not protect the returned entity any further.
    return self->deleted ? nullptr : publisher_in(self, name);
}

DDS_Subscriber *DDS_DomainParticipant_lookup_subscriber_by_name(DDS_DomainParticipant *self, const char *name)
{
    if (self == nullptr || name == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return self->deleted ? nullptr : subscriber_in(self, name);
}

// Needs no deleted check of its own, since writer_in makes it under the same lock.
DDS_DataWriter *DDS_Publisher_lookup_datawriter_by_name(DDS_Publisher *self, const char *name)
{
    if (self == nullptr || name == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return writer_in(self, name);
}

DDS_DataReader *DDS_Subscriber_lookup_datareader_by_name(DDS_Subscriber *self, const char *name)
{
    if (self == nullptr || name == nullptr) return nullptr;
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    // Locals are destroyed in reverse order, so the lock is released before `installs` is
    // destroyed. Swapping the two declarations would run its destructor under the tree lock.
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return reader_in(self, name);
}

// "w" is looked up in the implicit publisher and "pub::w" in the publisher named "pub". An unknown
// group needs no branch here: publisher_in returns null and writer_in turns that into null.
DDS_DataWriter *DDS_DomainParticipant_lookup_datawriter_by_name(DDS_DomainParticipant *self, const char *relative)
{
    if (self == nullptr || relative == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (self->deleted) return nullptr;
    std::string group;
    std::string name;
    if (!split_relative(relative, group, name)) {
        return writer_in(self->implicit_publisher, name.c_str());
    }
    return writer_in(publisher_in(self, group.c_str()), name.c_str());
}

DDS_DataReader *DDS_DomainParticipant_lookup_datareader_by_name(DDS_DomainParticipant *self, const char *relative)
{
    if (self == nullptr || relative == nullptr) return nullptr;
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    // The participant is checked here because subscriber_in does not look at its deleted flag.
    if (self->deleted) return nullptr;
    std::string group;
    std::string name;
    if (!split_relative(relative, group, name)) {
        return reader_in(self->implicit_subscriber, name.c_str());
    }
    return reader_in(subscriber_in(self, group.c_str()), name.c_str());
}

// ---- Kinds and narrowing ------------------------------------------------------------------------

VESK_EntityKind DDS_Entity_get_kindI(DDS_Entity *self)
{
    if (self == nullptr) return VESK_ENTITY_KIND_UNKNOWN;
    // There is no default branch; a value outside the listed kinds falls through to UNKNOWN below.
    switch (self->kind) {
    case Kind::Participant: return VESK_ENTITY_KIND_PARTICIPANT;
    case Kind::Topic: return VESK_ENTITY_KIND_TOPIC;
    case Kind::Publisher: return VESK_ENTITY_KIND_PUBLISHER;
    case Kind::Subscriber: return VESK_ENTITY_KIND_SUBSCRIBER;
    case Kind::Writer: return VESK_ENTITY_KIND_DATAWRITER;
    case Kind::Reader: return VESK_ENTITY_KIND_DATAREADER;
    }
    return VESK_ENTITY_KIND_UNKNOWN;
}

// This and the five functions after it narrow by the kind tag instead of by run-time type
// information. The static_cast is valid only because the tag is tested first, so each kind must
// stay paired with its own implementation type. A wrong kind gives null, the same as a null
// entity.
DDS_DomainParticipant *DDS_Entity_as_participantI(DDS_Entity *e)
{
    return e != nullptr && e->kind == Kind::Participant ? static_cast<DDS_DomainParticipantImpl *>(e) : nullptr;
}

DDS_Topic *DDS_Entity_as_topicI(DDS_Entity *e)
{
    return e != nullptr && e->kind == Kind::Topic ? static_cast<DDS_TopicImpl *>(e) : nullptr;
}

DDS_Publisher *DDS_Entity_as_publisherI(DDS_Entity *e)
{
    return e != nullptr && e->kind == Kind::Publisher ? static_cast<DDS_PublisherImpl *>(e) : nullptr;
}

DDS_Subscriber *DDS_Entity_as_subscriberI(DDS_Entity *e)
{
    return e != nullptr && e->kind == Kind::Subscriber ? static_cast<DDS_SubscriberImpl *>(e) : nullptr;
}

DDS_DataWriter *DDS_Entity_as_datawriterI(DDS_Entity *e)
{
    return e != nullptr && e->kind == Kind::Writer ? static_cast<DDS_DataWriterImpl *>(e) : nullptr;
}

DDS_DataReader *DDS_Entity_as_datareaderI(DDS_Entity *e)
{
    return e != nullptr && e->kind == Kind::Reader ? static_cast<DDS_DataReaderImpl *>(e) : nullptr;
}

VESK_ConditionKind DDS_Condition_get_kindI(DDS_Condition *c)
{
    if (c == nullptr) return VESK_CONDITION_KIND_UNKNOWN;
    switch (c->kind) {
    case ConditionKind::Guard: return VESK_CONDITION_KIND_GUARD;
    case ConditionKind::Counting: return VESK_CONDITION_KIND_COUNTING;
    case ConditionKind::Status: return VESK_CONDITION_KIND_STATUS;
    // A query condition has no kind of its own inside the layer: it is a read condition whose
    // query is set.
    case ConditionKind::Read: return c->query != nullptr ? VESK_CONDITION_KIND_QUERY : VESK_CONDITION_KIND_READ;
    }
    return VESK_CONDITION_KIND_UNKNOWN;
}

VESK_BuiltinReaderKind DDS_DataReader_get_builtin_kindI(DDS_DataReader *r)
{
    if (r == nullptr) return VESK_BUILTIN_READER_NONE;
    switch (r->builtin) {
    case BuiltinKind::Participant: return VESK_BUILTIN_READER_PARTICIPANT;
    case BuiltinKind::Publication: return VESK_BUILTIN_READER_PUBLICATION;
    case BuiltinKind::Subscription: return VESK_BUILTIN_READER_SUBSCRIPTION;
    case BuiltinKind::None: break;
    }
    return VESK_BUILTIN_READER_NONE;
}

DDS_Boolean DDS_DataWriter_is_dynamic_dataI(DDS_DataWriter *w)
{
    // The type hangs off the topic, and each link on the way to the codec is tested, so a writer
    // with a gap in that chain answers false.
    if (w == nullptr || w->topic == nullptr || w->topic->type == nullptr) return DDS_BOOLEAN_FALSE;
    return VESK_TypeCodec_is_dynamic_dataI(&w->topic->type->codec);
}

DDS_Boolean DDS_DataReader_is_dynamic_dataI(DDS_DataReader *r)
{
    // Builtin readers are ruled out before the codec is asked for, as their samples are builtin
    // records.
    if (r == nullptr || r->builtin != BuiltinKind::None) return DDS_BOOLEAN_FALSE;
    return VESK_TypeCodec_is_dynamic_dataI(DDS_DataReader_get_type_codecI(r));
}

// ---- Class-object slots -------------------------------------------------------------------------

void *DDS_Entity_get_class_objectI(DDS_Entity *self) { return self ? slot_get(self->class_object) : nullptr; }

// Null means that the entity was null or that the slot is still empty; otherwise the result
// follows the first-wins rule of slot_set.
void *DDS_Entity_set_class_objectI(DDS_Entity *self, void *object, void (*destroy)(void *))
{
    return self ? slot_set(self->class_object, object, destroy) : nullptr;
}

// Whoever disposes of the object itself has to clear the slot first. Otherwise the slot's
// destructor would pass the same pointer to destroy later on.
void DDS_Entity_clear_class_objectI(DDS_Entity *self, void *object)
{
    if (self) slot_clear(self->class_object, object);
}

void *DDS_Condition_get_class_objectI(DDS_Condition *self) { return self ? slot_get(self->class_object) : nullptr; }

void *DDS_Condition_set_class_objectI(DDS_Condition *self, void *object, void (*destroy)(void *))
{
    return self ? slot_set(self->class_object, object, destroy) : nullptr;
}

void DDS_Condition_clear_class_objectI(DDS_Condition *self, void *object)
{
    if (self) slot_clear(self->class_object, object);
}

// ---- Loan sequences -----------------------------------------------------------------------------

DDS_Boolean VESK_LoanSeq_initialize(VESK_LoanSeq *seq)
{
    // Overwrites the sequence without looking at its old content, so it is for fresh storage: a
    // loan still held in it would be forgotten.
    if (seq == nullptr) return DDS_BOOLEAN_FALSE;
    *seq = VESK_LoanSeq VESK_LOAN_SEQUENCE_INITIALIZER;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VESK_LoanSeq_finalize(VESK_LoanSeq *seq)
{
    if (seq == nullptr) return DDS_BOOLEAN_FALSE;
    // The loan's buffer pointer is what the reader needs to take the loan back. Resetting the
    // sequence now would lose it.
    if (!seq->_owned) {
        VESKC_FAIL("finalize a sequence that holds a loan: return the loan first");
        return DDS_BOOLEAN_FALSE;
    }
    *seq = VESK_LoanSeq VESK_LOAN_SEQUENCE_INITIALIZER;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VESK_LoanSeq_loan_discontiguous(VESK_LoanSeq *seq, void **buffer, DDS_Long length, DDS_Long maximum)
{
    // A loan of nothing is allowed: a null buffer with length 0 and maximum 0 passes. What is
    // refused is a sequence that already holds a loan or has room of its own.
    if (seq == nullptr || length < 0 || maximum < length || (buffer == nullptr && maximum > 0) || !seq->_owned ||
        seq->_maximum != 0) {
        VESKC_FAIL("loan into a sequence: it must be empty and own nothing");
        return DDS_BOOLEAN_FALSE;
    }
    // The pointer array is referenced, not copied, so it must stay valid until the loan is
    // returned.
    seq->_discontiguous_buffer = buffer;
    seq->_length = static_cast<DDS_UnsignedLong>(length);
    seq->_maximum = static_cast<DDS_UnsignedLong>(maximum);
    seq->_owned = DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VESK_LoanSeq_unloan(VESK_LoanSeq *seq)
{
    // Only forgets the loan and frees nothing. The buffer has to go back to its reader first, the
    // order that DDS_DataReader_return_loan_loanI keeps.
    if (seq == nullptr || seq->_owned) return DDS_BOOLEAN_FALSE;
    *seq = VESK_LoanSeq VESK_LOAN_SEQUENCE_INITIALIZER;
    return DDS_BOOLEAN_TRUE;
}

// All checks come before the read, because a take removes samples from the reader and a refusal
// after it would have to hand them back. The untyped call then fills `array` and `infos`, and the
// array is lent into `samples`.
DDS_ReturnCode_t DDS_DataReader_read_or_take_loanI(DDS_DataReader *self, VESK_LoanSampleKind expected,
                                                   DDS_Boolean take, VESK_LoanSeq *samples, DDS_SampleInfoSeq *infos,
                                                   DDS_Long max_samples, DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                                   DDS_InstanceStateMask is, DDS_ReadCondition *condition)
{
    if (self == nullptr || samples == nullptr || infos == nullptr) {
        VESKC_FAIL("bad parameter: loaned read");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    bool kind_ok = true;
    switch (expected) {
    case VESK_LOAN_SAMPLES_ANY: break;
    // The sequence holds bare pointers, so this check is what keeps one record type from being
    // read as another. VESK_LOAN_SAMPLES_ANY leaves that duty to the caller.
    case VESK_LOAN_SAMPLES_DYNAMIC_DATA: kind_ok = DDS_DataReader_is_dynamic_dataI(self); break;
    case VESK_LOAN_SAMPLES_PARTICIPANT: kind_ok = self->builtin == BuiltinKind::Participant; break;
    case VESK_LOAN_SAMPLES_PUBLICATION: kind_ok = self->builtin == BuiltinKind::Publication; break;
    case VESK_LOAN_SAMPLES_SUBSCRIPTION: kind_ok = self->builtin == BuiltinKind::Subscription; break;
    }
    if (!kind_ok) {
        VESKC_FAIL("loaned read: the reader's samples are not of the sequence's kind");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (!samples->_owned || samples->_maximum != 0 || !infos->_owned || infos->_maximum != 0) {
        VESKC_FAIL("loaned read: the sequences must be empty (return the previous loan; sequences with their own "
                   "elements are not supported)");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    void **array = nullptr;
    DDS_ReturnCode_t rc =
        DDS_DataReader_read_or_take_untypedI(self, take, &array, infos, max_samples, ss, vs, is, VESK_ALL_INSTANCES,
                                             nullptr, condition);
    // `samples` has not been touched yet, so it is still owned after a failure or a read without
    // data. DDS_DataReader_return_loan_loanI relies on that to see that nothing was lent.
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    // The array carries no length, so the count comes from the infos, one for each sample: three
    // infos give length 3 and maximum 3.
    const DDS_Long n = DDS_SampleInfoSeq_get_length(infos);
    if (!VESK_LoanSeq_loan_discontiguous(samples, array, n, n)) {
        // The loan is returned with the raw array, since `samples` does not hold it in this case.
        DDS_DataReader_return_loan_untypedI(self, array, infos);
        return DDS_RETCODE_ERROR;
    }
    // An empty loan must still be told apart from an empty owned sequence.
    samples->_owned = DDS_BOOLEAN_FALSE;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_return_loan_loanI(DDS_DataReader *self, VESK_LoanSeq *samples,
                                                  DDS_SampleInfoSeq *infos)
{
    if (self == nullptr || samples == nullptr || infos == nullptr) {
        VESKC_FAIL("bad parameter: return a loan");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (samples->_owned) {
        // Nothing was lent into this sequence (a read that gave no data): nothing to return.
        return infos->_owned ? DDS_RETCODE_OK : DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_ReturnCode_t rc = DDS_DataReader_return_loan_untypedI(self, samples->_discontiguous_buffer, infos);
    // The sequence lets go of the array only once the reader has accepted it. After a failure it
    // still holds the loan, so the call can be repeated.
    if (rc == DDS_RETCODE_OK) {
        VESK_LoanSeq_unloan(samples);
    }
    return rc;
}

// The cast relies on DDS_DynamicDataSeq having the same layout as VESK_LoanSeq. The state masks
// are wide open, which leaves the selection to the condition.
DDS_ReturnCode_t DDS_DynamicDataReader_read_w_condition(DDS_DataReader *self, DDS_DynamicDataSeq *samples,
                                                       DDS_SampleInfoSeq *infos, DDS_Long max_samples,
                                                       DDS_ReadCondition *condition)
{
    return DDS_DataReader_read_or_take_loanI(self, VESK_LOAN_SAMPLES_DYNAMIC_DATA, DDS_BOOLEAN_FALSE,
                                             reinterpret_cast<VESK_LoanSeq *>(samples), infos, max_samples,
                                             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                             condition);
}

// Same path as the read above, but the samples leave the reader. The loan has to be returned
// either way.
DDS_ReturnCode_t DDS_DynamicDataReader_take_w_condition(DDS_DataReader *self, DDS_DynamicDataSeq *samples,
                                                       DDS_SampleInfoSeq *infos, DDS_Long max_samples,
                                                       DDS_ReadCondition *condition)
{
    return DDS_DataReader_read_or_take_loanI(self, VESK_LOAN_SAMPLES_DYNAMIC_DATA, DDS_BOOLEAN_TRUE,
                                             reinterpret_cast<VESK_LoanSeq *>(samples), infos, max_samples,
                                             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                             condition);
}

DDS_ReturnCode_t DDS_DynamicDataReader_return_loan(DDS_DataReader *self, DDS_DynamicDataSeq *samples,
                                                  DDS_SampleInfoSeq *infos)
{
    return DDS_DataReader_return_loan_loanI(self, reinterpret_cast<VESK_LoanSeq *>(samples), infos);
}

} // extern "C"
