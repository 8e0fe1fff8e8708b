/* The whole routing plug-in SDK: records, plug-in tables and the older adapter table. */
#ifndef BASREL_BASREL_H
#define BASREL_BASREL_H

#include "basrel/records.h"
#include "basrel/plugin.h"
#include "basrel/legacy_adapter.h"
#include "basrel/log.h"

#endif
