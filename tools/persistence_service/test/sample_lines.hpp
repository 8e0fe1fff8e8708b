// Reading the "SAMPLE <sensor> <round> ..." lines that the test subscribers print.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The rounds of each sensor's samples in the order they came ("SAMPLE <sensor> <round> ...").
inline std::map<int, std::vector<int>> roundsBySensor(const std::vector<std::string> &lines)
{
    std::map<int, std::vector<int>> out;
    for (const auto &l : lines) {
        int sensor = 0, round = 0;
        if (std::sscanf(l.c_str(), "SAMPLE %d %d", &sensor, &round) == 2) out[sensor].push_back(round);
    }
    return out;
}
