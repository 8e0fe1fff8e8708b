// Helpers of the persistence tests that look at what the service leaves behind: its SQLite files
// (through the sqlite3 tool), other files and its health check.
#pragma once

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "testsupport/testsupport.h"

namespace persistence_test {

// Output (standard output and error) and exit status of a command run through the shell.
inline std::pair<std::string, int> run(const std::string &command)
{
    // The whole output, blank lines included: stopping at the first blank line would close the
    // pipe on a program still writing.
    const testsupport::CommandResult r = testsupport::run_command(command + " 2>&1");
    return {r.output, r.status};
}

// What the sqlite3 tool prints for `sql` on `file`.
inline std::string sqlite(const std::filesystem::path &file, const std::string &sql)
{
    return run("sqlite3 '" + file.string() + "' \"" + sql + "\"").first;
}

inline std::string readFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when a TCP connection to 127.0.0.1:port gets the health check's whole answer.
inline bool healthAnswers(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
        char buffer[128];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, (size_t)n);
    }
    close(fd);
    return answer == "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
}

}  // namespace persistence_test
