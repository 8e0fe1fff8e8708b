// Inside libqeldlc: the XML object record, the log module and its templates.
#pragma once

#include "vesk/core/log.h"
#include "vesk/dlog/dlog.h"

#define QEL_DL_XML_TAG "distributed_logger"

#define QEL_DL_SUBMODULE_LOGGER 0x0001
#define QEL_DL_SUBMODULE_XML 0x0002

// The log module "DLOG" (id 0x320000) of the middleware's service kind.
extern "C" QELLogModule QELDLC_g_logModule;

extern const QELLogMessageTemplate QEL_DL_LOG_PARSE_FAILURE_ds;
extern const QELLogMessageTemplate QEL_DL_LOG_STARTED_sss;
extern const QELLogMessageTemplate QEL_DL_LOG_ALREADY_RUNNING;

struct QEL_DL_XMLConfig {
    DDS_XMLObject base;  // first: the parser sees an XML object
    QEL_DL_Options options;
    DDS_Boolean inCpuList;
};

// True for an object made by one of this library's extension classes.
bool QEL_DL_XMLConfig_isConfigI(const DDS_XMLObject *object);
