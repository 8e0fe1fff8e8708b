// The public logger of the recording library: messages and the service verbosity of a program
// that embeds it.
#ifndef QEL_RECORDING_LOGGER_HPP
#define QEL_RECORDING_LOGGER_HPP

#include <cstdint>
#include <string>

#include "qel/recording/export.hpp"
#include "vesk/cpp2/config.hpp"

namespace qel::recording {

class QEL_RECORDING_API Logger {
public:
    static Logger &instance();
    virtual ~Logger();

    // Prints the text at the level when the level's category bit is in the routing log-service
    // verbosity (kind 3), which the routing engine and every recording log site follow.
    void message(qel::config::LogLevel level, const char *text);
    void message(qel::config::LogLevel level, const std::string &text) { message(level, text.c_str()); }
    void error(const char *text);
    void error(const std::string &text) { error(text.c_str()); }
    void warn(const char *text);
    void warn(const std::string &text) { warn(text.c_str()); }
    void local(const char *text);
    void local(const std::string &text) { local(text.c_str()); }
    void remote(const char *text);
    void remote(const std::string &text) { remote(text.c_str()); }
    void debug(const char *text);
    void debug(const std::string &text) { debug(text.c_str()); }

    // The verbosity of the recording log-service kind (4).
    uint32_t service_verbosity() const;
    void service_verbosity(uint32_t verbosity);

    // Older names of the two calls above; the first call of each logs a deprecation warning.
    uint32_t verbosity();
    void verbosity(uint32_t verbosity);

private:
    Logger() = default;
};

}  // namespace qel::recording

#endif
