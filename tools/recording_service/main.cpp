// The recording tools launcher: the role word and the options are parsed by the recording
// library; the verbosities and the log format are applied to the logger.
//
// record, replay and convert build the service from the configuration and run it until SIGINT or
// SIGTERM, or until the service asks to shut down (a replay or conversion that has ended).
//
// Exit codes: 0 for -help, -version, a successful xmlconvert or index and a service run that ended
// as asked; 1 when xmlconvert cannot convert, index cannot index, a conversion finds nothing to
// convert or the service cannot be created or run (the reason on standard error or in the log); 2
// for a usage error (the reason on standard error).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>

#include "qel/recording/RecordingServiceImpl.hpp"
#include "qel/recording/config/XmlSupport.hpp"
#include "qel/recording/service/Service.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/recording/storage/filesets/InputFileSetModel.hpp"
#include "qel/recording/service/ApplicationProperty.hpp"
#include "stop_signals.hpp"
#include "vesk/core/log.h"
#include "vesk/cpp2/config.hpp"

namespace {

namespace fs = std::filesystem;

// "<input>_converted.xml", the input's ".xml" ending dropped.
std::string default_output_name(const std::string &input)
{
    const std::string xml = ".xml";
    std::string base = input;
    if (base.size() > xml.size() && base.compare(base.size() - xml.size(), xml.size(), xml) == 0) {
        base.resize(base.size() - xml.size());
    }
    return base + "_converted.xml";
}

bool same_file(const std::string &a, const std::string &b)
{
    std::error_code error;
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

// Writes the document to a new file; an existing file is never replaced. False (with the reason
// on standard error) when the file exists or cannot be written; a partly written file is removed.
bool write_new_file(const QELXMLUTILSObject *document, const std::string &path)
{
    FILE *out = std::fopen(path.c_str(), "wx");
    if (out == nullptr) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "output file '%s' exists: remove it or name another with -cfgFileOut\n", path.c_str());
        } else {
            std::fprintf(stderr, "cannot create output file '%s': %s\n", path.c_str(), std::strerror(errno));
        }
        return false;
    }
    QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
    context.fout = out;
    QELXMLSaveContext_initialize(&context);
    const bool saved = QELXMLUTILSObject_save(document, &context, QELXMLUTILS_SAVE_ELEMENT) && !context.error;
    const bool closed = std::fclose(out) == 0;
    if (!saved || !closed) {
        std::fprintf(stderr, "cannot write output file '%s'\n", path.c_str());
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// xmlconvert: reads and validates the older document, translates it and writes the current one.
int convert_xml(const qel::recording::ServiceProperty &property)
{
    using qel::recording::config::XmlSupport;
    const std::string output = property.cfg_file_out.empty() ? default_output_name(property.cfg_file)
                                                             : property.cfg_file_out;
    if (same_file(output, property.cfg_file)) {
        std::fprintf(stderr, "output file '%s' is the input file: name another with -cfgFileOut\n", output.c_str());
        return 1;
    }
    if (fs::exists(output)) {
        std::fprintf(stderr, "output file '%s' exists: remove it or name another with -cfgFileOut\n", output.c_str());
        return 1;
    }
    XmlSupport::initialize_globals();
    int status = 1;
    try {
        XmlSupport support(property);
        support.parse_and_process_config_files(property);
        if (support.xml_root() == nullptr) {
            std::fprintf(stderr, "no configuration loaded from '%s'\n", property.cfg_file.c_str());
        } else {
            const auto converted = support.transform_to_recorder_xml();
            if (write_new_file(converted.get(), output)) {
                std::printf("converted '%s' into '%s'\n", property.cfg_file.c_str(), output.c_str());
                status = 0;
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    XmlSupport::finalize_globals();
    return status;
}

// index: opens the recording in -dbDirectory like a replay of the whole recording would, then builds
// its instance history index for reception times (mode instances) or adds the timestamp indexes
// to its user-data tables (mode tables).
int index_recording(const qel::recording::ServiceProperty &property)
{
    using namespace qel::recording;
    try {
        config::SqliteInputFileSetProperty settings;
        settings.database_dir(property.db_directory);
        config::TimeRangeProperty range;
        storage::filesets::InputFileSetModel model;
        model.set_properties(settings, range, true);
        const auto instance =
            model.instantiate(model.find_file_set_version(), range, config::RECEPTION_TIMESTAMP, false);
        if (property.index_mode == 1) {
            instance->add_sqlite_indexes();
            std::printf("timestamp indexes added to the tables of '%s'\n", property.db_directory.c_str());
            return 0;
        }
        auto &history = instance->metadata_file()->instance_history_table();
        if (history.exists() && history.has_index_for(config::RECEPTION)) {
            std::printf("the recording in '%s' has an instance index already\n", property.db_directory.c_str());
            return 0;
        }
        instance->build_instance_index(config::RECEPTION);
        std::printf("instance index built for the recording in '%s'\n", property.db_directory.c_str());
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// The service's shutdown request (a replay or conversion that has ended, a remote command) ends
// the main thread's wait as a stop signal does.
class SignalShutdownHook : public qel::routing::detail::AbstractShutdownHookForwarder {
public:
    void shutdown() override { launcher::StopSignals::request_stop(); }
};

// record, replay and convert: runs the service until a stop signal or its own shutdown request.
int run_service(const qel::recording::service::ApplicationProperty &application, launcher::StopSignals &stop)
{
    const auto &heap = application.heap_monitor_property();
    // Read by the snapshot loop with atomic loads.
    unsigned char heap_stop = 0;
    std::thread heap_thread;
    if (heap.snapshot_period_ms > 0) {
        heap_thread = std::thread([&heap, &heap_stop] {
            qel::recording::service::execute_heap_snapshot_loop(heap.snapshot_dir, heap.snapshot_name,
                                                                heap.snapshot_period_ms, &heap_stop);
        });
    }
    int status = 0;
    try {
        auto *hook = new SignalShutdownHook();
        std::unique_ptr<qel::recording::RecordingServiceImpl> service;
        try {
            service = std::make_unique<qel::recording::RecordingServiceImpl>(application.service_property(), hook);
        } catch (...) {
            delete hook;
            throw;
        }
        // A stop signal during a replay's start-time wait ends the wait and the run.
        stop.during([&] { service->start(); }, [&] { service->service().interrupt_start(); });
        stop.wait();
        service->stop();
        // A conversion that found nothing to convert, or could not open its output, has failed
        // (its reason is in the log).
        const auto &adapter = service->service().storage_adapter;
        if (adapter && adapter->conversion_failed()) {
            status = 1;
        }
        service.reset();
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    __atomic_store_n(&heap_stop, 1, __ATOMIC_RELEASE);
    if (heap_thread.joinable()) {
        heap_thread.join();
    }
    return status;
}

// -debugMode and -reverseMode are options of every role's command line (the library parses them
// with the options all roles share), but only a replay acts on both, and a conversion on
// -reverseMode (it reads the recording backwards): a role that ignores one says so on standard
// error instead of taking it without a word.
void warn_about_ignored_options(const qel::recording::ServiceProperty &property, const char *role)
{
    using namespace qel::recording;
    const ApplicationRoleKind kind = property.application_role;
    if (property.debug_mode && kind != REPLAY) {
        fprintf(stderr, "recording_service %s: -debugMode acts on a replay only; ignored\n", role);
    }
    if (property.reverse_mode && kind != REPLAY && kind != CONVERTER) {
        fprintf(stderr, "recording_service %s: -reverseMode acts on a replay or a conversion only; ignored\n", role);
    }
}

void apply_logging(const qel::recording::service::ApplicationProperty &property)
{
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    // The service verbosity drives the routing engine and every recording log site (kind 3) and
    // the recording logger's own calls (kind 4); the DDS verbosity drives the middleware.
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, property.service_verbosity());
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_RECORDING, property.service_verbosity());
    VESK_Config_Logger_set_verbosity(logger, property.dds_verbosity());
    VESK_Config_Logger_set_print_format(logger, property.log_format());
    // -maxObjectsPerThread has no counterpart in the platform: accepted and without effect.
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything makes a thread (see stop_signals.hpp).
    launcher::StopSignals stop;
    if (!stop.ok()) {
        fprintf(stderr, "recording_service: cannot block the stop signals\n");
        return 1;
    }
    try {
        const qel::recording::service::ApplicationProperty property(argc, argv);
        if (property.was_help_requested()) {
            fputs(property.help_message().c_str(), stdout);
            return 0;
        }
        if (property.was_version_requested()) {
            printf("QEL Recording Service, build %s\n", qel::config::c_build_number);
            return 0;
        }
        apply_logging(property);
        warn_about_ignored_options(property.service_property(), argv[1]);
        if (property.service_property().application_role == qel::recording::XML_CONVERTER) {
            // The conversion's warnings (settings that are left out) are its result too.
            VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
            if ((property.dds_verbosity() & QEL_LOG_VERBOSITY_WARNING) != QEL_LOG_VERBOSITY_WARNING) {
                VESK_Config_Logger_set_verbosity(logger, property.dds_verbosity() | QEL_LOG_VERBOSITY_WARNING);
            }
            return convert_xml(property.service_property());
        }
        if (property.service_property().application_role == qel::recording::INDEXER) {
            return index_recording(property.service_property());
        }
        return run_service(property, stop);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
