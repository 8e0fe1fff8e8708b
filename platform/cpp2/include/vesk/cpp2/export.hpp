// Export macro of libveskcpp2, the class-style API. Symbols are hidden by default; public classes
// and functions carry VESKCPP2_API (exception classes too, so that their type information is
// shared and a catch in another library matches).
#pragma once

#define VESKCPP2_API __attribute__((visibility("default")))
