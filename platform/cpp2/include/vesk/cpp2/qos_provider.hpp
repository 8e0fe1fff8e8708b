// The QoS provider of the class-style API: QoS profiles loaded from the standard sources and from
// texts given by the caller, looked up by profile name (and topic name for readers and writers).
//
//   qel::core::QosProviderParams params;
//   params.string_profile({xml_text}).ignore_user_profile(true).ignore_environment_profile(true)
//         .ignore_resource_profile(true);
//   qel::core::QosProvider provider(params);
//   auto rq = provider->datareader_qos("Lib::Profile", "TopicName");
//
// Profile names are "library::profile". An empty name selects the profile marked
// is_default_qos="true" that was loaded last, or the DDS defaults when there is none; for the
// participant-factory QoS the profile marked is_default_participant_factory_profile="true" comes
// first. A profile
// that does not exist raises dds::core::InvalidArgumentError; a profile that exists but does not
// resolve (unknown base, cycle) raises dds::core::Error. Texts are parsed with the XML layer's
// limits (no entities, no network, size and depth caps).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/cpp2/qos.hpp"

struct DDS_XMLParser;
struct DDS_XMLObject;

namespace qel::core {

class VESKCPP2_API QosProviderParams {
public:
    QosProviderParams() = default;

    // XML texts parsed together as one document, after the other sources.
    const std::vector<std::string> &string_profile() const { return string_profile_; }
    QosProviderParams &string_profile(std::vector<std::string> texts)
    {
        string_profile_ = std::move(texts);
        return *this;
    }
    // URL groups (file paths, "file://path", str://"<xml/>", separated by ';'), after the
    // standard sources and before string_profile.
    const std::vector<std::string> &url_profile() const { return url_profile_; }
    QosProviderParams &url_profile(std::vector<std::string> urls)
    {
        url_profile_ = std::move(urls);
        return *this;
    }
    // Skip "USER_QOS_PROFILES.xml" of the working directory.
    bool ignore_user_profile() const { return ignore_user_profile_; }
    QosProviderParams &ignore_user_profile(bool v)
    {
        ignore_user_profile_ = v;
        return *this;
    }
    // Skip the URL group in the environment variable VESK_QOS_PROFILES.
    bool ignore_environment_profile() const { return ignore_environment_profile_; }
    QosProviderParams &ignore_environment_profile(bool v)
    {
        ignore_environment_profile_ = v;
        return *this;
    }
    // Skip "$VESKHOME/resource/xml/VESK_QOS_PROFILES.xml".
    bool ignore_resource_profile() const { return ignore_resource_profile_; }
    QosProviderParams &ignore_resource_profile(bool v)
    {
        ignore_resource_profile_ = v;
        return *this;
    }

private:
    std::vector<std::string> string_profile_;
    std::vector<std::string> url_profile_;
    bool ignore_user_profile_ = false;
    bool ignore_environment_profile_ = false;
    bool ignore_resource_profile_ = false;
};

// Loads the sources once at construction: the built-in profiles, then the standard files and
// environment (unless ignored), then url_profile and string_profile. A source that exists but
// does not parse raises dds::core::Error. Look-ups may come from several threads.
class VESKCPP2_API QosProviderImpl {
public:
    explicit QosProviderImpl(const QosProviderParams &params);
    ~QosProviderImpl();
    QosProviderImpl(const QosProviderImpl &) = delete;
    QosProviderImpl &operator=(const QosProviderImpl &) = delete;

    dds::domain::qos::DomainParticipantFactoryQos participant_factory_qos(const std::string &profile = "") const;
    dds::domain::qos::DomainParticipantQos participant_qos(const std::string &profile = "") const;
    dds::pub::qos::PublisherQos publisher_qos(const std::string &profile = "") const;
    dds::sub::qos::SubscriberQos subscriber_qos(const std::string &profile = "") const;
    // Reader and writer QoS for a topic: the profile's QoS element whose topic_filter matches the
    // topic name, else the one without a filter.
    dds::sub::qos::DataReaderQos datareader_qos(const std::string &profile = "", const std::string &topic_name = "") const;
    dds::pub::qos::DataWriterQos datawriter_qos(const std::string &profile = "", const std::string &topic_name = "") const;

    const QosProviderParams &params() const { return params_; }
    // The root of the loaded profile tree (read it under no other thread's look-up).
    const DDS_XMLObject *native_root() const { return root_; }

private:
    // The profile's full name for a look-up: the given one, or the default profile's, or empty
    // (DDS defaults); raises InvalidArgumentError when a named profile does not exist.
    std::string resolve(const std::string &profile) const;

    QosProviderParams params_;
    DDS_XMLParser *parser_ = nullptr;
    DDS_XMLObject *root_ = nullptr;
    mutable std::mutex mutex_;
};

// A reference to a shared QosProviderImpl.
class VESKCPP2_API QosProvider {
public:
    explicit QosProvider(const QosProviderParams &params) : impl_(std::make_shared<QosProviderImpl>(params)) {}
    explicit QosProvider(std::shared_ptr<QosProviderImpl> impl) : impl_(std::move(impl))
    {
        if (!impl_) throw dds::core::NullReferenceError("null QosProviderImpl");
    }

    QosProviderImpl *operator->() const { return impl_.get(); }
    QosProviderImpl &operator*() const { return *impl_; }
    const std::shared_ptr<QosProviderImpl> &delegate() const { return impl_; }

    dds::domain::qos::DomainParticipantFactoryQos participant_factory_qos(const std::string &profile = "") const
    {
        return impl_->participant_factory_qos(profile);
    }
    dds::domain::qos::DomainParticipantQos participant_qos(const std::string &profile = "") const
    {
        return impl_->participant_qos(profile);
    }
    dds::pub::qos::PublisherQos publisher_qos(const std::string &profile = "") const { return impl_->publisher_qos(profile); }
    dds::sub::qos::SubscriberQos subscriber_qos(const std::string &profile = "") const
    {
        return impl_->subscriber_qos(profile);
    }
    dds::sub::qos::DataReaderQos datareader_qos(const std::string &profile = "", const std::string &topic = "") const
    {
        return impl_->datareader_qos(profile, topic);
    }
    dds::pub::qos::DataWriterQos datawriter_qos(const std::string &profile = "", const std::string &topic = "") const
    {
        return impl_->datawriter_qos(profile, topic);
    }

private:
    std::shared_ptr<QosProviderImpl> impl_;
};

namespace builtin_profiles::qos_lib {
// "BuiltinQosLib::Generic.Monitoring2"
VESKCPP2_API const std::string &generic_monitoring2();
} // namespace builtin_profiles::qos_lib

} // namespace qel::core
