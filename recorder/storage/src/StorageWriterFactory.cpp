// Loading of storage writer libraries named in the configuration.
#include "qel/recording/storage/StorageWriterFactory.hpp"

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/StreamInfo.hpp"
#include "qel/routing/log/LogConfig.hpp"

namespace qel::recording::storage {

// Opens a configured library, looks up its create function and calls that function to make storage
// writer records. The steps run in that order, handing on their results through library_,
// library_name_ and create_function_. A record is returned in a shared pointer whose deleter also
// holds the library, so the record may outlive the factory.
void LibraryDeleter::operator()(QELOsapiLibrary *library) const
{
    if (library != nullptr) {
        QELOsapiLibrary_close(library);
    }
}

StorageWriterFactory::StorageWriterFactory(const config::StorageProperty &settings) : settings_(settings) {}

StorageWriterFactory::~StorageWriterFactory() = default;

void StorageWriterFactory::load_storage_library()
{
    const std::string &name = settings_.plugin.dll;
    // An empty name is no error here. On a new factory library_ then stays null, and
    // load_storage_library_function throws instead.
    if (name.empty()) {
        return;
    }
    QELOsapiLibrary *library = QELOsapiLibrary_open(name.c_str(), QEL_OSAPI_LIBRARY_MODE_DECORATE);
    if (library == nullptr) {
        throw qel::rodidave::ServiceException("load_storage_library", QEL_LOG_LIBRARY_OPEN_FAILURE_ss, name,
                                              "cannot be opened");
    }
    char full_name[QEL_OSAPI_LIBRARY_FULL_NAME_MAX + 1] = {0};
    // The full path serves the log only; failing to get it does not stop the load.
    if (QELOsapiLibrary_getFullName(full_name, sizeof full_name, name.c_str())) {
        QEL_RECORDING_LOG(8, "load_storage_library", QEL_LOG_ANY_ss, "loaded storage library ", full_name);
    }
    // Replacing library_ drops just the factory's share of an earlier library, as records made
    // from it hold shares of their own. create_function_ must then be looked up again.
    library_ = std::shared_ptr<QELOsapiLibrary>(library, LibraryDeleter{});
    library_name_ = name;
}

void StorageWriterFactory::load_storage_library_function()
{
    const std::string &function = settings_.plugin.create_function;
    if (!library_) {
        throw qel::rodidave::ServiceException("load_storage_library_function", QEL_LOG_SYMBOL_NOT_FOUND_ss, function,
                                              "no storage library loaded");
    }
    void *symbol = QELOsapiLibrary_getSymbolAddress(library_.get(), function.c_str());
    if (symbol == nullptr) {
        throw qel::rodidave::ServiceException("load_storage_library_function", QEL_LOG_SYMBOL_NOT_FOUND_ss, function,
                                              library_name_);
    }
    // The cast cannot check the signature, so the exported function must match this type exactly.
    create_function_ = reinterpret_cast<QEL_RecordingServiceStorageWriterCreateFunction>(symbol);
}

std::shared_ptr<QEL_RecordingServiceStorageWriter> StorageWriterFactory::create_storage_writer(
    const std::map<std::string, std::string> &properties)
{
    // Guards against a call made before load_storage_library_function has set the pointer.
    if (create_function_ == nullptr) {
        throw qel::rodidave::ServiceException("create_storage_writer", QEL_LOG_ANY_FAILURE_s,
                                              "create QEL_RecordingServiceStorageWriter: no create function loaded");
    }
    QEL_RoutingServiceProperties native{};
    QEL_RoutingServiceProperties_initialize(&native);
    QEL_RecordingServiceStorageWriter *record = nullptr;
    try {
        qel::routing::PropertyAdapter::add_properties_to_native(native, properties);
        record = create_function_(&native);
    } catch (...) {
        // The native properties are released on the failure path as well, before the exception
        // travels on.
        QEL_RoutingServiceProperties_finalize(&native);
        throw;
    }
    // Released as soon as the create function returns, so a record must not keep pointers into
    // these properties.
    QEL_RoutingServiceProperties_finalize(&native);
    if (record == nullptr) {
        throw qel::rodidave::ServiceException("create_storage_writer", QEL_LOG_ANY_FAILURE_s,
                                              "create QEL_RecordingServiceStorageWriter instance from dynamic library");
    }
    try {
        // The library stays open while one of its records lives.
        std::shared_ptr<QELOsapiLibrary> library = library_;
        // delete_instance may run code from the library. The deleter calls it first and gives up
        // its captured share only when it is itself destroyed, so the library cannot close in the
        // middle of the call.
        return std::shared_ptr<QEL_RecordingServiceStorageWriter>(
            record, [library](QEL_RecordingServiceStorageWriter *r) { r->delete_instance(r); });
    } catch (...) {
        record->delete_instance(record);
        throw;
    }
}

std::shared_ptr<QEL_RecordingServiceStorageWriter> StorageWriterFactory::create(
    const std::map<std::string, std::string> &properties)
{
    // Each call repeats the whole sequence, library load included.
    load_storage_library();
    load_storage_library_function();
    return create_storage_writer(properties);
}

}  // namespace qel::recording::storage
