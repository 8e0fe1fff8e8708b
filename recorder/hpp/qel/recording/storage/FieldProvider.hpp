// The ordered column list of one recorded stream, the current table layout (version 2.0) and the
// versioned component that creates column lists.
#ifndef QEL_RECORDING_STORAGE_FIELD_PROVIDER_HPP
#define QEL_RECORDING_STORAGE_FIELD_PROVIDER_HPP

#include <memory>
#include <vector>

#include "qel/recording/export.hpp"
#include "qel/recording/storage/EStorageFormat.hpp"
#include "qel/recording/storage/FieldModel.hpp"
#include "qel/rodidave/util/ComponentVersion.hpp"
#include "qel/routing/StreamInfo.hpp"

namespace qel::recording::storage {

class QEL_RECORDING_API FieldProvider {
public:
    using Fields = std::vector<std::shared_ptr<FieldModel>>;

    // Takes ownership of the provider (deleted here when shared ownership cannot be made).
    FieldProvider(const EStorageFormat &format, bool keyed, FieldValueProvider *provider);
    virtual ~FieldProvider();

    const EStorageFormat &format() const { return format_; }
    bool keyed() const { return keyed_; }
    // The columns in table order.
    const Fields &fields() const { return fields_; }
    const std::shared_ptr<FieldValueProvider> &value_provider() const { return value_provider_; }

protected:
    EStorageFormat format_;
    bool keyed_;
    Fields fields_;
    std::shared_ptr<FieldValueProvider> value_provider_;
};

// Table layout 2.0: 28 columns for a user-data stream (27 without the sample for DESERIALIZED;
// the sample is the seventh), 48, 73 and 67 for the participant, publication and subscription
// discovery tables.
class QEL_RECORDING_API FieldProvider_2_0 : public FieldProvider {
public:
    static const rodidave::util::ComponentVersion VERSION;

    FieldProvider_2_0(const routing::StreamInfo &stream, const EStorageFormat &format);
    ~FieldProvider_2_0() override;

    void prepare_participant_fields(Fields &fields);
    void prepare_publication_fields(Fields &fields);
    void prepare_subscription_fields(Fields &fields);
    void prepare_user_type_fields(Fields &fields, const EStorageFormat &format);

private:
    // reception and source timestamps, valid data
    void prepare_leading_sampleinfo_fields(Fields &fields);
    // instance state, handle and handle validity
    void prepare_instance_fields(Fields &fields);
    // the 21 sample-info columns that follow the sample in a user-data table
    void prepare_after_sample_fields(Fields &fields);
    // the instance columns, then those 21
    void prepare_trailing_sampleinfo_fields(Fields &fields);
};

// "Field Provider component" 2.0.
class QEL_RECORDING_API FieldProviderFactory : public rodidave::util::VersionableComponent<rodidave::util::ComponentVersion> {
public:
    FieldProviderFactory();
    ~FieldProviderFactory() override;

    FieldProvider *create(const routing::StreamInfo &stream, const EStorageFormat &format) const;
    // Refuses a layout stored by a newer tool before anything is built.
    FieldProvider *create(const rodidave::util::ComponentVersion &stored, const routing::StreamInfo &stream,
                          const EStorageFormat &format) const;
};

}  // namespace qel::recording::storage

#endif
