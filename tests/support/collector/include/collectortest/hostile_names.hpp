// Names a monitored application may give its entities that a text format has to survive:
// invalid UTF-8, quotes, backslashes, line breaks and braces.
#ifndef COLLECTORTEST_HOSTILE_NAMES_HPP
#define COLLECTORTEST_HOSTILE_NAMES_HPP

#include <string>
#include <vector>

namespace collectortest {

inline const std::vector<std::string> &hostile_names()
{
    static const std::vector<std::string> names{
            std::string("bad \xff\xfe utf8"),                    // bytes that start no sequence
            std::string("cut \xe2\x82"),                         // a sequence cut short at the end
            std::string("over\xc0\xaflong"),                     // an overlong encoding of '/'
            std::string("quote \" back\\slash"),
            std::string("line\nbreak\r} {\"x\":1}"),
            std::string("caf\xc3\xa9 \xe2\x82\xac"),             // valid: kept as it is
    };
    return names;
}

}  // namespace collectortest

#endif
