// Told when a recording moves on to its next user-data file.
#ifndef QEL_RECORDING_SQLITE_I_ROLLOVER_LISTENER_HPP
#define QEL_RECORDING_SQLITE_I_ROLLOVER_LISTENER_HPP

#include <string>

#include "qel/recording/export.hpp"

namespace qel::recording::sqlite {

class QEL_RECORDING_API IRolloverListener {
public:
    virtual ~IRolloverListener();
    // The name (without directory) of the file that is now current; its connection is open.
    virtual void on_rollover(const std::string &file_name) = 0;
};

}  // namespace qel::recording::sqlite

#endif
