// Escaping of outside text before it reaches a JSON document, an XML document or a log line.
// Every name or value taken from a request goes through one of these on its way out.
#ifndef QEL_TAMSEL_ESCAPE_HPP
#define QEL_TAMSEL_ESCAPE_HPP

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/Export.hpp"

namespace qel::tamsel {

// The text as the inside of a JSON string (without the quotes): '"' and '\' escaped, control
// characters as \b \f \n \r \t or \u00XX, bytes that are not valid UTF-8 as \ufffd.
TAMSEL_API std::string json_escape(std::string_view text);

// XML character data: & < > as entities; characters XML cannot hold (controls other than tab,
// line feed and carriage return, invalid UTF-8) become U+FFFD.
TAMSEL_API std::string xml_escape_text(std::string_view text);
// An XML attribute value for either quote: as text, plus " ' and tab, line feed and carriage
// return as character references (so they survive attribute normalisation).
TAMSEL_API std::string xml_escape_attribute(std::string_view text);

// One log line's worth of outside text: '\' doubled, line feed, carriage return and tab as \n
// \r \t, other control characters and DEL as \xHH; at most `max_length` characters of the input
// are kept, a longer text ends with "...".
constexpr std::size_t LOG_TEXT_MAX_LENGTH = 512;
TAMSEL_API std::string log_escape(std::string_view text, std::size_t max_length = LOG_TEXT_MAX_LENGTH);

} // namespace qel::tamsel

#endif
