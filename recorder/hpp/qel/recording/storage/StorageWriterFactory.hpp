// Loads the storage library that an output storage names and creates its storage writer.
#ifndef QEL_RECORDING_STORAGE_STORAGE_WRITER_FACTORY_HPP
#define QEL_RECORDING_STORAGE_STORAGE_WRITER_FACTORY_HPP

#include <map>
#include <memory>
#include <string>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/storage/StoragePlugin.h"
#include "vesk/core/osapi.h"

namespace qel::recording::storage {

// Closes a loaded library when its holder goes away.
struct QEL_RECORDING_API LibraryDeleter {
    void operator()(QELOsapiLibrary *library) const;
};

class QEL_RECORDING_API StorageWriterFactory {
public:
    explicit StorageWriterFactory(const config::StorageProperty &settings);
    ~StorageWriterFactory();
    StorageWriterFactory(const StorageWriterFactory &) = delete;
    StorageWriterFactory &operator=(const StorageWriterFactory &) = delete;

    // Opens the library the settings name (through the platform loader with name decoration, as
    // routing plug-in libraries are opened), replacing a handle held from before; without a
    // library name the handle of an earlier load stays. ServiceException
    // ("load_storage_library") with the library-open failure when it cannot be opened.
    void load_storage_library();
    // Looks the configured create function up in the loaded library. ServiceException
    // ("load_storage_library_function") with the symbol-not-found failure, naming the function
    // and the library, when it is absent or when no library is loaded (the look-up never falls
    // back to the whole process).
    void load_storage_library_function();
    // Calls the create function with the connection's properties. The record is owned by the
    // result, whose deleter is the record's delete_instance. ServiceException
    // ("create_storage_writer") "!create QEL_RecordingServiceStorageWriter instance from dynamic
    // library" on a null record.
    std::shared_ptr<QEL_RecordingServiceStorageWriter> create_storage_writer(
        const std::map<std::string, std::string> &properties);

    // The three steps in order.
    std::shared_ptr<QEL_RecordingServiceStorageWriter> create(const std::map<std::string, std::string> &properties);

    const config::StorageProperty &settings() const { return settings_; }

private:
    std::shared_ptr<QELOsapiLibrary> library_;
    std::string library_name_;
    config::StorageProperty settings_;
    QEL_RecordingServiceStorageWriterCreateFunction create_function_ = nullptr;
};

}  // namespace qel::recording::storage

#endif
