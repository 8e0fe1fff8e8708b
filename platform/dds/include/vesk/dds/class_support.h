/* What the class APIs need of the entity API, usable from C as well:
 *  - look-ups of publishers, subscribers, writers and readers by their entity names (the
 *    publisher_name, subscriber_name, publication_name and subscription_name QoS), and of writers
 *    and readers by a name relative to the participant ("publisher::writer");
 *  - the kind of an entity or a condition, and narrowing a generic entity to its kind;
 *  - loaned sequences of dynamic-data samples and of builtin-topic records, and the reads and
 *    takes that fill them;
 *  - one slot per entity and per condition for the object of a class API that wraps it: the
 *    object is destroyed (by the function given with it) when the entity or condition goes.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_CLASS_SUPPORT_H
#define VESK_DDS_CLASS_SUPPORT_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/export.h"
#include "vesk/dds/local_history.h"
#include "vesk/types/dynamicdata.h"

VESK_EXTERN_C_BEGIN

/* ---- Look-ups by name -------------------------------------------------------------------------
 * Names are compared exactly; null when nothing has that name (or a null argument). The first
 * match in creation order wins when several entities share a name. The builtin subscriber is not
 * found by name (DDS_DomainParticipant_get_builtin_subscriber gives it). */
VESKC_API DDS_Publisher *DDS_DomainParticipant_lookup_publisher_by_name(DDS_DomainParticipant *self,
                                                                        const char *publisher_name);
VESKC_API DDS_Subscriber *DDS_DomainParticipant_lookup_subscriber_by_name(DDS_DomainParticipant *self,
                                                                          const char *subscriber_name);
VESKC_API DDS_DataWriter *DDS_Publisher_lookup_datawriter_by_name(DDS_Publisher *self, const char *datawriter_name);
VESKC_API DDS_DataReader *DDS_Subscriber_lookup_datareader_by_name(DDS_Subscriber *self,
                                                                   const char *datareader_name);
/* Relative names: "publisher::writer", split at the first "::"; the rest is the writer's name,
 * "::" included ("pub::w::1" is writer "w::1" of publisher "pub"). A name without "::" is looked
 * up in the implicit publisher (subscriber), if the participant has made one. A group name holding
 * "::", or an implicit endpoint's, is written as a level of a full name (vesk/dds/full_name.hpp):
 * a backslash before each ':' and '\' of it ("g\:\:1::w" is writer "w" of publisher "g::1",
 * "w\:\:1" the implicit publisher's writer "w::1"). In any part, "\:" stands for ':' and "\\" for
 * '\'; any other backslash is part of the name ("pub::c\d" is writer "c\d"). */
VESKC_API DDS_DataWriter *DDS_DomainParticipant_lookup_datawriter_by_name(DDS_DomainParticipant *self,
                                                                          const char *relative_name);
VESKC_API DDS_DataReader *DDS_DomainParticipant_lookup_datareader_by_name(DDS_DomainParticipant *self,
                                                                          const char *relative_name);

/* ---- Kinds and narrowing ------------------------------------------------------------------------ */
typedef enum VESK_EntityKind {
    VESK_ENTITY_KIND_UNKNOWN = 0,
    VESK_ENTITY_KIND_PARTICIPANT = 1,
    VESK_ENTITY_KIND_TOPIC = 2,
    VESK_ENTITY_KIND_PUBLISHER = 3,
    VESK_ENTITY_KIND_SUBSCRIBER = 4,
    VESK_ENTITY_KIND_DATAWRITER = 5,
    VESK_ENTITY_KIND_DATAREADER = 6
} VESK_EntityKind;

VESKC_API VESK_EntityKind DDS_Entity_get_kindI(DDS_Entity *self);
/* The entity as its own kind, or null when it is of another kind. */
VESKC_API DDS_DomainParticipant *DDS_Entity_as_participantI(DDS_Entity *self);
VESKC_API DDS_Topic *DDS_Entity_as_topicI(DDS_Entity *self);
VESKC_API DDS_Publisher *DDS_Entity_as_publisherI(DDS_Entity *self);
VESKC_API DDS_Subscriber *DDS_Entity_as_subscriberI(DDS_Entity *self);
VESKC_API DDS_DataWriter *DDS_Entity_as_datawriterI(DDS_Entity *self);
VESKC_API DDS_DataReader *DDS_Entity_as_datareaderI(DDS_Entity *self);

typedef enum VESK_ConditionKind {
    VESK_CONDITION_KIND_UNKNOWN = 0,
    VESK_CONDITION_KIND_GUARD = 1,
    VESK_CONDITION_KIND_STATUS = 2,
    VESK_CONDITION_KIND_READ = 3,
    VESK_CONDITION_KIND_QUERY = 4,
    VESK_CONDITION_KIND_COUNTING = 5
} VESK_ConditionKind;

VESKC_API VESK_ConditionKind DDS_Condition_get_kindI(DDS_Condition *self);

/* Which builtin topic a reader reads: none, or the participant, publication or subscription
 * topic (the builtin subscriber's readers; isolated readers of builtin records count too). */
typedef enum VESK_BuiltinReaderKind {
    VESK_BUILTIN_READER_NONE = 0,
    VESK_BUILTIN_READER_PARTICIPANT = 1,
    VESK_BUILTIN_READER_PUBLICATION = 2,
    VESK_BUILTIN_READER_SUBSCRIPTION = 3
} VESK_BuiltinReaderKind;

VESKC_API VESK_BuiltinReaderKind DDS_DataReader_get_builtin_kindI(DDS_DataReader *self);
/* True when the type of the writer's (reader's) topic was registered as dynamic data
 * (DDS_DynamicDataTypeSupport_register_type): its samples are DDS_DynamicData objects. */
VESKC_API DDS_Boolean DDS_DataWriter_is_dynamic_dataI(DDS_DataWriter *self);
VESKC_API DDS_Boolean DDS_DataReader_is_dynamic_dataI(DDS_DataReader *self);
VESKC_API DDS_Boolean VESK_TypeCodec_is_dynamic_dataI(const VESK_TypeCodec *codec);

/* ---- Class-object slots --------------------------------------------------------------------------
 * set: when the slot is empty, stores object with its destroy function (may be null) and returns
 * object; when it already holds one, changes nothing and returns that one (the caller then
 * discards its own). destroy is called once, when the entity or condition is freed (for a
 * condition: after it has been detached from its wait-sets and no handler of it runs).
 * clear: empties the slot without calling destroy when it holds object (an owner that frees
 * the entity itself clears first). */
VESKC_API void *DDS_Entity_get_class_objectI(DDS_Entity *self);
VESKC_API void *DDS_Entity_set_class_objectI(DDS_Entity *self, void *object, void (*destroy)(void *object));
VESKC_API void DDS_Entity_clear_class_objectI(DDS_Entity *self, void *object);
VESKC_API void *DDS_Condition_get_class_objectI(DDS_Condition *self);
VESKC_API void *DDS_Condition_set_class_objectI(DDS_Condition *self, void *object, void (*destroy)(void *object));
VESKC_API void DDS_Condition_clear_class_objectI(DDS_Condition *self, void *object);

/* ---- Loaned sequences ----------------------------------------------------------------------------
 * A loan sequence holds pointers to samples the reader lends: a read or take fills an empty
 * sequence (owned, maximum 0) with a loan, which return_loan gives back. Sequences that hold
 * their own elements are not supported here (reads into them are refused with
 * PRECONDITION_NOT_MET), nor is a read into a sequence that still holds a loan. */
#define VESK_LOAN_SEQUENCE_FIELDS(T)                                                                              \
    T **_discontiguous_buffer;                                                                                    \
    DDS_UnsignedLong _maximum;                                                                                    \
    DDS_UnsignedLong _length;                                                                                     \
    DDS_Boolean _owned;                                                                                           \
    void *_read_token1;                                                                                           \
    void *_read_token2

typedef struct VESK_LoanSeq {
    VESK_LOAN_SEQUENCE_FIELDS(void);
} VESK_LoanSeq;

#define VESK_LOAN_SEQUENCE_INITIALIZER {NULL, 0, 0, DDS_BOOLEAN_TRUE, NULL, NULL}

/* finalize refuses (false) while the sequence holds a loan. */
VESKC_API DDS_Boolean VESK_LoanSeq_initialize(VESK_LoanSeq *seq);
VESKC_API DDS_Boolean VESK_LoanSeq_finalize(VESK_LoanSeq *seq);
VESKC_API DDS_Boolean VESK_LoanSeq_loan_discontiguous(VESK_LoanSeq *seq, void **buffer, DDS_Long length,
                                                      DDS_Long maximum);
VESKC_API DDS_Boolean VESK_LoanSeq_unloan(VESK_LoanSeq *seq);

#define VESK_LOAN_SEQUENCE_DECLARE(TSeq, T)                                                                       \
    typedef struct TSeq {                                                                                          \
        VESK_LOAN_SEQUENCE_FIELDS(T);                                                                              \
    } TSeq;                                                                                                        \
    static inline DDS_Boolean TSeq##_initialize(TSeq *s) { return VESK_LoanSeq_initialize((VESK_LoanSeq *)s); }  \
    static inline DDS_Boolean TSeq##_finalize(TSeq *s) { return VESK_LoanSeq_finalize((VESK_LoanSeq *)s); }      \
    static inline DDS_Long TSeq##_get_length(const TSeq *s) { return s ? (DDS_Long)s->_length : 0; }             \
    static inline DDS_Long TSeq##_get_maximum(const TSeq *s) { return s ? (DDS_Long)s->_maximum : 0; }           \
    static inline DDS_Boolean TSeq##_has_ownership(const TSeq *s) { return s ? s->_owned : DDS_BOOLEAN_FALSE; }  \
    static inline T *TSeq##_get_reference(TSeq *s, DDS_Long i)                                                    \
    {                                                                                                              \
        return (s == NULL || i < 0 || (DDS_UnsignedLong)i >= s->_length) ? NULL : s->_discontiguous_buffer[i];     \
    }                                                                                                              \
    static inline T **TSeq##_get_discontiguous_buffer(TSeq *s) { return s ? s->_discontiguous_buffer : NULL; }   \
    static inline DDS_Boolean TSeq##_loan_discontiguous(TSeq *s, T **b, DDS_Long n, DDS_Long m)                  \
    {                                                                                                              \
        return VESK_LoanSeq_loan_discontiguous((VESK_LoanSeq *)s, (void **)b, n, m);                             \
    }                                                                                                              \
    static inline DDS_Boolean TSeq##_unloan(TSeq *s) { return VESK_LoanSeq_unloan((VESK_LoanSeq *)s); }

VESK_LOAN_SEQUENCE_DECLARE(DDS_DynamicDataSeq, DDS_DynamicData)
VESK_LOAN_SEQUENCE_DECLARE(DDS_ParticipantBuiltinTopicDataSeq, DDS_ParticipantBuiltinTopicData)
VESK_LOAN_SEQUENCE_DECLARE(DDS_PublicationBuiltinTopicDataSeq, DDS_PublicationBuiltinTopicData)
VESK_LOAN_SEQUENCE_DECLARE(DDS_SubscriptionBuiltinTopicDataSeq, DDS_SubscriptionBuiltinTopicData)

/* The general loaned read or take into a loan sequence (see DDS_DataReader_read_or_take_untypedI:
 * a condition, when given, replaces the three masks). expected: the sample kind the sequence
 * holds; a reader of another kind is refused with PRECONDITION_NOT_MET (a dynamic-data
 * sequence needs a dynamic-data reader, a builtin sequence the builtin reader of its topic).
 * NO_DATA leaves the sequences empty. */
typedef enum VESK_LoanSampleKind {
    VESK_LOAN_SAMPLES_ANY = 0,
    VESK_LOAN_SAMPLES_DYNAMIC_DATA = 1,
    VESK_LOAN_SAMPLES_PARTICIPANT = 2,
    VESK_LOAN_SAMPLES_PUBLICATION = 3,
    VESK_LOAN_SAMPLES_SUBSCRIPTION = 4
} VESK_LoanSampleKind;

VESKC_API DDS_ReturnCode_t DDS_DataReader_read_or_take_loanI(DDS_DataReader *self, VESK_LoanSampleKind expected,
                                                             DDS_Boolean take, VESK_LoanSeq *samples,
                                                             DDS_SampleInfoSeq *infos, DDS_Long max_samples,
                                                             DDS_SampleStateMask sample_states,
                                                             DDS_ViewStateMask view_states,
                                                             DDS_InstanceStateMask instance_states,
                                                             DDS_ReadCondition *condition);
/* Gives the loan of both sequences back; they are empty afterwards. */
VESKC_API DDS_ReturnCode_t DDS_DataReader_return_loan_loanI(DDS_DataReader *self, VESK_LoanSeq *samples,
                                                            DDS_SampleInfoSeq *infos);

/* Typed forms for dynamic data. */
VESKC_API DDS_ReturnCode_t DDS_DynamicDataReader_read_w_condition(DDS_DataReader *self, DDS_DynamicDataSeq *samples,
                                                                 DDS_SampleInfoSeq *infos, DDS_Long max_samples,
                                                                 DDS_ReadCondition *condition);
VESKC_API DDS_ReturnCode_t DDS_DynamicDataReader_take_w_condition(DDS_DataReader *self, DDS_DynamicDataSeq *samples,
                                                                 DDS_SampleInfoSeq *infos, DDS_Long max_samples,
                                                                 DDS_ReadCondition *condition);
VESKC_API DDS_ReturnCode_t DDS_DynamicDataReader_return_loan(DDS_DataReader *self, DDS_DynamicDataSeq *samples,
                                                            DDS_SampleInfoSeq *infos);

VESK_EXTERN_C_END

#endif
