// The body formats of the service and the media types that name them: the one list that request
// bodies, error bodies and websocket endpoint creation all go by.
#ifndef QEL_TAMSEL_MEDIA_TYPE_HPP
#define QEL_TAMSEL_MEDIA_TYPE_HPP

#include "utils/Export.hpp"

namespace qel::tamsel {

enum class MediaFormat { OTHER, XML, JSON };

// The format a "Content-Type" value names, case ignored: "application/dds-web+xml",
// "application/tamsel+xml", "application/xml" and "text/xml" are XML;
// "application/dds-web+json", "application/tamsel+json" and "application/json" are JSON; anything
// else, a missing value included, is OTHER. Parameters after a ';' (such as "charset=utf-8") and
// blanks around the type do not count.
TAMSEL_API MediaFormat media_format(const char *content_type);

} // namespace qel::tamsel

#endif
