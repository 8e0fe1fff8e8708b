// Helpers shared by the configuration classes and the manager.
#pragma once

#include <cstring>

#include "persistence/common/log.h"
#include "persistence/service/log_templates.h"
#include "vesk/core/log_templates.h"
#include "vesk/xml/qos_profile.h"

#define PERSISTENCE_CFG_SUBMODULE PERSISTENCE_SUBMODULE_MASK_CFG_MANAGER

namespace persistence_cfg {

inline int line_of(const DDS_XMLContext *context) { return context != nullptr ? (int)context->currentLine : 0; }

// A rejected value: "Parse error at line N: <message>", and the file is rejected.
inline void reject(DDS_XMLContext *context, const char *message)
{
    PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_FAILURE_ds, line_of(context),
                         message);
    if (context != nullptr) {
        context->error = DDS_BOOLEAN_TRUE;
    }
}

// A value reported at its line but kept.
inline void report(const DDS_XMLContext *context, const char *message)
{
    PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_FAILURE_ds, line_of(context),
                         message);
}

// Replaces *field by a copy of text. False (logged as out of heap; the context's error flag
// set) when the copy cannot be made.
bool replace_string(char **field, const char *text, DDS_XMLContext *context);

// Reads a boolean into *field; a malformed text leaves it (the value parser flags the context).
inline void read_boolean(DDS_Boolean *field, const char *text, DDS_XMLContext *context)
{
    DDS_Long v = DDS_XMLHelper_str_to_boolean(text, context);
    if (v >= 0) {
        *field = v != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
}

inline bool is(const char *tag, const char *name) { return std::strcmp(tag, name) == 0; }

// The value of attribute `name` in a (name, value, ..., null) array, or null.
const char *attribute(const char **attributes, const char *name);

}  // namespace persistence_cfg
