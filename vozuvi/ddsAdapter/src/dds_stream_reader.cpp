// DDS stream readers: one DataReader per route input, on the stream's topic or on a
// content-filtered topic of it, in the session's subscriber. Every read and take is
// post-processed into arrays the engine borrows: samples without data of disposed or
// unregistered instances are dropped, kept, or replaced by a key holder as the route's
// propagation settings say. In pass-through mode the reader hands out the serialized samples as
// they arrived (marked references, see VOZUVIDdsSample_getSerializedSample).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "dds_builtin_stream_reader.h"
#include "dds_filter_propagation.h"
#include "dds_streams_internal.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/local_history.h"
#include "vesk/xml/xmlutils.h"

namespace {

// Each of these templates takes exactly one argument, a string for the _s names and an int for the
// _d names. The argument passed must match the format, because it goes through a printf-style
// call.
const QELLogMessageTemplate VOZUVI_LOG_PASSTHROUGH_INCOMPATIBLE_TOPIC_s = {
    0x021C5110, "pass-through mode disabled: incompatible topic=%s"};
const QELLogMessageTemplate VOZUVI_LOG_PASSTHROUGH_NO_PUBLICATION_TYPE_s = {
    0x021C5111, "pass-through mode disabled: publication type not available for topic='%s'"};
const QELLogMessageTemplate VOZUVI_LOG_PASSTHROUGH_CHECK_ERROR_s = {
    0x021C5112, "!Error checking type fast-forward compatibility for topic '%s'; disabling simple route optimization"};
const QELLogMessageTemplate VOZUVI_LOG_PASSTHROUGH_MISFIT_s = {
    0x021C5113, "Disabling simple route optimization for stream '%s' since its type does not fit the counterpart type"};
const QELLogMessageTemplate VOZUVI_LOG_FLAT_DATA_s = {0x021C5114, "!get type flat data information (topic=%s)"};
const QELLogMessageTemplate VOZUVI_LOG_FAST_FORWARD_VALUE_s = {0x021C5115, "!boolean value for fast-forward property: %s"};
const QELLogMessageTemplate VOZUVI_LOG_PASSTHROUGH_EQUIVALENCE_s = {
    0x021C5116,
    "!failed to check type equivalence for reader of topic '%s': exception while calling 'DDS_TypeCode_equivalent'"};
const QELLogMessageTemplate VOZUVI_LOG_PASSTHROUGH_NOT_ASSIGNABLE_s = {
    0x021C5117,
    "types not assignable with current assignability settings for reader of topic '%s'; skipping type compatibility checks"};
const QELLogMessageTemplate VOZUVI_LOG_PASSTHROUGH_TYPE_CHECK_s = {
    0x021C5118, "!failed to check type compatibility for reader of topic '%s'"};
const QELLogMessageTemplate VOZUVI_LOG_PASSTHROUGH_LEFT_s = {
    0x021C5119, "reader of topic '%s' leaves pass-through: a publication's type does not fit"};
const QELLogMessageTemplate VOZUVI_LOG_UNSUPPORTED_SERVICE_ID_d = {0x021C511A, "!unsupported service_id=%d"};
const QELLogMessageTemplate VOZUVI_LOG_UNSUPPORTED_SERVICE_ID2_d = {0x021C511B, "!unsupported service_id: %d"};

// Content-filtered topics are named from a process-wide counter: the name travels with the
// reader's discovery data and must not reveal anything about the process's memory.
std::atomic<unsigned long long> g_contentFilteredTopicCounter{0};

// Valid only for a user_object set by readerInitialize, which stores the reader itself there.
// Streams on built-in topics come from another function, so code that may be given one of those
// must rule it out before calling this, as the delete and getDataReader functions below do.
VOZUVIDdsStreamReader *reader_of(void *userObject)
{
    return static_cast<VOZUVIDdsStreamReader *>(userObject);
}

// The text travels as the argument of a fixed "%s" format, so a percent sign in a topic or type
// name is printed as it is and not read as a conversion.
void setError(QEL_RoutingServiceEnvironment *env, DDS_Long nativeCode, const char *text)
{
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                     nativeCode, "%s", text);
}

// For failures that both the log and the engine must see. Failures met deep inside initialization
// are logged where they happen, and the outermost function sets the environment error once control
// is back there.
void logAndSetError(QEL_RoutingServiceEnvironment *env, DDS_Long nativeCode, const char *text)
{
    VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, text);
    setError(env, nativeCode, text);
}

// The registered type name of the records of a builtin topic.
const char *recordTypeNameOf(const char *topicName)
{
    // The order must match the indexes returned by VOZUVIDdsBuiltin_indexOfTopic, since the index
    // is used directly as the subscript. An index outside 0 to 2 gives an empty string rather than
    // null, so the result can go straight into a "%s" format.
    static const char *const names[3] = {DDS_PARTICIPANT_TYPE_NAME, DDS_PUBLICATION_TYPE_NAME, DDS_SUBSCRIPTION_TYPE_NAME};
    const int index = VOZUVIDdsBuiltin_indexOfTopic(topicName);
    return index >= 0 && index < 3 ? names[index] : "";
}

// An empty list gives false, so a reader without a configured representation is treated as XCDR by
// readerInitialize. The const_cast is there because the sequence accessor takes a non-const
// sequence; the elements are only read.
bool representationHasXcdr2(const DDS_DataRepresentationQosPolicy *policy)
{
    for (DDS_Long i = 0; i < DDS_DataRepresentationIdSeq_get_length(&policy->value); ++i) {
        if (*DDS_DataRepresentationIdSeq_get_reference(const_cast<DDS_DataRepresentationIdSeq *>(&policy->value), i) ==
            DDS_XCDR2_DATA_REPRESENTATION) {
            return true;
        }
    }
    return false;
}

// ---- Loan records ----

DDS_Boolean createKeyHolder(void *endpointData, void **sample)
{
    // endpointData is the type codec that loanNew gives to both vectors. The same pair of
    // callbacks therefore serves the key holders and the decoded samples: a key holder is a full
    // sample of the type in which only the key matters.
    const auto *codec = static_cast<const VESK_TypeCodec *>(endpointData);
    *sample = codec->create_sample(codec->codec_data);
    return *sample != nullptr;
}

void destroyKeyHolder(void *endpointData, void *sample)
{
    const auto *codec = static_cast<const VESK_TypeCodec *>(endpointData);
    codec->delete_sample(codec->codec_data, sample);
}

// Copes with a record that was only partly built, as loanTake passes one whose arrays could not be
// reserved. The ready flags tell which vectors were initialized and must be finalized; the arrays
// may still be null, which delete[] accepts. The DataReader's own loan is not returned here.
void loanDelete(VOZUVIDdsLoanInfo *loan)
{
    if (loan == nullptr) {
        return;
    }
    if (loan->keyHoldersReady) {
        RODIDAVEDataVector_finalize(&loan->keyHolders);
    }
    if (loan->samplesReady) {
        RODIDAVEDataVector_finalize(&loan->samples);
    }
    delete[] loan->outSamples;
    delete[] loan->outInfos;
    delete[] loan->refs;
    delete[] loan->synthetic;
    delete loan;
}

VOZUVIDdsLoanInfo *loanNew(VOZUVIDdsStreamReader *self)
{
    // The braces matter: members without an initializer of their own start at zero or null.
    // loanReserve relies on this to see a capacity of 0 and to delete null arrays on first use.
    auto *loan = new (std::nothrow) VOZUVIDdsLoanInfo{};
    if (loan == nullptr) {
        return nullptr;
    }
    loan->owner = self;
    // A vector that cannot be initialized does not fail the record. Its ready flag stays false,
    // vectorAt then gives null for it, and the samples that needed it are handled one by one in
    // retrieveSampleBuffer.
    if (self->typePlugin != nullptr) {
        const RODIDAVEDataVectorProperty property = {0, self->keyHolderMaximum, 1};
        loan->keyHoldersReady = RODIDAVEDataVector_initialize(&loan->keyHolders, const_cast<VESK_TypeCodec *>(self->typePlugin),
                                                              createKeyHolder, destroyKeyHolder, &property);
        const RODIDAVEDataVectorProperty sampleProperty = {0, self->readBatch, 1};
        loan->samplesReady = RODIDAVEDataVector_initialize(&loan->samples, const_cast<VESK_TypeCodec *>(self->typePlugin),
                                                           createKeyHolder, destroyKeyHolder, &sampleProperty);
    }
    return loan;
}

// Grows the loan's arrays to hold `count` samples: to the count, or to twice what they held up to
// the read batch. What they held is dropped (a record is grown only between two uses).
bool loanReserve(VOZUVIDdsLoanInfo *loan, size_t count)
{
    if (count <= loan->capacity) {
        return true;
    }
    // Worked through with a batch of 1000: capacity 0 and count 3 gives max(3, min(0, 1000)) = 3;
    // capacity 3 and count 4 gives max(4, 6) = 6; capacity 600 and count 700 gives max(700,
    // min(1200, 1000)) = 1000. Doubling avoids a new allocation for each slightly larger read, and
    // the batch caps the doubling but not the count asked for.
    const size_t batch = (size_t)std::max<DDS_Long>(loan->owner->readBatch, 1);
    const size_t n = std::max(count, std::min(2 * loan->capacity, batch));
    // Room for every sample, a state change after each one, and the record pointer.
    void **outSamples = new (std::nothrow) void *[2 * n + 1];
    void **outInfos = new (std::nothrow) void *[2 * n + 1];
    auto *refs = new (std::nothrow) VOZUVIDdsSerializedSampleRef[n];
    // The three new arrays are all obtained before an old one is released, so a failure leaves the
    // record as it was, with its old capacity still true.
    if (outSamples == nullptr || outInfos == nullptr || refs == nullptr) {
        delete[] outSamples;
        delete[] outInfos;
        delete[] refs;
        return false;
    }
    delete[] loan->outSamples;
    delete[] loan->outInfos;
    delete[] loan->refs;
    delete[] loan->synthetic;
    loan->outSamples = outSamples;
    loan->outInfos = outInfos;
    loan->refs = refs;
    // The state change infos were sized to the old capacity. They are dropped here, and
    // syntheticInfo makes them again at the new size when a loan needs one.
    loan->synthetic = nullptr;
    loan->capacity = n;
    return true;
}

// A record from the pool, or a new one, with room for `count` samples.
VOZUVIDdsLoanInfo *loanTake(VOZUVIDdsStreamReader *self, size_t count)
{
    // Covers the free list and the growth of a pooled record, so two threads cannot pick the same
    // record. A record leaves the list only once it has room: if the growth fails it stays pooled
    // for a later, smaller read.
    std::lock_guard<std::mutex> lock(self->poolMutex);
    if (!self->freeLoans.empty()) {
        VOZUVIDdsLoanInfo *loan = self->freeLoans.back();
        if (!loanReserve(loan, count)) {
            return nullptr;
        }
        self->freeLoans.pop_back();
        return loan;
    }
    VOZUVIDdsLoanInfo *loan = loanNew(self);
    if (loan == nullptr) {
        return nullptr;
    }
    if (!loanReserve(loan, count)) {
        loanDelete(loan);
        return nullptr;
    }
    try {
        self->allLoans.push_back(loan);
        // Room to give every record back without allocating.
        self->freeLoans.reserve(self->allLoans.size());
    } catch (...) {
        loanDelete(loan);
        return nullptr;
    }
    return loan;
}

void loanGive(VOZUVIDdsStreamReader *self, VOZUVIDdsLoanInfo *loan)
{
    // The caller must have returned the DataReader's loan and set ddsCount to 0 first. The arrays
    // and decoded samples are kept as they are, for the next loan to overwrite.
    std::lock_guard<std::mutex> lock(self->poolMutex);
    self->freeLoans.push_back(loan); // capacity reserved when the record was made
}

// Sample `index` of one of a loan's vectors, growing the vector by one when needed.
void *vectorAt(RODIDAVEDataVector *vector, bool ready, DDS_Long index)
{
    if (!ready) {
        return nullptr;
    }
    // Growing by one is enough because callers number their samples from 0 upwards without gaps.
    // The vector is not shrunk between loans, so a later loan finds samples already made, still
    // holding old values until they are overwritten.
    if (index >= RODIDAVEDataVector_get_length(vector) && !RODIDAVEDataVector_ensure_length(vector, index + 1)) {
        return nullptr;
    }
    return RODIDAVEDataVector_get(vector, index);
}

// Whether sample i is the last of its instance in the loan.
bool isLastOfInstance(DDS_SampleInfo *const *infos, DDS_Long i, DDS_Long count)
{
    // Instances are compared by their 16-byte key hash. With hashes A, B, A, index 0 is not the
    // last of A, while indexes 1 and 2 are the last of theirs. A later sample without data counts
    // too: it carries the state change itself, so no extra one is made before it. The scan is
    // linear, and the caller reaches it just for not-alive instances whose state is propagated.
    for (DDS_Long j = i + 1; j < count; ++j) {
        if (std::memcmp(infos[j]->instance_handle.keyHash.value, infos[i]->instance_handle.keyHash.value, 16) == 0) {
            return false;
        }
    }
    return true;
}

// The loan's n-th info of a state change handed out after a sample with data (made on first use).
DDS_SampleInfo *syntheticInfo(VOZUVIDdsLoanInfo *loan, DDS_Long n)
{
    // Allocated lazily because most loans may need none. One slot per sample is enough, since a
    // sample gives rise to at most one state change, and the bound check at the end keeps n within
    // the capacity.
    if (loan->synthetic == nullptr) {
        loan->synthetic = new (std::nothrow) DDS_SampleInfo[loan->capacity];
        if (loan->synthetic == nullptr) {
            VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "sample infos of state changes");
            return nullptr;
        }
    }
    return (size_t)n < loan->capacity ? &loan->synthetic[n] : nullptr;
}

// ---- Post-processing ----

// What the samples of a DataReader loan are, and what the engine gets for them.
enum class LoanKind {
    Decoded,     // the middleware's deserialized samples, handed out as they are
    PassThrough, // serialized samples, handed out as marked references
    Decode,      // serialized samples, decoded here into the loan's own samples
};

// Turns one loan of the DataReader into the arrays handed to the engine (see the file comment).
void retrieveSampleBuffer(VOZUVIDdsStreamReader *self, LoanKind kind, DDS_Long requested, QEL_RoutingServiceSample **samples,
                          QEL_RoutingServiceSampleInfo **infos, int *count, QEL_RoutingServiceEnvironment *env)
{
    // The three pointers work both ways. On entry they describe the DataReader's loan; it is saved
    // here and the outputs are cleared, so that an early return leaves the engine with an empty
    // result instead of arrays it must not hold.
    void **ddsSamples = reinterpret_cast<void **>(*samples);
    auto **ddsInfos = reinterpret_cast<DDS_SampleInfo **>(*infos);
    const DDS_Long ddsCount = *count;
    *samples = nullptr;
    *infos = nullptr;
    *count = 0;
    if (ddsCount <= 0 || ddsSamples == nullptr || ddsInfos == nullptr) {
        return;
    }
    // A full read may have left samples behind: the engine comes back for them.
    if (ddsCount >= requested && self->parent.listenerCallback != nullptr) {
        // With a requested maximum of 100, a loan of 100 calls back and a loan of 40 does not, as
        // the DataReader had no more to give. The count compared is that of the DataReader's loan,
        // before samples are dropped or state changes added.
        self->parent.listenerCallback(&self->table, self->parent.listenerData);
    }
    VOZUVIDdsLoanInfo *loan = loanTake(self, (size_t)ddsCount);
    if (loan == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "loan info object from pool");
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "out samples array");
        // Without a record there is nothing through which tableReturnLoan could later find this
        // loan, so it has to go back to the DataReader here.
        VOZUVIDdsSimpleStreamReader_returnLoanI(&self->parent, reinterpret_cast<QEL_RoutingServiceSample *>(ddsSamples),
                                                reinterpret_cast<QEL_RoutingServiceSampleInfo *>(ddsInfos), ddsCount, env);
        return;
    }
    // The engine gets the record's arrays, not the DataReader's. The original arrays and count are
    // remembered because the middleware's loan must be returned with exactly these, whatever was
    // dropped or added in between.
    loan->ddsSamples = ddsSamples;
    loan->ddsInfos = ddsInfos;
    loan->ddsCount = ddsCount;
    const VESK_TypeCodec *codec = self->typePlugin;
    // kept indexes the arrays handed out; the other three index the record's own stores. Take a
    // decoded loan of two samples with data, s0 alive and s1 the last of an instance disposed with
    // propagation on: outSamples becomes s0, s1, s1 again as the state change, then the record
    // pointer, with kept = 3 and synthesized = 1.
    DDS_Long kept = 0;
    DDS_Long holders = 0;
    DDS_Long decoded = 0;
    DDS_Long synthesized = 0;
    // A key holder of the instance of `info`, from the serialized payload when there is one,
    // else from the reader's instance; null (logged) when neither gives the key.
    auto keyHolder = [&](const DDS_SampleInfo *info, const DDS_Octet *bytes, DDS_UnsignedLong length,
                         DDS_Boolean keyOnly) -> void * {
        // The slot is claimed by the ++holders at the end, so a holder whose key could not be
        // found is used again for the next instance.
        void *holder = vectorAt(&loan->keyHolders, loan->keyHoldersReady, holders);
        if (holder == nullptr) {
            VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "key holder for disposed/unregistered instance");
            return nullptr;
        }
        // The payload comes first because it needs nothing from the reader, while the lookup by
        // handle fails once the reader has forgotten the instance. The lookup runs when there is
        // no payload or when decoding it failed.
        const bool ok = (bytes != nullptr && codec->deserialize(codec->codec_data, holder, bytes, length, keyOnly)) ||
                        DDS_DataReader_get_key_value_untypedI(self->reader, holder, &info->instance_handle) == DDS_RETCODE_OK;
        if (!ok) {
            QELLog_content(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER, &QEL_LOG_GET_FAILURE_s,
                           "get key value for disposed/unregistered instance");
            return nullptr;
        }
        ++holders;
        return holder;
    };
    for (DDS_Long i = 0; i < ddsCount; ++i) {
        DDS_SampleInfo *info = ddsInfos[i];
        void *sample = ddsSamples[i];
        // Null for the Decoded kind, where the pointer is a plain sample of the type. The code
        // below must test the kind or this pointer before it reads payload fields.
        const auto *serialized = kind != LoanKind::Decoded ? static_cast<const VESK_SerializedSample *>(sample) : nullptr;
        const bool notAlive = info->instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE ||
                              info->instance_state == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
        // A keyless type has no instance a writer could dispose or unregister on its own.
        const bool propagated = codec->keyed && (info->instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE
                                                     ? self->propagateDispose
                                                     : self->propagateUnregister);
        // The propagated flag has meaning only together with notAlive: for an alive instance the
        // choice above falls through to propagateUnregister. That is why both uses below test
        // notAlive as well. Samples with data are forwarded whatever the propagation settings are.
        if (info->valid_data) {
            if (kind == LoanKind::PassThrough) {
                // The slot is the sample's position in the loan, not its position in the output,
                // which is fine because refs has at least ddsCount entries. The mark is what
                // VOZUVIDdsSample_getSerializedSample looks for to tell such a reference from a
                // decoded sample.
                loan->refs[i].mark = VOZUVI_DDS_SERIALIZED_SAMPLE_MARK;
                loan->refs[i].sample = static_cast<VESK_SerializedSample *>(sample);
                sample = &loan->refs[i];
            } else if (kind == LoanKind::Decode) {
                // Decoding goes into the record's own sample, so it lives until the record is used
                // again. On failure the decoded counter does not move, the slot is reused by the
                // next sample, and the state change that might have followed this sample is
                // skipped with it.
                sample = vectorAt(&loan->samples, loan->samplesReady, decoded);
                if (sample == nullptr || serialized == nullptr || serialized->bytes == nullptr ||
                    !codec->deserialize(codec->codec_data, sample, serialized->bytes, serialized->length, DDS_BOOLEAN_FALSE)) {
                    VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "deserialize a sample: dropped");
                    continue;
                }
                ++decoded;
            }
            loan->outSamples[kept] = sample;
            loan->outInfos[kept] = info;
            ++kept;
            // An instance disposed or unregistered while its last samples were still unread
            // shows the new state on those samples, with no sample of its own: after the last
            // of them, the state change is handed out as a sample without data, carrying the
            // decoded sample (which holds the key) or, in pass-through mode, a key holder.
            if (notAlive && propagated && isLastOfInstance(ddsInfos, i, ddsCount)) {
                // The change needs an info of its own: the original is already handed out with the
                // data sample, and clearing valid_data in it would turn that sample into one
                // without data. The copy keeps the instance handle, the state and the other
                // fields.
                DDS_SampleInfo *change = syntheticInfo(loan, synthesized);
                // A pass-through reference holds a payload with data, not a sample from which a
                // key can be read, so the key is decoded from it into a holder. The payload is a
                // whole sample here, hence the false for key only. In the other kinds the decoded
                // sample is shared by both entries.
                void *carrier = kind == LoanKind::PassThrough
                                    ? keyHolder(info, serialized->bytes, serialized->length, DDS_BOOLEAN_FALSE)
                                    : sample;
                if (change != nullptr && carrier != nullptr) {
                    *change = *info;
                    change->valid_data = DDS_BOOLEAN_FALSE;
                    ++synthesized;
                    loan->outSamples[kept] = carrier;
                    loan->outInfos[kept] = change;
                    ++kept;
                }
            }
            continue;
        }
        if (notAlive) {
            // Samples without data for a state the route does not propagate end here. For a
            // keyless type this is always so, because propagated is false for it.
            if (!propagated) {
                continue;
            }
            // A serialized sample without data reaches no writer as it is, and a writer that
            // never wrote the instance cannot name it by its handle: whenever the key payload
            // came with the sample, every kept dispose and unregister gets a key holder.
            if (self->completeKeys || kind != LoanKind::Decoded) {
                // For the Decoded kind there is no payload, so null bytes are passed and the
                // holder is filled by instance handle. A sample whose key cannot be found either
                // way is dropped rather than forwarded without an identity.
                sample = keyHolder(info, serialized != nullptr ? serialized->key_bytes : nullptr,
                                   serialized != nullptr ? serialized->key_length : 0,
                                   serialized != nullptr ? serialized->key_only : DDS_BOOLEAN_TRUE);
                if (sample == nullptr) {
                    continue;
                }
            } else {
                sample = nullptr; // the writer names the instance by its handle
            }
        } else {
            // Alive but without data. In the serialized kinds the pointer is neither a sample of
            // the type nor a marked reference, and a consumer would misread it, so null is handed
            // out with the info.
            sample = kind == LoanKind::Decoded ? sample : nullptr; // nothing to forward: no data
        }
        loan->outSamples[kept] = sample;
        loan->outInfos[kept] = info;
        ++kept;
    }
    // The engine gets null arrays and a count of 0, which tableReturnLoan ignores. The
    // DataReader's loan and the record would stay out for good unless both were given back here.
    if (kept == 0) {
        VOZUVIDdsSimpleStreamReader_returnLoanI(&self->parent, reinterpret_cast<QEL_RoutingServiceSample *>(ddsSamples),
                                                reinterpret_cast<QEL_RoutingServiceSampleInfo *>(ddsInfos), ddsCount, env);
        loan->ddsCount = 0;
        loanGive(self, loan);
        return;
    }
    // The index is at most twice ddsCount, which is why loanReserve makes room for 2 * n + 1
    // pointers. The slot is not included in the count reported to the engine.
    loan->outSamples[kept] = loan; // return_loan finds the record after the last sample
    *samples = reinterpret_cast<QEL_RoutingServiceSample *>(loan->outSamples);
    *infos = reinterpret_cast<QEL_RoutingServiceSampleInfo *>(loan->outInfos);
    *count = (int)kept;
}

// Common body of the four read and take entries. It asks the DataReader for a loan by one of two
// ways, notes what kind of samples came back, and lets retrieveSampleBuffer turn them into the
// arrays handed out. A failed or empty read arrives there with a count of 0 and yields nothing.
void readOrTake(VOZUVIDdsStreamReader *self, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
                DDS_Boolean take, const QEL_RoutingServiceSelectorState *selector, QEL_RoutingServiceEnvironment *env)
{
    *samples = nullptr;
    *count = 0;
    QEL_RoutingServiceSampleInfo *ddsInfos = nullptr;
    DDS_Long requested = self->readBatch;
    // A selector can lower the batch but not raise it. With a batch of 256, a maximum of 10 asks
    // for 10, while 0, a negative value or 1000 asks for 256.
    if (selector != nullptr && selector->max_sample_count > 0 && selector->max_sample_count < requested) {
        requested = selector->max_sample_count;
    }
    LoanKind kind;
    // The serialized read takes state masks and a count but no content filter, query or instance.
    // A selector that uses one of those has to go through the simple reader instead.
    const bool plain = selector == nullptr ||
                       (selector->content_query == nullptr && selector->content.expression == nullptr &&
                        selector->instance_selection != QEL_ROUTING_SERVICE_SELECTOR_SPECIFIC_INSTANCE &&
                        selector->instance_selection != QEL_ROUTING_SERVICE_SELECTOR_NEXT_INSTANCE);
    if (plain) {
        // The serialized read: samples without data keep their key payload (the instance may be
        // gone once taken), and samples with data are decoded into the loan's own samples or,
        // in pass-through mode, handed out as they are.
        VESK_SerializedSample **loaned = nullptr;
        DDS_SampleInfoSeq infoSeq = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        // A null selector means samples in whatever sample, view and instance state. The missing
        // NO_DATA case below is deliberate in effect: an empty reader is a normal result and sets
        // no error.
        const DDS_ReturnCode_t rc = DDS_DataReader_read_or_take_serializedI(
            self->reader, take, &loaned, &infoSeq, requested,
            selector != nullptr ? selector->sample_state_mask : DDS_ANY_SAMPLE_STATE,
            selector != nullptr ? selector->view_state_mask : DDS_ANY_VIEW_STATE,
            selector != nullptr ? selector->instance_state_mask : DDS_ANY_INSTANCE_STATE, nullptr);
        if (rc == DDS_RETCODE_OK) {
            *samples = reinterpret_cast<QEL_RoutingServiceSample *>(loaned);
            *count = (int)DDS_SampleInfoSeq_get_length(&infoSeq);
            // The sequence is just the carrier: its array of info pointers and its length are
            // taken out, and the loan itself goes back later through the pointers kept in the
            // record.
            ddsInfos = reinterpret_cast<QEL_RoutingServiceSampleInfo *>(DDS_SampleInfoSeq_get_discontiguous_buffer(&infoSeq));
        } else if (rc != DDS_RETCODE_NO_DATA) {
            logAndSetError(env, rc, "read error");
        }
        // The read above gives serialized samples in both modes, so the flag decides only whether
        // they are decoded here or handed on. The choice is made once per loan and holds for all
        // its samples.
        kind = self->passThrough ? LoanKind::PassThrough : LoanKind::Decode;
    } else {
        // Holds the mode still: the loan is wholly serialized or wholly deserialized.
        std::lock_guard<std::mutex> lock(self->modeMutex);
        VOZUVIDdsSimpleStreamReader_readOrTakeMaxI(&self->parent, samples, &ddsInfos, count, take, selector, requested, env);
        // This way depends on the deserialize byte, whose address the reader's QoS carries, and
        // not on passThrough. The byte is looked at under the same lock as the read, so the kind
        // matches what the read produced.
        kind = self->deserialize == 0 ? LoanKind::PassThrough : LoanKind::Decoded;
    }
    retrieveSampleBuffer(self, kind, requested, samples, &ddsInfos, count, env);
    if (infos != nullptr) {
        *infos = ddsInfos;
    } else if (*count > 0) {
        // The engine always asks for infos; without them the loan could not be returned.
        VOZUVIDdsLog_error(&QEL_LOG_BAD_PARAMETER_s, "info_array");
    }
}

// ---- Table ----

void tableTake(void *u, QEL_RoutingServiceSample **s, QEL_RoutingServiceSampleInfo **i, int *c, QEL_RoutingServiceEnvironment *env)
{
    // The four entries differ in two things only: take removes the samples from the DataReader
    // while read leaves them there, and the plain forms pass no selector, which means any state
    // and a full batch.
    readOrTake(reader_of(u), s, i, c, DDS_BOOLEAN_TRUE, nullptr, env);
}

void tableRead(void *u, QEL_RoutingServiceSample **s, QEL_RoutingServiceSampleInfo **i, int *c, QEL_RoutingServiceEnvironment *env)
{
    readOrTake(reader_of(u), s, i, c, DDS_BOOLEAN_FALSE, nullptr, env);
}

void tableTakeWithSelector(void *u, QEL_RoutingServiceSample **s, QEL_RoutingServiceSampleInfo **i, int *c,
                           const QEL_RoutingServiceSelectorState *selector, QEL_RoutingServiceEnvironment *env)
{
    readOrTake(reader_of(u), s, i, c, DDS_BOOLEAN_TRUE, selector, env);
}

void tableReadWithSelector(void *u, QEL_RoutingServiceSample **s, QEL_RoutingServiceSampleInfo **i, int *c,
                           const QEL_RoutingServiceSelectorState *selector, QEL_RoutingServiceEnvironment *env)
{
    readOrTake(reader_of(u), s, i, c, DDS_BOOLEAN_FALSE, selector, env);
}

// Takes back what retrieveSampleBuffer handed out. The count must be the one reported then,
// because the record pointer sits right after the last sample: for a count of 3 it is read from
// samples[3]. The infos are not needed, since the record knows its own.
void tableReturnLoan(void *u, QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *, int count,
                     QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsStreamReader *self = reader_of(u);
    if (samples == nullptr || count < 0) {
        return;
    }
    auto *loan = static_cast<VOZUVIDdsLoanInfo *>(reinterpret_cast<void **>(samples)[count]);
    // The record must belong to this reader and its output array must be the very one passed in.
    // On a mismatch the loan is refused with an error and nothing is returned to the DataReader.
    if (loan == nullptr || loan->owner != self || reinterpret_cast<void **>(samples) != loan->outSamples) {
        logAndSetError(env, DDS_RETCODE_PRECONDITION_NOT_MET, "Return loan error");
        return;
    }
    if (loan->ddsCount >= 1) {
        VOZUVIDdsSimpleStreamReader_returnLoanI(&self->parent, reinterpret_cast<QEL_RoutingServiceSample *>(loan->ddsSamples),
                                                reinterpret_cast<QEL_RoutingServiceSampleInfo *>(loan->ddsInfos),
                                                loan->ddsCount, env);
    }
    // Zero marks a record that holds no DataReader loan. It is set before the record goes back to
    // the pool, where another thread may pick it up at once.
    loan->ddsCount = 0;
    loanGive(self, loan);
}

QEL_RoutingServiceContentQuery tableCreateContentQuery(void *u, QEL_RoutingServiceContentQuery previous,
                                                       const QEL_RoutingServiceSelectorContent *content,
                                                       QEL_RoutingServiceEnvironment *env)
{
    // The query made here comes back in a selector's content_query, and readOrTake then leaves the
    // serialized read for the simple reader's, which knows about queries.
    return VOZUVIDdsSimpleStreamReader_createContentQueryI(&reader_of(u)->parent, previous, content, env);
}

void tableDeleteContentQuery(void *u, QEL_RoutingServiceContentQuery query, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsSimpleStreamReader_deleteContentQueryI(&reader_of(u)->parent, query, env);
}

void tableGetGuid(void *u, DDS_GUID_t *guid)
{
    VOZUVIDdsSimpleStreamReader_getGuidI(&reader_of(u)->parent, guid);
}

// Topic queries do not exist on this middleware: only the service id is checked.
void tableCreateStreamRequest(void *, QEL_RoutingServiceStreamRequest *request, const DDS_SampleInfo *,
                              QEL_RoutingServiceEnvironment *env)
{
    if (request == nullptr) {
        logAndSetError(env, 0, "bad parameter stream_request");
        return;
    }
    // The outcome is an error either way; the check only decides which. A foreign service id is
    // reported with its number, and a request with the right id is answered as unsupported.
    if (request->service_id != VOZUVI_DDS_TOPIC_QUERY_SERVICE_REQUEST_ID) {
        VOZUVIDdsLog_error(&VOZUVI_LOG_UNSUPPORTED_SERVICE_ID_d, (int)request->service_id);
        QEL_RoutingServiceEnvironment_set_error(env, "unsupported service_id=%d", (int)request->service_id);
        return;
    }
    logAndSetError(env, DDS_RETCODE_UNSUPPORTED, "error creating TopicQuery");
}

void tableDeleteStreamRequest(void *, DDS_Long serviceId, const DDS_GUID_t *, QEL_RoutingServiceEnvironment *env)
{
    if (serviceId != VOZUVI_DDS_TOPIC_QUERY_SERVICE_REQUEST_ID) {
        VOZUVIDdsLog_error(&VOZUVI_LOG_UNSUPPORTED_SERVICE_ID2_d, (int)serviceId);
        QEL_RoutingServiceEnvironment_set_error(env, "unsupported service_id: %d", (int)serviceId);
        return;
    }
    // Since tableCreateStreamRequest does not create one, there is no request that could be found
    // for the right service id.
    logAndSetError(env, 0, "TopicQuery not found");
}

// Declared early because readerInitialize puts its address in the table, while its body needs
// functions defined further down.
void tableUpdate(void *u, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);

// ---- QoS ----

bool autoConfigureReaderQos(VOZUVIDdsStreamReader *self, DDS_DataReaderQos *qos)
{
    // The participant's default QoS serves as the yardstick for what was left unset: a policy
    // still equal to its default is open to being taken from the discovered publications, and one
    // that differs is kept as configured. The defaults own memory, so they are finalized on each
    // way out.
    DDS_DataReaderQos defaults = DDS_DataReaderQos_INITIALIZER;
    if (DDS_DomainParticipant_get_default_datareader_qos(self->connection->participant, &defaults) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "Default DataReader QoS");
        DDS_DataReaderQos_finalize(&defaults);
        return false;
    }
    // The discovery tables change only on the engine's discovery thread, inside the engine
    // connection's exclusive area, which the engine holds while it creates and updates streams.
    const VOZUVIDiscoveredTopic *topic =
        VOZUVIDdsDiscovery_lookupDiscoveredTopic(&self->connection->discovery.publicationTopics, self->topicName);
    bool ok = topic != nullptr;
    if (!ok) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, "topic in the discovered publication topic list");
    } else {
        VOZUVIDdsStream_inheritDiscoveredKinds(qos, defaults, topic);
        // In DDS a reader matches when the writer's offered latency budget is no longer than the
        // one requested. Asking for an infinite budget therefore accepts whatever the writers
        // offer, so an untouched default does not stand in the way of a match.
        if (qos->latency_budget.duration.sec == defaults.latency_budget.duration.sec &&
            qos->latency_budget.duration.nanosec == defaults.latency_budget.duration.nanosec) {
            qos->latency_budget.duration = DDS_DURATION_INFINITE;
        }
        if (DDS_DataRepresentationQosPolicy_equals(&qos->representation, &defaults.representation) &&
            DDS_DataRepresentationQosPolicy_copy(&qos->representation, &topic->representation) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "DataRepresentationIdSeq");
            ok = false;
        }
    }
    DDS_DataReaderQos_finalize(&defaults);
    return ok;
}

// Used at creation and again by tableUpdate, so both build the QoS in the same way. The order
// counts: the configured QoS is copied first, the adapter's own values are laid over it, and
// automatic configuration comes last because it compares the result with the defaults. The caller
// finalizes qos, also on failure.
bool configureDataReaderQos(VOZUVIDdsStreamReader *self, DDS_DataReaderQos *qos, const VOZUVICfgFileRouteStreamPort *port)
{
    if (DDS_DataReaderQos_copy(qos, &port->parent.readerQos) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy reader qos");
        return false;
    }
    qos->service.kind = (DDS_ServiceQosPolicyKind)self->connection->adapter->serviceKind;
    // A name given in the configuration wins; otherwise one is made from the route's path name, or
    // from null when there is no route.
    if (qos->subscription_name.name == nullptr &&
        !VOZUVIDdsAdapter_setupEntityNameQosPolicy(&qos->subscription_name.name,
                                                   self->route != nullptr ? self->route->pathName : nullptr)) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set default entity name");
        return false;
    }
    // The QoS carries the address of the byte, not its value, so a change of mode needs no new
    // QoS. For the same reason the reader object must outlive the DataReader, which readerFinalize
    // deletes before the object itself is freed.
    qos->type_support.plugin_data = const_cast<DDS_Octet *>(&self->deserialize);
    if (port->parent.autoConfigureQos) {
        // Automatic configuration reads the discovered publications of the topic, so it is
        // accepted only when creation waits for a match in the domain.
        if (port->parent.creationMode != VOZUVI_XML_CREATION_MODE_ON_DOMAIN_MATCH) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "auto_configure_qos requires creation_mode set to ON_DOMAIN_MATCH");
            return false;
        }
        if (!autoConfigureReaderQos(self, qos)) {
            VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_CONFIGURE_TEMPLATE, "auto configure QoS");
            return false;
        }
    }
    return true;
}

// ---- Creation ----

void readerFinalize(VOZUVIDdsStreamReader *self)
{
    // Also undoes a half-finished readerInitialize, so each part is released only if it was made.
    // The order follows the dependencies: the simple reader, the DataReader's contained entities,
    // the DataReader, its content-filtered topic, and last the memory that these used.
    if (self->reader != nullptr) {
        VOZUVIDdsSimpleStreamReader_finalize(&self->parent);
        // DDS refuses to delete a DataReader that still has read conditions or similar entities,
        // so these go first, and the DataReader is not tried if that fails.
        if (DDS_DataReader_delete_contained_entities(self->reader) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "data reader contained entities");
        } else if (DDS_Subscriber_delete_datareader(self->session->subscriber, self->reader) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "data reader");
        } else {
            // Null doubles as the sign of success: the content-filtered topic below is deleted
            // only when the reader is gone, because DDS does not delete one that a reader still
            // uses.
            self->reader = nullptr;
        }
    } else {
        // The simple reader is not finalized when there is no DataReader, so its name is released
        // directly.
        DDS_String_free(self->parent.name);
        self->parent.name = nullptr;
    }
    // The content-filtered topic is the reader's alone: it goes with it.
    if (self->contentFilteredTopic != nullptr && self->reader == nullptr) {
        if (DDS_DomainParticipant_delete_contentfilteredtopic(self->connection->participant, self->contentFilteredTopic) !=
            DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "content filtered topic");
        }
        self->contentFilteredTopic = nullptr;
    }
    // allLoans also lists the records currently lent to the engine, which are missing from
    // freeLoans. Arrays still held by the engine become invalid here, so loans must be returned
    // before the reader is deleted.
    for (VOZUVIDdsLoanInfo *loan : self->allLoans) {
        loanDelete(loan);
    }
    self->allLoans.clear();
    self->freeLoans.clear();
    if (self->filterBuilder != nullptr) {
        self->filterBuilder->deleteBuilder(self->filterBuilder);
        self->filterBuilder = nullptr;
    }
    DDS_String_free(self->filterExpression);
    self->filterExpression = nullptr;
    DDS_StringSeq_finalize(&self->filterParameters);
    DDS_String_free(self->topicName);
    DDS_String_free(self->typeName);
    self->topicName = nullptr;
    self->typeName = nullptr;
}

// Gives readerInitialize a single way to fail: log, release what was made so far, return false.
// Since everything is released here, the caller is left with just the object to delete.
bool failInit(VOZUVIDdsStreamReader *self, const QELLogMessageTemplate *tmpl, const char *text)
{
    VOZUVIDdsLog_error(tmpl, text);
    readerFinalize(self);
    return false;
}

// There are three outcomes. False means the property is absent and the outputs are untouched; true
// with a null text means it is present but not a boolean; true with a text means value is set. The
// text points into the QoS, so it must not be used after the QoS is finalized.
bool lookUpBooleanProperty(const DDS_DataReaderQos *qos, const char *name, DDS_Boolean *value, const char **text)
{
    const DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(&qos->property, name);
    if (property == nullptr) {
        return false;
    }
    *text = property->value != nullptr ? property->value : "";
    if (!REDAString_strToBoolean(*text, value)) {
        *text = nullptr;
    }
    return true;
}

// Fills the reader in order of dependency: names and settings from the port, then the filter, the
// topic, the DataReader, and at the end the type plugin, the table and the simple reader.
// Pass-through and filter propagation are left to the caller, which starts them once this has
// succeeded.
bool readerInitialize(VOZUVIDdsStreamReader *self, VOZUVIDdsConnection *connection, VOZUVIDdsSession *session,
                      VOZUVICfgFileRouteStreamPort *port, const QEL_RoutingServiceStreamInfo *streamInfo,
                      const VOZUVITypeInfo *type, const QEL_RoutingServiceStreamReaderListenerExt *listener)
{
    self->connection = connection;
    self->session = session;
    self->port = port;
    self->route = VOZUVIDdsStream_getRouteOfPort(&port->parent);
    if (self->route == nullptr) {
        return failInit(self, &QEL_LOG_GET_FAILURE_s, "route of the input");
    }
    // May be null when the type has no type support. decidePassThrough then has nothing to compare
    // and refuses pass-through unless the route forces it.
    self->typeCode = type->typeSupport != nullptr ? DDS_DynamicDataTypeSupport_get_data_type(type->typeSupport) : nullptr;
    self->topicName = DDS_String_dup(streamInfo->stream_name);
    self->typeName = DDS_String_dup(type->typeName);
    if (self->topicName == nullptr || self->typeName == nullptr) {
        return failInit(self, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "stream and type names");
    }
    self->propagateDispose = port->parent.propagateDispose;
    self->propagateUnregister = port->parent.propagateUnregister;
    // A topic route without transformations forwards disposes by instance handle; anything
    // else (a plain route, transformations) needs the key in the sample.
    self->completeKeys = self->route->ddsFlavour && !self->route->hasTransformation ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
    const DDS_DataReaderQos &configured = port->parent.readerQos;
    // These limits come from the configured QoS, not from the one that automatic configuration may
    // change later. A maximum of 0 or below counts as unlimited and is replaced by a fixed batch,
    // because the loan records and requests need a finite size.
    self->maxSamplesPerRead = configured.reader_resource_limits.max_samples_per_read;
    self->readBatch = self->maxSamplesPerRead > 0 ? self->maxSamplesPerRead : VOZUVI_DDS_UNLIMITED_READ_BATCH;
    self->keyHolderMaximum = configured.resource_limits.max_instances > 0 ? configured.resource_limits.max_instances
                                                                          : DDS_LENGTH_UNLIMITED;
    self->representation = representationHasXcdr2(&configured.representation) ? DDS_XCDR2_DATA_REPRESENTATION
                                                                              : DDS_XCDR_DATA_REPRESENTATION;
    self->typeConsistency = configured.type_consistency;
    const char *expression = port->parent.contentFilterExpression;
    // An empty expression counts as no filter, and the parameters are then left out as well. This
    // keeps filterExpression null, which is what decides configuredFilterInUse here and in
    // tableUpdate.
    if (expression != nullptr && expression[0] != '\0') {
        if ((self->filterExpression = DDS_String_dup(expression)) == nullptr) {
            return failInit(self, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy filter expression from configuration");
        }
        if (DDS_StringSeq_copy(&self->filterParameters, &port->parent.contentFilterParameters) == nullptr) {
            return failInit(self, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy expression parameters from configuration");
        }
    }
    DDS_DomainParticipantQos participantQos = DDS_DomainParticipantQos_INITIALIZER;
    if (DDS_DomainParticipant_get_qos(connection->participant, &participantQos) != DDS_RETCODE_OK) {
        DDS_DomainParticipantQos_finalize(&participantQos);
        return failInit(self, &QEL_LOG_GET_FAILURE_s, "DomainParticipantQos");
    }
    // Read into a local because the participant QoS is finalized before the value is used. The
    // filter builder gets the participant's limit for content filter properties as both of its
    // sizes.
    const DDS_Long filterLength = participantQos.resource_limits.contentfilter_property_max_length;
    DDS_DomainParticipantQos_finalize(&participantQos);
    self->filterBuilder = VOZUVISqlFilterBuilder_new(filterLength, filterLength);
    if (self->filterBuilder == nullptr) {
        return failInit(self, &QEL_LOG_CREATION_FAILURE_s, "VOZUVIFilterBuilder");
    }
    self->configuredFilterInUse = self->filterExpression != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->topic = VOZUVIDdsConnection_assertTopic(connection, self->topicName, &streamInfo->type_info);
    if (self->topic == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "TopicDescription");
        return failInit(self, &QEL_LOG_GET_FAILURE_s, "topic");
    }
    DDS_TopicDescription *description = DDS_Topic_as_topicdescription(self->topic);
    // With filter propagation and no configured filter the input starts from the stop-band
    // filter: it receives nothing until a downstream reader is matched.
    const bool propagating = self->route->filterPropagationEnabled && port->parent.ddsPort;
    // A configured filter wins over the stop-band one when both cases apply. An input with neither
    // reads the topic itself and has no content-filtered topic, which tableUpdate later takes as
    // the sign to leave filters alone.
    if (self->configuredFilterInUse || propagating) {
        char name[64];
        // The longest name is 4 characters, 20 digits for a 64-bit counter and the terminator, 25
        // in all, so 64 is ample. The increment comes before the value is used, so the first name
        // is CFT_1 and two readers made at once on different threads still get different ones.
        std::snprintf(name, sizeof(name), "CFT_%llu", ++g_contentFilteredTopicCounter);
        self->contentFilteredTopic = DDS_DomainParticipant_create_contentfilteredtopic(
            connection->participant, name, self->topic,
            self->configuredFilterInUse ? self->filterExpression : VOZUVI_SQL_FILTER_STOP_BAND,
            self->configuredFilterInUse ? &self->filterParameters : nullptr);
        if (self->contentFilteredTopic == nullptr) {
            VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "TopicDescription");
            return failInit(self, &QEL_LOG_CREATION_FAILURE_s, "content filtered topic");
        }
        description = DDS_ContentFilteredTopic_as_topicdescription(self->contentFilteredTopic);
    }
    // Set before the QoS takes the address of this byte and the DataReader is created with it. A
    // reader starts out deserializing, and registerForPassThrough switches it over once it is
    // known to qualify.
    self->deserialize = 1;
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    if (!configureDataReaderQos(self, &qos, port)) {
        DDS_DataReaderQos_finalize(&qos);
        return failInit(self, &QEL_LOG_FAILED_TO_CONFIGURE_TEMPLATE, "reader QoS from configuration");
    }
    self->reader = DDS_Subscriber_create_datareader(session->subscriber, description, &qos, nullptr, DDS_STATUS_MASK_NONE);
    if (self->reader == nullptr) {
        DDS_DataReaderQos_finalize(&qos);
        return failInit(self, &QEL_LOG_CREATION_FAILURE_s, "DDS data reader");
    }
    DDS_Boolean value = DDS_BOOLEAN_FALSE;
    const char *text = nullptr;
    // A property on the reader's QoS overrides the configuration. True lets disposes go by handle
    // and false asks for complete keys, hence the inversion below. The value is also written to
    // the port, where decidePassThrough reads it. A value that is not a boolean fails the
    // creation.
    if (lookUpBooleanProperty(&qos, VOZUVI_DDS_FAST_FORWARD_PROPERTY, &value, &text)) {
        if (text == nullptr) {
            const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, VOZUVI_DDS_FAST_FORWARD_PROPERTY);
            VOZUVIDdsLog_error(&VOZUVI_LOG_FAST_FORWARD_VALUE_s, p != nullptr && p->value != nullptr ? p->value : "");
            DDS_DataReaderQos_finalize(&qos);
            return failInit(self, &QEL_LOG_GET_FAILURE_s, "fast-forward property");
        }
        self->completeKeys = value ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
        port->parent.simpleRouteOptimization = value;
    } else if (!VOZUVIDdsAdapter_isSimpleRouteOptimizationAllowedForTopic(connection->adapter, self->topicName)) {
        self->completeKeys = DDS_BOOLEAN_TRUE;
    }
    const QEL_RoutingServiceStreamReaderListenerExt *engineListener = listener;
    // Only a readable value of false withholds the engine's listener from the simple reader. A
    // value that cannot be parsed is ignored here, unlike the fast-forward property above.
    if (lookUpBooleanProperty(&qos, VOZUVI_DDS_DATA_AVAILABLE_PROPERTY, &value, &text) && text != nullptr && !value) {
        engineListener = nullptr;
    }
    DDS_DataReaderQos_finalize(&qos);
    // The table and the type plugin are ready before the parent installs the listener, whose
    // first call hands the engine this table and may come before the parent returns.
    self->typePlugin = DDS_DomainParticipant_get_type_pluginI(connection->participant, self->typeName);
    // create_sample is required because the loan records make their key holders and decoded
    // samples through the plugin's callbacks.
    if (self->typePlugin == nullptr || self->typePlugin->create_sample == nullptr) {
        return failInit(self, &QEL_LOG_GET_FAILURE_s, "type plugin");
    }
    QEL_RoutingServiceStreamReaderExt &t = self->table;
    t.take = tableTake;
    t.read = tableRead;
    t.take_with_selector = tableTakeWithSelector;
    t.read_with_selector = tableReadWithSelector;
    t.return_loan = tableReturnLoan;
    t.create_content_query = tableCreateContentQuery;
    t.delete_content_query = tableDeleteContentQuery;
    t.get_guid = tableGetGuid;
    t.create_stream_request = tableCreateStreamRequest;
    t.delete_stream_request = tableDeleteStreamRequest;
    t.update = tableUpdate;
    t.user_object = self;
    // The configured element's full name is preferred, with the topic name standing in when there
    // is none.
    char *name = QELXMLUTILSObject_getFullyQualifiedName(port->parent.element);
    // The parent's requests must never exceed the loan records' size.
    const bool parentReady = VOZUVIDdsSimpleStreamReader_initializeWithListener(
        &self->parent, self->reader, name != nullptr ? name : self->topicName, engineListener, &self->table,
        self->readBatch);
    DDS_String_free(name);
    if (!parentReady) {
        return failInit(self, &QEL_LOG_INIT_FAILURE_s, "parent VOZUVIDdsSimpleStreamReader");
    }
    return true;
}

// Whether the input may forward serialized samples (see the pass-through rules of the route).
bool decidePassThrough(VOZUVIDdsStreamReader *self, const QEL_RoutingServiceStreamInfo *streamInfo)
{
    const VOZUVICfgFileAbstractRoute *route = self->route;
    // The port's flag comes first because the fast-forward property may have changed it. A forced
    // route then skips the type checks altogether; the others must have a known type and pass the
    // tests below.
    if (!self->port->parent.simpleRouteOptimization) {
        return false;
    }
    if (route->simpleRouteOptimizationForced) {
        return true;
    }
    if (!route->simpleRouteOptimization || self->typeCode == nullptr) {
        return false;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // A failed check is remembered instead of ending the function here, so an incompatible topic
    // is still reported as such before the reader is refused.
    const DDS_Boolean flat = DDS_TypeCode_is_flat_data_language_binding(self->typeCode, &ex);
    const bool flatChecked = ex == DDS_NO_EXCEPTION_CODE;
    if (!flatChecked) {
        VOZUVIDdsLog_error(&VOZUVI_LOG_FLAT_DATA_s, self->topicName);
    }
    if (!streamInfo->type_info.type_info_flag ||
        !VOZUVIDdsAdapter_isSimpleRouteOptimizationAllowedForTopic(self->connection->adapter, self->topicName)) {
        VOZUVIDdsLog_status(&VOZUVI_LOG_PASSTHROUGH_INCOMPATIBLE_TOPIC_s, self->topicName);
        return false;
    }
    if (!flatChecked) {
        return false;
    }
    // A flat data type is accepted without looking at the publications discovered so far.
    if (flat) {
        return true;
    }
    const VOZUVIDiscoveredTopic *topic =
        VOZUVIDdsDiscovery_lookupDiscoveredTopic(&self->connection->discovery.publicationTopics, self->topicName);
    // With no publication known there is nothing to object to. Publications found later are
    // compared by VOZUVIDdsConnection_checkPassthroughForPublicationType, which can still take the
    // reader out of pass-through.
    if (topic == nullptr) {
        return true;
    }
    // One publication is enough to refuse, either because its type is unknown or because it does
    // not fit. The fits flag starts as false, so a check that itself fails counts as a misfit.
    for (const auto &entry : topic->entities) {
        const VOZUVIDiscoveredEntity *publication = entry.second;
        if (publication->typeCode == nullptr) {
            VOZUVIDdsLog_status(&VOZUVI_LOG_PASSTHROUGH_NO_PUBLICATION_TYPE_s, self->topicName);
            return false;
        }
        DDS_Boolean fits = DDS_BOOLEAN_FALSE;
        if (!VOZUVIDdsAdapter_canFastForwardTypes(&fits, publication->typeCode, self->typeCode, self->representation)) {
            VOZUVIDdsLog_error(&VOZUVI_LOG_PASSTHROUGH_CHECK_ERROR_s, self->topicName);
        }
        if (!fits) {
            VOZUVIDdsLog_warn(&VOZUVI_LOG_PASSTHROUGH_MISFIT_s, self->topicName);
            return false;
        }
    }
    return true;
}

// Puts the reader on the connection's list for its topic and then switches it to serialized
// samples. The list is how the check of newly discovered publications finds the reader, so a
// reader that could not be listed must not be switched; the caller deletes it.
bool registerForPassThrough(VOZUVIDdsStreamReader *self)
{
    VOZUVIDdsConnection *c = self->connection;
    if (!VOZUVIDds_enter(c->adapter, c->inputEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Input stream EA.");
        return false;
    }
    bool ok = false;
    try {
        VOZUVIDdsInputStreamInfo *info = VOZUVIDdsConnection_lookUpInputStreamInfo(c, self->topicName);
        // The first pass-through reader of a topic makes the topic's entry, and later ones share
        // it.
        if (info == nullptr) {
            info = new VOZUVIDdsInputStreamInfo();
            info->topicName = DDS_String_dup(self->topicName);
            if (info->topicName == nullptr || !c->inputStreamInfos.emplace(self->topicName, info).second) {
                VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVIDdsInputStreamInfo");
                DDS_String_free(info->topicName);
                delete info;
                info = nullptr;
            }
        }
        if (info != nullptr) {
            info->streamReaders.push_back(self);
            self->registeredForPassThrough = true;
            ok = true;
        }
    } catch (...) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVIDdsInputStreamInfo");
    }
    if (!VOZUVIDds_leave(c->adapter, c->inputEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Input stream EA.");
    }
    if (ok) {
        // The two flags are changed together because each read path looks at a different one:
        // passThrough for the serialized read, deserialize for the read with a query, filter or
        // instance.
        std::lock_guard<std::mutex> lock(self->modeMutex);
        self->deserialize = 0;
        self->passThrough = DDS_BOOLEAN_TRUE;
    }
    return ok;
}

void unregisterFromPassThrough(VOZUVIDdsStreamReader *self)
{
    // Most failures and readers that were refused pass-through come here without having been
    // listed. A reader that was listed and later left pass-through is still listed and has to be
    // removed.
    if (!self->registeredForPassThrough) {
        return;
    }
    VOZUVIDdsConnection *c = self->connection;
    const bool locked = VOZUVIDds_enter(c->adapter, c->inputEa);
    if (!locked) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Input stream EA.");
    }
    VOZUVIDdsInputStreamInfo *info = VOZUVIDdsConnection_lookUpInputStreamInfo(c, self->topicName);
    // The entry of the topic remains even when its list becomes empty, ready for the next reader.
    // The erase invalidates the iterator, so the loop must stop there; a reader is listed once.
    if (info != nullptr) {
        for (auto it = info->streamReaders.begin(); it != info->streamReaders.end(); ++it) {
            if (*it == self) {
                info->streamReaders.erase(it);
                break;
            }
        }
    }
    self->registeredForPassThrough = false;
    if (locked && !VOZUVIDds_leave(c->adapter, c->inputEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Input stream EA.");
    }
}

void readerDelete(VOZUVIDdsStreamReader *self)
{
    // Must come first: the lookup needs topicName, which readerFinalize frees, and the check of
    // publication types follows the pointers in the list, which must not lead to a deleted reader.
    unregisterFromPassThrough(self);
    readerFinalize(self);
    delete self;
}

// ---- Update ----

void tableUpdate(void *u, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    // Applies new settings in three steps: QoS, then filter, then the propagation flags. A failing
    // step sets the error and returns, so the steps before it stay applied and those after it keep
    // their old values.
    VOZUVIDdsStreamReader *self = reader_of(u);
    VOZUVICfgFileRouteStreamPort *port = VOZUVIDdsStream_getPortFromProperties(properties);
    if (port == nullptr) {
        VOZUVIDdsLog_warn(&QEL_LOG_INVALID_s, "Not a dds input");
        setError(env, 0, "Not a dds input");
        return;
    }
    if (!port->parent.readerQosNotConfigured) {
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        if (!configureDataReaderQos(self, &qos, port)) {
            DDS_DataReaderQos_finalize(&qos);
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error configuring reader QoS");
            setError(env, 1, "error configuring reader QoS");
            return;
        }
        const DDS_ReturnCode_t rc = DDS_DataReader_set_qos(self->reader, &qos);
        DDS_DataReaderQos_finalize(&qos);
        if (rc != DDS_RETCODE_OK) {
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error updating Data Reader QoS");
            setError(env, rc, "error updating Data Reader QoS");
            return;
        }
    }
    if (self->contentFilteredTopic != nullptr) {
        const char *expression = port->parent.contentFilterExpression;
        const DDS_StringSeq *parameters = &port->parent.contentFilterParameters;
        // An empty or missing expression does not remove the filter in use; the old one stays. A
        // non-empty expression counts as new even when its text is unchanged.
        const bool newExpression = expression != nullptr && expression[0] != '\0';
        // The lengths are compared first, which also keeps the loop within both sequences, and the
        // loop stops at the first difference. Parameters 1, 2 against 1, 3 differ at index 1. A
        // null string counts as equal to an empty one.
        bool parametersDiffer = DDS_StringSeq_get_length(parameters) != DDS_StringSeq_get_length(&self->filterParameters);
        for (DDS_Long i = 0; !parametersDiffer && i < DDS_StringSeq_get_length(parameters); ++i) {
            const char *a = *DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(parameters), i);
            const char *b = *DDS_StringSeq_get_reference(&self->filterParameters, i);
            parametersDiffer = std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") != 0;
        }
        if (newExpression || parametersDiffer) {
            // The filter tracker reads the configured filter: it lets go of the reader first.
            if (!VOZUVIDdsConnection_disableFilterPropagationForSR(self->connection, self)) {
                VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "disable filter propagation");
                VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error updating filter information");
                setError(env, 0, "disable filter propagation");
                return;
            }
            if (newExpression && DDS_String_replace(&self->filterExpression, expression) == nullptr) {
                VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy filter expression from configuration");
                VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error updating filter information");
                setError(env, 0, "error updating filter expression");
                return;
            }
            if (parametersDiffer && DDS_StringSeq_copy(&self->filterParameters, parameters) == nullptr) {
                VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy expression parameters from configuration");
                VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error updating filter information");
                setError(env, 0, "error updating expression parameters");
                return;
            }
            // Parameters alone do not make a filter: a reader that was never given an expression
            // keeps propagating without a configured filter.
            self->configuredFilterInUse = self->filterExpression != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
            // Without a configured filter the topic's expression is not touched here, as it then
            // belongs to filter propagation.
            if (self->configuredFilterInUse &&
                DDS_ContentFilteredTopic_set_expression(self->contentFilteredTopic, self->filterExpression,
                                                        &self->filterParameters) != DDS_RETCODE_OK) {
                VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error updating filter information");
                setError(env, 0, "error updating filter information");
                return;
            }
        }
        // Propagation as the route now says: (re)enabled, it recomputes with the new filter.
        if (!VOZUVIDdsStreamReader_updateFilterPropagation(self)) {
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error updating filter information");
            setError(env, 0, "error updating filter information");
            return;
        }
    }
    // retrieveSampleBuffer reads these for each loan, so the next read follows the new settings.
    // The batch size, completeKeys and the representation are fixed at creation and do not change
    // with an update.
    self->propagateDispose = port->parent.propagateDispose;
    self->propagateUnregister = port->parent.propagateUnregister;
}

}  // namespace

// ---- Shared with the writer ----

VOZUVICfgFileRouteStreamPort *VOZUVIDdsStream_getPortFromProperties(const QEL_RoutingServiceProperties *properties)
{
    // Accepts just one shape: a single property with the expected name and a value. Null means
    // that the stream is not a route port of this adapter, and callers report it as not being a
    // DDS input.
    if (properties == nullptr || properties->count != 1 || properties->properties == nullptr ||
        properties->properties[0].name == nullptr ||
        std::strcmp(properties->properties[0].name, VOZUVI_DDS_PORT_PROPERTY_NAME) != 0 ||
        properties->properties[0].value == nullptr) {
        return nullptr;
    }
    // The value is not text: the char pointer is the address of the port object itself, passed
    // through the property list. The port is therefore borrowed from the configuration and must
    // not be freed or treated as a string.
    auto *port = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(const_cast<char *>(properties->properties[0].value));
    return port->parent.kind == VOZUVI_XML_STREAM_PORT_KIND_ROUTE ? port : nullptr;
}

// The route is found through the XML tree: it is the user data of the element that encloses the
// port's. Null comes back for a null port, an element without a parent, or a parent without user
// data.
VOZUVICfgFileAbstractRoute *VOZUVIDdsStream_getRouteOfPort(const VOZUVICfgFileStreamPort *port)
{
    QELXMLUTILSObject *parent = port != nullptr ? QELXMLUTILSObject_getParent(port->element) : nullptr;
    return parent != nullptr ? static_cast<VOZUVICfgFileAbstractRoute *>(QELXMLUTILSObject_getUserData(parent)) : nullptr;
}

const VESK_SerializedSample *VOZUVIDdsSample_getSerializedSample(const void *sample)
{
    // Null tells the caller that the pointer is to be treated as an ordinary sample, or that there
    // was no sample at all. A non-null result belongs to the loan and is valid until that loan is
    // returned.
    const auto *ref = static_cast<const VOZUVIDdsSerializedSampleRef *>(sample);
    return ref != nullptr && ref->mark == VOZUVI_DDS_SERIALIZED_SAMPLE_MARK ? ref->sample : nullptr;
}

void VOZUVIDdsStreamReader_leavePassThrough(VOZUVIDdsStreamReader *self)
{
    // The lock makes a selector read in progress finish in the mode it began with. Loans already
    // handed out keep their references; only later reads are decoded. The reader stays on the
    // topic's list, where the check below now skips it.
    std::lock_guard<std::mutex> lock(self->modeMutex);
    self->deserialize = 1;
    self->passThrough = DDS_BOOLEAN_FALSE;
}

// Compares the type of a publication with the type of each pass-through reader of its topic, and
// makes a reader deserialize from then on if the two do not fit. It works one way only: no reader
// is put back into pass-through here.
void VOZUVIDdsConnection_checkPassthroughForPublicationType(VOZUVIDdsConnection *self, const char *topicName,
                                                            const DDS_TypeCode *typeCode)
{
    VOZUVIDdsInputStreamInfo *info = VOZUVIDdsConnection_lookUpInputStreamInfo(self, topicName);
    if (info == nullptr || typeCode == nullptr) {
        return;
    }
    for (void *entry : info->streamReaders) {
        auto *reader = static_cast<VOZUVIDdsStreamReader *>(entry);
        if (!reader->passThrough || reader->route->simpleRouteOptimizationForced || reader->typeCode == nullptr) {
            continue;
        }
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        bool stays;
        // A reader that disallows type coercion accepts only an equivalent type. An exception
        // during the comparison counts as not equivalent, so the reader leaves pass-through.
        if (reader->typeConsistency.kind == DDS_DISALLOW_TYPE_COERCION) {
            stays = DDS_TypeCode_equivalent(reader->typeCode, typeCode, &ex) && ex == DDS_NO_EXCEPTION_CODE;
            if (ex != DDS_NO_EXCEPTION_CODE) {
                VOZUVIDdsLog_error(&VOZUVI_LOG_PASSTHROUGH_EQUIVALENCE_s, topicName);
            }
        } else {
            const DDS_Boolean assignable = DDS_TypeCode_is_assignable(reader->typeCode, typeCode, &reader->typeConsistency, &ex);
            if (ex != DDS_NO_EXCEPTION_CODE || !assignable) {
                VOZUVIDdsLog_error(&VOZUVI_LOG_PASSTHROUGH_NOT_ASSIGNABLE_s, topicName);
                // A type that cannot be assigned to the reader's says nothing about the samples
                // the reader does receive, so the mode is left as it is.
                continue;
            }
            // The route's outputs write the reader's type: the publication's samples must fit it.
            DDS_Boolean fits = DDS_BOOLEAN_FALSE;
            if (!VOZUVIDdsAdapter_canFastForwardTypes(&fits, typeCode, reader->typeCode, reader->representation)) {
                VOZUVIDdsLog_error(&VOZUVI_LOG_PASSTHROUGH_TYPE_CHECK_s, topicName);
            }
            // The flag is still false if the check itself failed, so in doubt the reader goes back
            // to decoding.
            stays = fits;
        }
        if (!stays) {
            VOZUVIDdsLog_error(&VOZUVI_LOG_PASSTHROUGH_LEFT_s, topicName);
            VOZUVIDdsStreamReader_leavePassThrough(reader);
        }
    }
}

// Entry by which the engine gets a reader. Built-in topics branch off early to a reader of their
// own kind; other streams go through type registration, port lookup, initialization, pass-through
// and filter propagation. The engine receives the address of the table inside the reader, and its
// user_object leads back to the reader on later calls.
QEL_RoutingServiceStreamReaderExt *VOZUVIDdsConnection_createStreamReader(void *connection, QEL_RoutingServiceSessionExt *session,
                                                                         const QEL_RoutingServiceStreamInfo *streamInfo,
                                                                         const QEL_RoutingServiceProperties *properties,
                                                                         const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                                         QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIDdsConnection *>(connection);
    // Streams registered under a builtin-topic record's type name carry those records: the
    // builtin topic's own (and only its) stream is read under it, so that what takes its samples
    // (an output, a store) knows them for records.
    const char *typeName = streamInfo != nullptr ? streamInfo->type_info.type_name : nullptr;
    const char *recordTopic = DDS_BuiltinTopicData_topic_of_record_typeI(typeName);
    if (streamInfo != nullptr && VOZUVIDdsBuiltin_indexOfTopic(streamInfo->stream_name) >= 0) {
        // The pairing is checked in both directions. Here a built-in topic asked for under another
        // type name is refused; further down an ordinary topic asked for under a record's type
        // name is refused.
        if (recordTopic == nullptr || std::strcmp(recordTopic, streamInfo->stream_name) != 0) {
            char text[256];
            std::snprintf(text, sizeof text, "the built-in topic %s is read with registered type name %s (not %s)",
                          streamInfo->stream_name, recordTypeNameOf(streamInfo->stream_name),
                          typeName != nullptr ? typeName : "(none)");
            logAndSetError(env, 0, text);
            logAndSetError(env, 0, "create built-in StreamReader error");
            return nullptr;
        }
        return VOZUVIDdsBuiltin_createStreamReader(self, streamInfo->stream_name, listener, env);
    }
    if (recordTopic != nullptr) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "the registered type name %s is that of the %s records: topic %s must be read under another one",
                      typeName, recordTopic, streamInfo->stream_name != nullptr ? streamInfo->stream_name : "");
        logAndSetError(env, 0, text);
        logAndSetError(env, 0, "Reader creation error");
        return nullptr;
    }

    if (streamInfo == nullptr || streamInfo->stream_name == nullptr || session == nullptr) {
        logAndSetError(env, 0, "Reader creation error");
        return nullptr;
    }
    VOZUVITypeInfo *type = VOZUVIDdsConnection_registerType(self, streamInfo);
    if (type == nullptr) {
        logAndSetError(env, 0, "Type registration error");
        return nullptr;
    }
    VOZUVICfgFileRouteStreamPort *port = VOZUVIDdsStream_getPortFromProperties(properties);
    if (port == nullptr) {
        logAndSetError(env, 0, "Not a dds input");
        logAndSetError(env, 0, "Reader creation error");
        return nullptr;
    }
    auto *reader = new (std::nothrow) VOZUVIDdsStreamReader();
    if (reader == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct VOZUVIDdsStreamReader");
        logAndSetError(env, 0, "Reader creation error");
        return nullptr;
    }
    if (!readerInitialize(reader, self, static_cast<VOZUVIDdsSession *>(session->user_object), port, streamInfo, type,
                          listener)) {
        VOZUVIDdsLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVIDdsStreamReader object");
        // A plain delete is right here because readerInitialize has already released its contents.
        // After a successful initialization, as in the pass-through step below, readerDelete must
        // be used instead.
        delete reader;
        logAndSetError(env, 0, "Reader creation error");
        return nullptr;
    }
    if (decidePassThrough(reader, streamInfo) && !registerForPassThrough(reader)) {
        logAndSetError(env, 0, "add StreamReader");
        readerDelete(reader);
        return nullptr;
    }
    // The same condition as in readerInitialize, so an input that gets here already reads through
    // a content-filtered topic of its own, whose expression propagation can change.
    if (reader->route->filterPropagationEnabled && port->parent.ddsPort &&
        !VOZUVIDdsConnection_enableFilterPropagationForSR(self, reader)) {
        logAndSetError(env, 0, "enable filter propagation error"); // the reader still serves
    }
    return &reader->table;
}

void VOZUVIDdsConnection_deleteStreamReader(void *connection, QEL_RoutingServiceStreamReaderExt *streamReader,
                                            QEL_RoutingServiceEnvironment *env)
{
    if (streamReader == nullptr || streamReader->user_object == nullptr) {
        return;
    }
    // Readers of built-in topics are offered to their own module first. The cast in reader_of
    // holds only for readers created by readerInitialize, so it must come after this.
    if (connection != nullptr &&
        VOZUVIDdsBuiltin_deleteStreamReader(&static_cast<VOZUVIDdsConnection *>(connection)->builtin, streamReader)) {
        return;
    }
    VOZUVIDdsStreamReader *reader = reader_of(streamReader->user_object);
    // The filter tracker must be done with the reader before it goes.
    if (!VOZUVIDdsConnection_disableFilterPropagationForSR(reader->connection, reader)) {
        logAndSetError(env, 0, "disable filter propagation error");
        // The reader is kept alive in this case, since the tracker might still hold a pointer to
        // it.
        return;
    }
    readerDelete(reader);
}

// The create function's address serves as the adapter's signature. It allows a caller to find out
// whose connection it has before the opaque user_object is cast to this adapter's type.
DDS_Boolean VOZUVIDdsAdapter_ownsConnection(const QEL_RoutingServiceConnectionExt *connection)
{
    // Only this adapter's connections create their readers with this function.
    return connection != nullptr && connection->create_stream_reader == VOZUVIDdsConnection_createStreamReader
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// Gives the DDS DataReader behind an engine stream reader, or null for a missing argument or a
// connection of another adapter. The DataReader remains owned by its stream reader or by the
// connection and must not be deleted by the caller.
DDS_DataReader *VOZUVIDdsStreamReader_getDataReader(const QEL_RoutingServiceConnectionExt *connection,
                                                    const QEL_RoutingServiceStreamReaderExt *streamReader)
{
    // Only this adapter's connections create their readers with this function.
    if (connection == nullptr || streamReader == nullptr || streamReader->user_object == nullptr ||
        connection->user_object == nullptr || connection->create_stream_reader != VOZUVIDdsConnection_createStreamReader) {
        return nullptr;
    }
    const auto *ddsConnection = static_cast<const VOZUVIDdsConnection *>(connection->user_object);
    // Readers of the built-in topics are simple readers over the connection's cache readers.
    DDS_DataReader *builtinReader = nullptr;
    // Tried before the cast below for the same reason as in the delete function: a built-in
    // topic's stream reader is not a VOZUVIDdsStreamReader.
    if (VOZUVIDdsBuiltin_findDataReader(&ddsConnection->builtin, streamReader, &builtinReader)) {
        return builtinReader;
    }
    return reader_of(streamReader->user_object)->reader;
}
