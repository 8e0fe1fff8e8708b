// Pieces the two routed-against-direct benchmarks share: domains and topic names of a run, the
// native peer program (veskc_native_peer) and the configuration of topic routes between two
// domains. Benchmarks are built without the test helpers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "vesk/dds/domain.h"

namespace routebench {

// Domains and topic names of this run.
inline int nextDomain()
{
    static int next = 120 + (int)(getpid() % 25) * 4;
    const int d = next++;
    return d <= 230 ? d : 120 + d % 100;
}

inline std::string topicName(const char *prefix)
{
    static int n = 0;
    return std::string(prefix) + "_" + std::to_string(getpid()) + "_" + std::to_string(n++);
}

// Starts the native peer with `args`; its standard output.
inline FILE *launch(const std::string &args)
{
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    return popen((std::string(VESKC_NATIVE_PEER) + " " + args).c_str(), "r");
}

// The next line of `f` that starts with `prefix`, or "" at its end.
inline std::string lineWith(FILE *f, const char *prefix)
{
    char buf[512];
    while (f != nullptr && fgets(buf, sizeof buf, f) != nullptr) {
        if (strncmp(buf, prefix, strlen(prefix)) == 0) return buf;
    }
    return "";
}

struct Route {
    std::string topic;
    bool fromA;
};

// A routing service `serviceName` with participants A and B (registering VeskTest::Plain) and a
// session "s" with one reliable topic route "r<i>" per entry of `routes`, from A to B or back;
// `inputLimits` go into the inputs' reader QoS.
inline std::string routesXml(const char *serviceName, int domainA, int domainB, const std::vector<Route> &routes,
                             const std::string &inputLimits)
{
    const std::string reliable =
        "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";
    // The outputs wait up to 30 s for room instead of the default 100 ms: on a loaded machine a
    // write that times out drops its sample, and a lossless transfer would never complete.
    const std::string reliableOutput =
        "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind><max_blocking_time><sec>30</sec><nanosec>0</nanosec>"
        "</max_blocking_time></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";
    std::string xml = std::string("<dds><types><module name=\"VeskTest\"><struct name=\"Plain\" extensibility=\"final\">"
                                  "<member name=\"text\" type=\"string\"/><member name=\"value\" type=\"int32\"/></struct></module>"
                                  "</types><routing_service name=\"") +
                      serviceName + "\"><domain_route name=\"dr\">";
    for (int i = 0; i < 2; ++i) {
        xml += std::string("<participant name=\"") + (i == 0 ? "A" : "B") + "\"><domain_id>" +
               std::to_string(i == 0 ? domainA : domainB) +
               "</domain_id><register_type name=\"VeskTest::Plain\" type_ref=\"VeskTest::Plain\"/></participant>";
    }
    xml += "<session name=\"s\">";
    for (size_t i = 0; i < routes.size(); ++i) {
        const char *in = routes[i].fromA ? "A" : "B";
        const char *out = routes[i].fromA ? "B" : "A";
        xml += "<topic_route name=\"r" + std::to_string(i) + "\"><input participant=\"" + in + "\"><topic_name>" +
               routes[i].topic + "</topic_name><registered_type_name>VeskTest::Plain</registered_type_name><datareader_qos>" +
               reliable + inputLimits + "</datareader_qos></input><output participant=\"" + out + "\"><topic_name>" +
               routes[i].topic + "</topic_name><registered_type_name>VeskTest::Plain</registered_type_name><datawriter_qos>" +
               reliableOutput + "</datawriter_qos></output></topic_route>";
    }
    xml += "</session></domain_route></routing_service></dds>";
    return xml;
}

}  // namespace routebench
