// The routing service library and the recording library in one process: each runs its own copy
// of the routing engine, and no engine symbol of one binds to the other.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "qel/recording/Logger.hpp"
#include "qel/recording/service/ApplicationProperty.hpp"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

template <typename F>
F symbol(void *handle, const char *name)
{
    void *address = dlsym(handle, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<F>(address);
}

// The file of the library that defines the symbol, as the process resolves it globally.
std::string defining_library(const char *name)
{
    void *address = dlsym(RTLD_DEFAULT, name);
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    return info.dli_fname;
}

const char *const ENGINE_NAMES[] = {
    "QEL_RoutingService_new",          "QEL_RoutingService_new_from_description", "QEL_RoutingService_start",
    "QEL_RoutingService_get_product_info", "QEL_RoutingServiceLogger_log_with_mask", "QEL_RoutingServiceProperty_initialize",
};

TEST(TwoLibraries, EachEngineStaysInItsLibrary)
{
    // libcorvane is linked into this test, so it comes before libosprel in the search order: an
    // engine name it exported would take the routing service library's own calls over.
    void *osprel = dlopen(OSPREL_LIBRARY_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(osprel, nullptr) << dlerror();
    void *corvane = dlopen(CORVANE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(corvane, nullptr) << "the recording library is linked in";

    for (const char *name : ENGINE_NAMES) {
        EXPECT_NE(defining_library(name).find("libosprel"), std::string::npos) << name;
        EXPECT_EQ(dlsym(corvane, name), nullptr) << name << " exported by the recording library";
    }

    auto get_info = symbol<QEL_RoutingServiceProductInfo *(*)()>(osprel, "QEL_RoutingService_get_product_info");
    const QEL_RoutingServiceProductInfo before = *get_info();
    const std::string product_name = before.product_name != nullptr ? before.product_name : "";

    // The routing service works...
    auto initialize = symbol<DDS_Boolean (*)(QEL_RoutingServiceProperty *)>(osprel, "QEL_RoutingServiceProperty_initialize");
    auto finalize = symbol<void (*)(QEL_RoutingServiceProperty *)>(osprel, "QEL_RoutingServiceProperty_finalize");
    auto create = symbol<QEL_RoutingService *(*)(const QEL_RoutingServiceProperty *)>(osprel, "QEL_RoutingService_new");
    auto start = symbol<DDS_Boolean (*)(QEL_RoutingService *)>(osprel, "QEL_RoutingService_start");
    auto stop = symbol<DDS_Boolean (*)(QEL_RoutingService *)>(osprel, "QEL_RoutingService_stop");
    auto destroy = symbol<void (*)(QEL_RoutingService *)>(osprel, "QEL_RoutingService_delete");
    QEL_RoutingServiceProperty property{};
    ASSERT_TRUE(initialize(&property));
    property.service_name = strdup("svc");
    static const char *configuration[] = {"<dds><routing_service name=\"svc\"/></dds>"};
    property.cfg_strings = configuration;
    property.cfg_strings_count = 1;
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    property.service_verbosity = -1;
    property.dds_verbosity = -1;
    QEL_RoutingService *service = create(&property);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(start(service));

    // ... and so does the recording library, logging through its own engine's logger.
    {
        LogCapture capture;
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 3);
        qel::recording::Logger::instance().error("recording-library-line");
        EXPECT_EQ(capture.count_containing("recording-library-line"), 1u);
    }
    const char *argv[] = {"recording_service", "record", "-cfgName", "r"};
    const qel::recording::service::ApplicationProperty parsed(4, argv);
    EXPECT_EQ(parsed.service_property().cfg_name, "r");

    EXPECT_TRUE(stop(service));
    destroy(service);
    finalize(&property);

    const QEL_RoutingServiceProductInfo *after = get_info();
    EXPECT_EQ(after->product_name != nullptr ? after->product_name : "", product_name);
    EXPECT_EQ(after->program_name, before.program_name);
    dlclose(corvane);
    dlclose(osprel);
}

TEST(TwoLibraries, OnlyTheClassInterfaceIsExported)
{
    const std::string command = std::string("nm -D --defined-only -C '") + CORVANE_LIBRARY_PATH + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> foreign;
    std::size_t total = 0;
    char line[4096];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        std::string s(line);
        // "<address> <type> <name>"
        const std::size_t first = s.find(' ');
        const std::size_t second = first == std::string::npos ? first : s.find(' ', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string name = s.substr(second + 1);
        ++total;
        // The class interface, and the class mapping of the service types with its type support.
        const bool ours = name.rfind("qel::", 0) == 0 || name.find(" for qel::") != std::string::npos ||
                          name.rfind("non-virtual thunk to qel::", 0) == 0 || name.rfind("QEL::", 0) == 0 ||
                          name.find(" for QEL::") != std::string::npos ||
                          name.rfind("dds::topic::topic_type_support<QEL::", 0) == 0 ||
                          // function templates of the class interface are listed after their return type
                          name.find(" qel::recording::add_to_properties<") != std::string::npos ||
                          name.find(" qel::recording::get_from_properties<") != std::string::npos;
        // The untyped support functions (...I) are for the type plug-ins inside the library.
        const bool untyped = name.find("PluginSupport_") != std::string::npos && name.find("I()") != std::string::npos;
        if (!ours || untyped) {
            foreign.push_back(name);
        }
    }
    ASSERT_EQ(pclose(pipe), 0) << "nm failed";
    EXPECT_GT(total, 0u);
    EXPECT_TRUE(foreign.empty()) << "first foreign symbol: " << (foreign.empty() ? "" : foreign.front());
}

}  // namespace
