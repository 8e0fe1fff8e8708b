// Helpers of the Java adapter bridge's tests: string lists, the archives' class path, a bridge
// with a JVM of its own (each test case runs in its own process).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "jni_global.h"
#include "log_capture.h"
#include "vesk/core/string_util.h"

class StringList {
public:
    explicit StringList(const std::vector<std::string> &items)
    {
        DDS_StringSeq_initialize(&seq_);
        DDS_StringSeq_ensure_length(&seq_, (DDS_Long)items.size(), (DDS_Long)items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            char **slot = DDS_StringSeq_get_reference(&seq_, (DDS_Long)i);
            DDS_String_free(*slot);  // the empty string the sequence put there
            *slot = DDS_String_dup(items[i].c_str());
        }
    }
    ~StringList() { DDS_StringSeq_finalize(&seq_); }
    StringList(const StringList &) = delete;
    StringList &operator=(const StringList &) = delete;
    const DDS_StringSeq *get() const { return &seq_; }

private:
    DDS_StringSeq seq_;
};

inline std::vector<std::string> bridgeClassPath()
{
    return {PONTIC_ADAPTER_JAR, PONTIC_VESK_JAR, PONTIC_FIXTURES_JAR};
}

// Logs of the Java bridge up to local status (errors, warnings, information).
constexpr int kBridgeVerbosity = QEL_LOG_VERBOSITY_LOCAL;

inline VOZUVIJNIGlobal *newBridge(const std::vector<std::string> &classPath,
                                  const std::vector<std::string> &options = {}, int ownership = 0)
{
    StringList path(classPath);
    StringList opts(options);
    return VOZUVIJNIGlobal_new(path.get(), opts.get(), kBridgeVerbosity, ownership);
}

// What the process writes on its standard output and error (the JVM's warnings among it) while
// `body` runs.
inline std::string capturedOutput(const std::function<void()> &body)
{
    char outputPath[] = "/tmp/pontic_jni_check_XXXXXX";
    int out = mkstemp(outputPath);
    if (out < 0) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    std::fflush(stdout);
    std::fflush(stderr);
    int savedOut = dup(1);
    int savedErr = dup(2);
    dup2(out, 1);
    dup2(out, 2);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(out);
    std::ifstream file(outputPath);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(outputPath);
    return text.str();
}
