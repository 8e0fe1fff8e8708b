// Usage texts of the recording tools (general and one per role).
#ifndef QEL_RECORDING_SERVICE_USAGE_TEXTS_HPP
#define QEL_RECORDING_SERVICE_USAGE_TEXTS_HPP

#include <string>

namespace qel::recording::service::usage {

const std::string &general();
const std::string &recorder();
const std::string &replay();
const std::string &converter();
const std::string &xml_converter();
const std::string &indexer();

}  // namespace qel::recording::service::usage

#endif
