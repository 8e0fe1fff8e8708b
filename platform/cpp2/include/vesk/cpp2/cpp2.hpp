// The whole class-style API (libveskcpp2).
#pragma once

#include "vesk/cpp2/config.hpp"
#include "vesk/cpp2/core.hpp"
#include "vesk/cpp2/domain.hpp"
#include "vesk/cpp2/qos.hpp"
#include "vesk/cpp2/qos_provider.hpp"
#include "vesk/cpp2/topic.hpp"
#include "vesk/cpp2/type_support.hpp"
