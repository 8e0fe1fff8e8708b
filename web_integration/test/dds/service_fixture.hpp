// Starts a web integration service for a test on a free loopback port.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "rest_api/civetweb/CivetWeb.hpp"
#include "service/Service.hpp"

namespace tamsel_test {

// Builds and starts the service of `property` (its start-up banner swallowed) and sets `port` to
// the port the server listens on. Call with ASSERT_NO_FATAL_FAILURE.
inline void start_service(qel::tamsel::ServiceProperty property,
                          std::unique_ptr<qel::tamsel::WebIntegrationServiceImpl> &service, int &port)
{
    property.webserver_option("listening_ports", "127.0.0.1:0");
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
