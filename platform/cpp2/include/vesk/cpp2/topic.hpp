// Sample information, builtin-topic data and content filters of the class-style API.
//
// TSampleInfo and the three T*BuiltinTopicData classes have exactly the layout of their C records
// (DDS_SampleInfo, DDS_ParticipantBuiltinTopicData, DDS_PublicationBuiltinTopicData,
// DDS_SubscriptionBuiltinTopicData): one member, the record, at offset 0. A pointer to a C record
// that a read or take returned is used as a pointer to the class (from_native) and the other way
// round (native()). These views own nothing: they are never constructed, copied or destroyed by
// the class API itself; the C layer owns the records.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "vesk/cpp2/core.hpp"
#include "vesk/cpp2/qos.hpp"
#include "vesk/dds/builtin.h"
#include "vesk/dds/infrastructure.h"

namespace qel::core::detail {

// Common part of the views over C records.
template <typename Self, typename C>
class NativeView {
public:
    using native_type = C;
    // Deleting the copy operations here makes each derived view non-copyable as well and leaves it
    // no move operations. A copy would duplicate the pointers inside the record without owning
    // what they point to.
    NativeView(const NativeView &) = delete;
    NativeView &operator=(const NativeView &) = delete;

    const C &native() const noexcept { return native_; }
    C &native() noexcept { return native_; }
    // Reinterprets the record's address and does no work at run time, so the view lives exactly as
    // long as the record. It relies on Self being the class derived from this base and on the
    // layout assertions that follow each view.
    static const Self &from_native(const C &c) noexcept { return *reinterpret_cast<const Self *>(&c); }
    static Self &from_native(C &c) noexcept { return *reinterpret_cast<Self *>(&c); }
    // The pointer forms pass null through as null, so a caller may convert first and test
    // afterwards; the reference forms need an existing record.
    static const Self *from_native(const C *c) noexcept { return reinterpret_cast<const Self *>(c); }
    static Self *from_native(C *c) noexcept { return reinterpret_cast<Self *>(c); }

protected:
    NativeView() = default;
    // Not virtual on purpose: a virtual function would put a table pointer into the object, which
    // ends standard layout and makes the view differ from its record.
    ~NativeView() = default;
    // The only data member a view may have. Another one, here or in a derived class, would make
    // the view larger than its record or end standard layout, and the assertions would stop the
    // build.
    C native_;

    // native_ is protected, so the offset check needs friendship to name it from outside the
    // class.
    template <typename>
    friend struct ViewLayout;
};

// Where a view keeps its record (checked to be offset 0 for every view).
template <typename View>
struct ViewLayout {
    // Evaluated only when instantiated, which must come after the view class is complete.
    static constexpr size_t native_offset = offsetof(View, native_);
};

// Constructing std::string from a null pointer is undefined, so null becomes an empty string;
// callers cannot tell an unset name from an empty one. The result is a copy and stays usable after
// the record is gone.
inline std::string view_string(const char *s) { return s != nullptr ? std::string(s) : std::string(); }

} // namespace qel::core::detail

namespace dds::sub {

class TSampleInfo : public qel::core::detail::NativeView<TSampleInfo, DDS_SampleInfo> {
public:
    bool valid() const noexcept { return native_.valid_data != 0; }
    // The three states are handed on as the plain numbers of the C record, so compare them with
    // the C layer's state constants.
    uint32_t sample_state() const noexcept { return native_.sample_state; }
    uint32_t view_state() const noexcept { return native_.view_state; }
    uint32_t instance_state() const noexcept { return native_.instance_state; }
    // Same value as source_timestamp(); the time of arrival is reception_timestamp().
    dds::core::Time timestamp() const noexcept { return dds::core::Time(native_.source_timestamp); }
    dds::core::Time source_timestamp() const noexcept { return dds::core::Time(native_.source_timestamp); }
    dds::core::Time reception_timestamp() const noexcept { return dds::core::Time(native_.reception_timestamp); }
    // A reference into the record, not a copy: copy the handle if it must outlast the record.
    const DDS_InstanceHandle_t &instance_handle() const noexcept { return native_.instance_handle; }
    const DDS_InstanceHandle_t &publication_handle() const noexcept { return native_.publication_handle; }
    int32_t disposed_generation_count() const noexcept { return native_.disposed_generation_count; }
    int32_t no_writers_generation_count() const noexcept { return native_.no_writers_generation_count; }
    int32_t sample_rank() const noexcept { return native_.sample_rank; }
    int32_t generation_rank() const noexcept { return native_.generation_rank; }
    int32_t absolute_generation_rank() const noexcept { return native_.absolute_generation_rank; }
    int32_t flag() const noexcept { return native_.flag; }
    const DDS_GUID_t &source_guid() const noexcept { return native_.source_guid; }
};
// Equal size lets an array of records be walked as an array of views. If a record had 100 bytes
// and its view 104, element 2 would be read at byte 208 instead of 200.
static_assert(sizeof(TSampleInfo) == sizeof(DDS_SampleInfo) && alignof(TSampleInfo) == alignof(DDS_SampleInfo));
// Standard layout is also what makes offsetof well defined for the next check.
static_assert(std::is_standard_layout_v<TSampleInfo>);
static_assert(qel::core::detail::ViewLayout<TSampleInfo>::native_offset == 0);
using SampleInfo = TSampleInfo;

} // namespace dds::sub

namespace dds::topic {

class TParticipantBuiltinTopicData
    : public qel::core::detail::NativeView<TParticipantBuiltinTopicData, DDS_ParticipantBuiltinTopicData> {
public:
    const DDS_BuiltinTopicKey_t &key() const noexcept { return native_.key; }
    int32_t domain_id() const noexcept { return native_.domain_id; }
    std::string participant_name() const { return qel::core::detail::view_string(native_.participant_name.name); }
    // The Service policy kind the participant announced (NO_SERVICE for peers of other
    // implementations).
    qel::core::policy::ServiceKind service_kind() const noexcept
    {
        // The number is converted without a range check here, so code that switches on the kind
        // should also handle values it does not know.
        return static_cast<qel::core::policy::ServiceKind>(native_.service.kind);
    }
    const DDS_PropertyQosPolicy &property() const noexcept { return native_.property; }
    const DDS_UserDataQosPolicy &user_data() const noexcept { return native_.user_data; }
};

class TPublicationBuiltinTopicData
    : public qel::core::detail::NativeView<TPublicationBuiltinTopicData, DDS_PublicationBuiltinTopicData> {
public:
    const DDS_BuiltinTopicKey_t &key() const noexcept { return native_.key; }
    // Matches the key() of the participant that owns the writer, which links an endpoint to its
    // participant's data.
    const DDS_BuiltinTopicKey_t &participant_key() const noexcept { return native_.participant_key; }
    std::string topic_name() const { return qel::core::detail::view_string(native_.topic_name); }
    std::string type_name() const { return qel::core::detail::view_string(native_.type_name); }
    // The discovered type (a const DDS_TypeCode *), or null.
    const void *type_code() const noexcept { return native_.type_code; }
    const DDS_ReliabilityQosPolicy &reliability() const noexcept { return native_.reliability; }
    const DDS_DurabilityQosPolicy &durability() const noexcept { return native_.durability; }
    qel::core::policy::ServiceKind service_kind() const noexcept
    {
        return static_cast<qel::core::policy::ServiceKind>(native_.service.kind);
    }
    std::string publication_name() const { return qel::core::detail::view_string(native_.publication_name.name); }
};

class TSubscriptionBuiltinTopicData
    : public qel::core::detail::NativeView<TSubscriptionBuiltinTopicData, DDS_SubscriptionBuiltinTopicData> {
public:
    const DDS_BuiltinTopicKey_t &key() const noexcept { return native_.key; }
    const DDS_BuiltinTopicKey_t &participant_key() const noexcept { return native_.participant_key; }
    std::string topic_name() const { return qel::core::detail::view_string(native_.topic_name); }
    std::string type_name() const { return qel::core::detail::view_string(native_.type_name); }
    // As for publications: test for null, then cast to const DDS_TypeCode *. The pointer is
    // borrowed from the record and must not be freed by the caller.
    const void *type_code() const noexcept { return native_.type_code; }
    const DDS_ReliabilityQosPolicy &reliability() const noexcept { return native_.reliability; }
    const DDS_DurabilityQosPolicy &durability() const noexcept { return native_.durability; }
    qel::core::policy::ServiceKind service_kind() const noexcept
    {
        return static_cast<qel::core::policy::ServiceKind>(native_.service.kind);
    }
    std::string subscription_name() const { return qel::core::detail::view_string(native_.subscription_name.name); }
};

// Applies the three TSampleInfo checks to another view, with the class name in the message. The
// last assertion has no semicolon because the line that uses the macro supplies it.
#define VESKCPP2_CHECK_VIEW(View, C)                                                                  \
    static_assert(sizeof(View) == sizeof(C) && alignof(View) == alignof(C), #View " layout");        \
    static_assert(std::is_standard_layout_v<View>, #View " standard layout");                         \
    static_assert(qel::core::detail::ViewLayout<View>::native_offset == 0, #View " record at offset 0")
// NativeView does not check its own layout, so a new view needs its own line here.
VESKCPP2_CHECK_VIEW(TParticipantBuiltinTopicData, DDS_ParticipantBuiltinTopicData);
VESKCPP2_CHECK_VIEW(TPublicationBuiltinTopicData, DDS_PublicationBuiltinTopicData);
VESKCPP2_CHECK_VIEW(TSubscriptionBuiltinTopicData, DDS_SubscriptionBuiltinTopicData);
#undef VESKCPP2_CHECK_VIEW

using ParticipantBuiltinTopicData = TParticipantBuiltinTopicData;
using PublicationBuiltinTopicData = TPublicationBuiltinTopicData;
using SubscriptionBuiltinTopicData = TSubscriptionBuiltinTopicData;

// A content filter: an expression and its parameters (%0, %1, ...). It carries no filter name:
// the SQL filter class is the only one.
class TFilter {
public:
    TFilter() = default;
    // Explicit, so a plain string never turns into a filter unnoticed.
    explicit TFilter(std::string expression) : expression_(std::move(expression)) {}
    TFilter(std::string expression, std::vector<std::string> parameters)
        : expression_(std::move(expression)), parameters_(std::move(parameters))
    {
    }
    // Copies the range [first, last) in order; its first element becomes %0.
    template <typename FwdIterator>
    TFilter(std::string expression, FwdIterator first, FwdIterator last)
        : expression_(std::move(expression)), parameters_(first, last)
    {
    }

    const std::string &expression() const { return expression_; }
    // Replaces only the expression. The parameters stay, so going from an expression with %0 and
    // %1 to one with %0 alone still leaves two stored.
    TFilter &expression(const std::string &e)
    {
        expression_ = e;
        return *this;
    }
    using const_iterator = std::vector<std::string>::const_iterator;
    // With end(), lets a range-based for loop visit the parameters in placeholder order. Changing
    // the parameters can invalidate these iterators.
    const_iterator begin() const { return parameters_.begin(); }
    const_iterator end() const { return parameters_.end(); }
    const std::vector<std::string> &parameters() const { return parameters_; }
    template <typename FwdIterator>
    TFilter &parameters(FwdIterator first, FwdIterator last)
    {
        // Discards the old parameters. The range must not come from this same filter, because
        // vector::assign does not allow iterators into itself.
        parameters_.assign(first, last);
        return *this;
    }
    TFilter &parameters(std::vector<std::string> p)
    {
        parameters_ = std::move(p);
        return *this;
    }
    TFilter &add_parameter(const std::string &p)
    {
        // The new parameter takes the next index: with two already stored, this one becomes %2.
        parameters_.push_back(p);
        return *this;
    }
    // Placeholders with a value run from %0 to %(length - 1); with three parameters, %2 is the
    // last.
    size_t parameters_length() const { return parameters_.size(); }

    friend bool operator==(const TFilter &a, const TFilter &b)
    {
        // Compares text, not meaning: "x > %0" and "x>%0" differ, as do the parameters "1" and
        // "1.0", and order counts.
        return a.expression_ == b.expression_ && a.parameters_ == b.parameters_;
    }
    friend bool operator!=(const TFilter &a, const TFilter &b) { return !(a == b); }

private:
    // Kept as given; this class neither parses it nor checks its placeholders against the
    // parameters.
    std::string expression_;
    std::vector<std::string> parameters_;
};
using Filter = TFilter;

} // namespace dds::topic
