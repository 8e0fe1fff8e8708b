// What a test reads of a running program from outside: its resident memory and the port it says
// it listens on.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/testsupport.h"

namespace testsupport {

// The resident memory of a process in KiB (0 when it cannot be read).
inline long resident_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// The port of the "Listening on 127.0.0.1:<port>" line that a launcher prints; 0 when none came.
inline int listening_port(const ServiceProcess &service)
{
    const std::string marker = "Listening on 127.0.0.1:";
    int port = 0;
    wait_until([&] {
        const std::string out = service.output();
        const std::size_t at = out.find(marker);
        if (at == std::string::npos) {
            return false;
        }
        port = std::atoi(out.c_str() + at + marker.size());
        return true;
    });
    return port;
}

} // namespace testsupport
