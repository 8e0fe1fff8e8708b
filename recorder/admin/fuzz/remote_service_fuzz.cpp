// Fuzz target: administration requests from anywhere on the administration domain reach the
// recording tools' front end. A started recorder and a started replay service in debug mode (over
// a recording of their own) take commands whose action, resource, text and octet body come from
// the input: every input gives a reply, never a crash or a leak.
//
// Input: byte 0 picks the tool and the action, byte 1 a resource of the table below (or, past
// its end, the text up to the first NUL is the resource); the rest is the string body up to the
// first NUL, then the octet body.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ServiceAdmin.hpp"
#include "qel/recording/RecordingServiceImpl.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "recording_fixtures.hpp"
#include "vesk/core/log.h"

namespace {

const char *const RESOURCES[] = {
    "/recording_services:flush",
    "/recording_services/R/storage/sqlite:tag_timestamp",
    "/recording_services/R/storage/sqlite:rollover",
    "/storage/sqlite:tag_timestamp",
    "/recording_services/R/state/x",
    "/replay_services/P/playback/state",
    "/replay_services/P/playback/rate",
    "/replay_services/P/playback/current_timestamp",
    "/replay_services/P/playback/current_tag",
    "/playback/b:add_breakpoint",
    "/playback/b:remove_breakpoint",
    "/playback/b:goto_breakpoint",
    "/playback/b:next_breakpoint",
    "/playback/b:next_slice",
    "/playback/b:continue",
    "/routing_services/R1",
};
constexpr size_t RESOURCE_COUNT = sizeof RESOURCES / sizeof RESOURCES[0];

struct Tools {
    std::string dir;
    std::unique_ptr<qel::recording::RecordingServiceImpl> recorder;
    std::unique_ptr<qel::recording::RecordingServiceImpl> replay;

    Tools()
    {
        char pattern[] = "/tmp/recording_admin_fuzz_XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        dir = pattern;
        const std::string session = "<domain_participant name=\"D\"><domain_id>100</domain_id></domain_participant>"
                                    "<session name=\"S\" default_participant_ref=\"D\"><topic_group name=\"G\">"
                                    "<allow_topic_name_filter>NothingMatches</allow_topic_name_filter></topic_group>"
                                    "</session>";
        std::ofstream(dir + "/tools.xml")
            << "<dds><recording_service name=\"R\"><storage><sqlite><fileset><workspace_dir>" << dir
            << "</workspace_dir><execution_dir_expression>out</execution_dir_expression></fileset></sqlite></storage>"
            << session << "</recording_service><replay_service name=\"P\"><storage><sqlite><database_dir>" << dir
            << "/rec</database_dir></sqlite></storage>" << session << "</replay_service></dds>";
        record();
        recorder = make(qel::recording::RECORDER, "R", false);
        recorder->start();
        replay = make(qel::recording::REPLAY, "P", true);
        replay->start();
    }

    // A recording of the storage writer for the replay: samples at 1000-1002 s and 2000-2002 s.
    void record()
    {
        using namespace recording_fixtures;
        qel::recording::config::SqliteOutputFileSetProperty settings;
        settings.workspace_dir = dir;
        settings.execution_dir_expression = "rec";
        qel::recording::storage::filesets::OutputFileSetModel model(settings, {});
        SQLiteStorageWriter writer(qel::recording::storage::EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        TypeCodePtr tc(column_fixtures::make_reading_type());
        qel::routing::StreamInfo info("Square", "Rec::Reading");
        info.type_info().type_representation = tc.get();
        StreamWriterPtr squares(writer.create_stream_writer(info, {{"qel.recording_service.domain_id", "0"}}), {&writer});
        const Batch first(tc.get(), 3, 1000);
        squares->store(first.samples, first.info_pointers);
        const Batch second(tc.get(), 3, 2000);
        squares->store(second.samples, second.info_pointers);
    }

    std::unique_ptr<qel::recording::RecordingServiceImpl> make(qel::recording::ApplicationRoleKind role,
                                                               const char *name, bool debug)
    {
        qel::recording::ServiceProperty property;
        property.application_role = role;
        property.cfg_name = name;
        property.cfg_file = dir + "/tools.xml";
        property.skip_default_files = true;
        property.enforce_xsd_validation = false;
        property.debug_mode = debug;
        return std::make_unique<qel::recording::RecordingServiceImpl>(property);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Tools *tools = [] {
        VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_SILENT);
        return new Tools();
    }();
    if (size < 2) return 0;
    const bool replay = (data[0] & 0x80) != 0;
    const int action = data[0] & 0x07;
    const char *rest = reinterpret_cast<const char *>(data) + 2;
    size_t left = size - 2;
    const auto take_text = [&] {
        size_t n = 0;
        while (n < left && rest[n] != '\0') ++n;
        std::string text(rest, n);
        const size_t used = n < left ? n + 1 : n;
        rest += used;
        left -= used;
        return text;
    };
    std::string resource = data[1] < RESOURCE_COUNT ? RESOURCES[data[1]] : take_text();
    const std::string text = take_text();
    const std::vector<uint8_t> octets(rest, rest + left);
    // Commands that end the tools' runs would only shorten the campaign.
    if (resource.find("state") != std::string::npos && resource.find("playback") == std::string::npos) return 0;
    if (action == 3) return 0;
    const QEL::Service::Admin::CommandRequest request(
        1, {}, static_cast<QEL::Service::Admin::CommandActionKind>(action), resource, text, octets);
    (replay ? tools->replay : tools->recorder)->execute_command(request);
    return 0;
}
