// The QoS provider over the XML layer's QoS profile tree.
#include "vesk/cpp2/qos_provider.hpp"

#include "vesk/xml/qos_profile.h"

#include "log.hpp"

namespace qel::core {

namespace {

// Fills a C string sequence with copies of the texts.
void fill_string_seq(DDS_StringSeq &seq, const std::vector<std::string> &texts)
{
    // Length and maximum are both set to the number of texts, so each index in the loop has a
    // slot. With two texts, slots 0 and 1 exist and the maximum is 2.
    if (!DDS_StringSeq_ensure_length(&seq, static_cast<DDS_Long>(texts.size()), static_cast<DDS_Long>(texts.size()))) {
        throw qel::core::OutOfMemoryError("QoS provider profile list");
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        // The address of the slot is needed, not its value, because the replace call stores a new
        // string pointer there. The sequence thus holds its own copies, which finalizing it frees,
        // and the source texts need not outlive it.
        char **slot = DDS_StringSeq_get_reference(&seq, static_cast<DDS_Long>(i));
        if (DDS_String_replace(slot, texts[i].c_str()) == nullptr) throw qel::core::OutOfMemoryError("QoS provider profile text");
    }
}

// The profile policy the standard loader reads, released on scope exit.
struct ProfilePolicy {
    DDS_ProfileQosPolicy native{};
    ProfilePolicy()
    {
        // The sequences must be initialized before fill_string_seq resizes them and before the
        // destructor finalizes them, even if they are never filled.
        DDS_StringSeq_initialize(&native.string_profile);
        DDS_StringSeq_initialize(&native.url_profile);
        DDS_StringSeq_initialize(&native.string_profile_dtd);
    }
    // Also runs when the provider's constructor throws halfway, for instance when the second fill
    // runs out of memory after the first succeeded.
    ~ProfilePolicy()
    {
        DDS_StringSeq_finalize(&native.string_profile);
        DDS_StringSeq_finalize(&native.url_profile);
        DDS_StringSeq_finalize(&native.string_profile_dtd);
    }
    // A copy would share the sequence buffers, and both destructors would then free them.
    ProfilePolicy(const ProfilePolicy &) = delete;
    ProfilePolicy &operator=(const ProfilePolicy &) = delete;
};

// The result points into the given string, so it may be used only while that string lives and is
// unchanged. Here it is consumed within the same call.
const char *topic_or_null(const std::string &topic)
{
    return topic.empty() ? nullptr : topic.c_str();
}

} // namespace

// The parser and the loaded tree live as long as the provider, and the QoS getters read from that
// tree. The policy is needed only while loading, so it is a local object.
QosProviderImpl::QosProviderImpl(const QosProviderParams &params) : params_(params)
{
    ProfilePolicy policy;
    fill_string_seq(policy.native.string_profile, params.string_profile());
    fill_string_seq(policy.native.url_profile, params.url_profile());
    policy.native.ignore_user_profile = params.ignore_user_profile() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    policy.native.ignore_environment_profile = params.ignore_environment_profile() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    policy.native.ignore_resource_profile = params.ignore_resource_profile() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;

    parser_ = DDS_XMLParser_new();
    if (parser_ == nullptr) throw EntityCreationError("DDS_XMLParser");
    root_ = DDS_XMLParser_load_standard_qos_profiles(parser_, nullptr, &policy.native, DDS_BOOLEAN_FALSE);
    if (root_ == nullptr) {
        // A constructor that throws does not get its destructor run, so the parser has to be
        // deleted by hand here.
        DDS_XMLParser_delete(parser_);
        parser_ = nullptr;
        throw dds::core::Error("failed to load QoS profiles (see the XML error logged before)");
    }
}

QosProviderImpl::~QosProviderImpl()
{
    // The tree goes first, because freeing it still needs the parser.
    if (root_ != nullptr) DDS_XMLParser_free_dom(parser_, root_);
    if (parser_ != nullptr) DDS_XMLParser_delete(parser_);
}

// Turns the caller's profile argument into the name that lookup() uses. An empty argument selects
// the default profile of the tree; if there is none, the result stays empty and lookup() returns
// the DDS defaults. It reads the shared tree without locking, so the getters call it with mutex_
// held.
std::string QosProviderImpl::resolve(const std::string &profile) const
{
    if (profile.empty()) {
        DDS_XMLObject *def = DDS_XMLParser_get_default_qos_profile(root_);
        return def != nullptr ? std::string(DDS_XMLObject_get_fully_qualified_name(def)) : std::string();
    }
    // An unknown name is rejected here, so the caller gets an InvalidArgumentError that quotes the
    // name before any QoS is resolved.
    if (DDS_XMLObject_lookup(root_, profile.c_str()) == nullptr) {
        throw dds::core::InvalidArgumentError("QoS profile not found: '" + profile + "'");
    }
    return profile;
}

namespace {

// The DDS defaults without a profile name, else the profile's QoS. Errors are mapped by return
// code: BAD_PARAMETER for an unknown profile, ERROR for one that does not resolve.
template <typename Result, typename Get>
Result lookup(const std::string &name, Get &&get)
{
    Result result;
    if (name.empty()) return result;
    // The callback writes into the native struct inside the result, on top of the
    // default-constructed values.
    const DDS_ReturnCode_t rc = get(name.c_str(), &result.native());
    if (rc != DDS_RETCODE_OK) qel::core::detail::throw_return_code_ex(rc, "QoS profile '" + name + "' does not resolve");
    return result;
}

} // namespace

dds::domain::qos::DomainParticipantFactoryQos QosProviderImpl::participant_factory_qos(const std::string &profile) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a name: the profile marked as the default participant-factory profile, else as
    // the default profile.
    std::string name = profile;
    if (name.empty()) {
        // Names are tried in turn: the factory default, then, through resolve() with a still empty
        // name, the general default profile, then the plain DDS defaults.
        if (DDS_XMLObject *def = DDS_XMLParser_get_default_participant_factory_profile(root_)) {
            name = DDS_XMLObject_get_fully_qualified_name(def);
        }
    }
    return lookup<dds::domain::qos::DomainParticipantFactoryQos>(resolve(name), [&](const char *n, auto *out) {
        return DDS_XMLQosProfile_get_participant_factory_qos(root_, n, out);
    });
}

dds::domain::qos::DomainParticipantQos QosProviderImpl::participant_qos(const std::string &profile) const
{
    // The lock covers both resolve() and the getter, since both walk the same tree. The other
    // getters follow the same pattern.
    std::lock_guard<std::mutex> lock(mutex_);
    return lookup<dds::domain::qos::DomainParticipantQos>(
        resolve(profile), [&](const char *n, auto *out) { return DDS_XMLQosProfile_get_participant_qos(root_, n, out); });
}

dds::pub::qos::PublisherQos QosProviderImpl::publisher_qos(const std::string &profile) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lookup<dds::pub::qos::PublisherQos>(
        resolve(profile), [&](const char *n, auto *out) { return DDS_XMLQosProfile_get_publisher_qos(root_, n, out); });
}

dds::sub::qos::SubscriberQos QosProviderImpl::subscriber_qos(const std::string &profile) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lookup<dds::sub::qos::SubscriberQos>(
        resolve(profile), [&](const char *n, auto *out) { return DDS_XMLQosProfile_get_subscriber_qos(root_, n, out); });
}

dds::sub::qos::DataReaderQos QosProviderImpl::datareader_qos(const std::string &profile, const std::string &topic_name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The generic out parameter lets the lambda take whatever native struct type the result class
    // exposes.
    return lookup<dds::sub::qos::DataReaderQos>(resolve(profile), [&](const char *n, auto *out) {
        return DDS_XMLQosProfile_get_datareader_qos(root_, n, topic_or_null(topic_name), out);
    });
}

dds::pub::qos::DataWriterQos QosProviderImpl::datawriter_qos(const std::string &profile, const std::string &topic_name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lookup<dds::pub::qos::DataWriterQos>(resolve(profile), [&](const char *n, auto *out) {
        // An empty topic name is passed as null, so the C call can tell "no topic given" from a
        // name.
        return DDS_XMLQosProfile_get_datawriter_qos(root_, n, topic_or_null(topic_name), out);
    });
}

namespace builtin_profiles::qos_lib {

const std::string &generic_monitoring2()
{
    // Built on the first call, and thread-safe by the rules for local statics. Callers in other
    // static initializers can use it, and the reference stays valid until the statics are
    // destroyed.
    static const std::string name = "BuiltinQosLib::Generic.Monitoring2";
    return name;
}

} // namespace builtin_profiles::qos_lib

} // namespace qel::core
