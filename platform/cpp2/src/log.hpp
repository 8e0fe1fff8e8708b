// The log module of libveskcpp2 ("CPP2", 0x2E0000).
#pragma once

#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"

extern QELLogModule VESKCPP2_g_logModule;
#define VESKCPP2_SUBMODULE_CORE 0x0001
#define VESKCPP2_SUBMODULE_DOMAIN 0x0002
#define VESKCPP2_SUBMODULE_QOS 0x0004
