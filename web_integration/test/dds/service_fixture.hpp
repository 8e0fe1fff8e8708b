// Starts a web integration service for a test on a free loopback port.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "rest_api/civetweb/CivetWeb.hpp"
#include "service/Service.hpp"

namespace tamsel_test {

// The XML `<types>` section of the samples peer's types (samples.idl): WebTest::Sample with a
// key, a string, a 64-bit integer, a boolean, an enumeration, a nested structure and a sequence.
inline const char *sample_types_xml()
{
    return "  <types><module name=\"WebTest\">\n"
           "    <enum name=\"Level\" extensibility=\"final\"><enumerator name=\"LOW\"/><enumerator name=\"MEDIUM\"/>"
           "<enumerator name=\"HIGH\"/></enum>\n"
           "    <struct name=\"Point\" extensibility=\"final\"><member name=\"x\" type=\"int32\"/>"
           "<member name=\"y\" type=\"int32\"/></struct>\n"
           "    <struct name=\"Sample\" extensibility=\"final\">\n"
           "      <member name=\"id\" type=\"int32\" key=\"true\"/>\n"
           "      <member name=\"text\" type=\"string\"/>\n"
           "      <member name=\"big\" type=\"int64\"/>\n"
           "      <member name=\"flag\" type=\"boolean\"/>\n"
           "      <member name=\"level\" type=\"nonBasic\" nonBasicTypeName=\"Level\"/>\n"
           "      <member name=\"where\" type=\"nonBasic\" nonBasicTypeName=\"Point\"/>\n"
           "      <member name=\"values\" type=\"int32\" sequenceMaxLength=\"-1\"/>\n"
           "    </struct>\n"
           "  </module></types>\n";
}

// Builds and starts the service of `property` (its start-up banner swallowed) and sets `port` to
// the port the server listens on. Call with ASSERT_NO_FATAL_FAILURE.
inline void start_service(qel::tamsel::ServiceProperty property,
                          std::unique_ptr<qel::tamsel::WebIntegrationServiceImpl> &service, int &port)
{
    if (property.webserver_option("listening_ports") == nullptr) {
        property.webserver_option("listening_ports", "127.0.0.1:0");
    }
    testing::internal::CaptureStdout();
    service = std::make_unique<qel::tamsel::WebIntegrationServiceImpl>(std::move(property));
    testing::internal::GetCapturedStdout();
    service->start();
    auto *registrator = dynamic_cast<qel::tamsel::rest::civetweb::CivetWebServerRegistrator *>(
        service->service().web_server("CivetWebServerRegistrator"));
    ASSERT_NE(registrator, nullptr);
    port = registrator->server()->listening_ports().at(0);
}

} // namespace tamsel_test
