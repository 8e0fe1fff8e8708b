// Running Cyclone's `ddsperf` for the benchmarks: the length of a run and the rate at which
// `ddsperf sub` reads `ddsperf pub` directly (the reference a recorder or collector is measured
// against).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace benchsupport {

// DDSPERF_BENCH_SECONDS (at least 4; default 6).
inline int bench_seconds()
{
    const char *text = std::getenv("DDSPERF_BENCH_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 3 ? seconds : 6;
}

inline bool ddsperf_installed() { return std::system("command -v ddsperf > /dev/null 2>&1") == 0; }

// The ddsperf command with the platform's default configuration (loopback, multicast off).
inline std::string ddsperf(const std::string &args)
{
    return "CYCLONEDDS_URI='" + std::string(DDS_DomainParticipantFactory_get_default_dds_configI()) + "' ddsperf " +
           args + " 2>&1";
}

// `ddsperf pub size <size>` for `seconds` on `domain`.
inline std::string ddsperf_pub(int domain, int64_t size, int seconds)
{
    return ddsperf("-D " + std::to_string(seconds) + " -i " + std::to_string(domain) + " pub size " +
                   std::to_string(size) + " > /dev/null");
}

// Mean of the last three per-second rates `ddsperf sub` printed, in samples per second, reading
// `publishers` `ddsperf pub` processes.
inline double direct_rate(int domain, int64_t size, int seconds, int publishers = 1)
{
    std::vector<std::unique_ptr<testsupport::ChildProcess>> pubs;
    for (int i = 0; i < publishers; ++i) {
        pubs.push_back(std::make_unique<testsupport::ChildProcess>(ddsperf_pub(domain, size, seconds)));
    }
    testsupport::ChildProcess sub(ddsperf("-D " + std::to_string(seconds) + " -i " + std::to_string(domain) + " sub"));
    const std::regex rate(R"(rate ([0-9.]+) kS/s)");
    std::vector<double> rates;
    for (std::string line = sub.line(); !line.empty(); line = sub.line()) {
        std::smatch match;
        if (std::regex_search(line, match, rate)) rates.push_back(std::stod(match[1]) * 1000.0);
    }
    sub.finish();
    for (auto &p : pubs) p->finish();
    double sum = 0;
    int n = 0;
    for (std::size_t i = rates.size() > 3 ? rates.size() - 3 : 0; i < rates.size(); ++i, ++n) sum += rates[i];
    return n > 0 ? sum / n : 0;
}

}  // namespace benchsupport
