// The converter's CSV output: the csv element of an output_storage, written by the
// storage-utilities library "qelstorageutils" as the storage plug-in "CsvStorageWriter".
#ifndef QEL_RECORDING_CONFIG_CSV_OUTPUT_STORAGE_PROPERTY_HPP
#define QEL_RECORDING_CONFIG_CSV_OUTPUT_STORAGE_PROPERTY_HPP

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"

namespace qel::recording::config {

class QEL_RECORDING_API CsvOutputStorageProperty : public StorageUtilsProperty {
public:
    // The plug-in "CsvStorageWriter" of "qelstorageutils" for csv elements of an output_storage,
    // with both maps filled.
    CsvOutputStorageProperty();

    void populate_tag_to_property_map() override;
    void populate_tag_to_processor_map() override;
};

}  // namespace qel::recording::config

#endif
