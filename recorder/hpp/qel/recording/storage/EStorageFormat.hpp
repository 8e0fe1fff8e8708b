// How a recorded sample is stored.
#ifndef QEL_RECORDING_STORAGE_E_STORAGE_FORMAT_HPP
#define QEL_RECORDING_STORAGE_E_STORAGE_FORMAT_HPP

#include <cstdint>
#include <string>

#include "qel/recording/export.hpp"

namespace qel::recording::storage {

// One of five named formats. Two formats are equal when their kinds are; the name and the data
// representation are never compared.
class QEL_RECORDING_API EStorageFormat {
public:
    enum Kind : int32_t { XCDR_KIND = 0, XCDR2_KIND = 1, XCDR_AUTO_KIND = 2, JSON_SQLITE_KIND = 3, DESERIALIZED_KIND = 4 };

    static EStorageFormat XCDR();
    static EStorageFormat XCDR2();
    static EStorageFormat XCDR_AUTO();
    static EStorageFormat JSON_SQLITE();
    static EStorageFormat DESERIALIZED();

    int32_t kind() const { return kind_; }
    const std::string &name() const { return name_; }
    EStorageFormat &name(const std::string &n)
    {
        name_ = n;
        return *this;
    }
    // The middleware's data-representation id used to serialize a sample (-1 for the JSON and
    // deserialized formats).
    int16_t data_representation() const { return data_representation_; }

    friend bool operator==(const EStorageFormat &a, const EStorageFormat &b) { return a.kind_ == b.kind_; }
    friend bool operator!=(const EStorageFormat &a, const EStorageFormat &b) { return !(a == b); }

private:
    EStorageFormat(int32_t kind, std::string name, int16_t representation)
        : kind_(kind), name_(std::move(name)), data_representation_(representation)
    {
    }

    int32_t kind_;
    std::string name_;
    int16_t data_representation_;
};

}  // namespace qel::recording::storage

#endif
