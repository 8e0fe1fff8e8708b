// Shared helpers of the class-API tests: the test type as a type code, polling, child processes.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "testsupport/testsupport.h"
#include "vesk/cpp2/cpp2.hpp"
#include "vesk/types/typecode.h"

namespace cpp2test {

// Cpp2Test::Reading (idl/cpp2_test.idl) as the type module and idlc lay it out.
struct ReadingC {
    char *text;
    int32_t value;
};

inline const char *kReadingType = "Cpp2Test::Reading";

// The type code of Cpp2Test::Reading, released on destruction.
class ReadingType {
public:
    ReadingType()
    {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        tc_ = DDS_TypeCodeFactory_create_struct_tc(f, kReadingType, DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode *str = DDS_TypeCodeFactory_create_string_tc(f, 0, &ex);
        const DDS_TypeCode *lng = DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG);
        DDS_TypeCode_add_member(tc_, "text", DDS_TYPECODE_MEMBER_ID_INVALID, str, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        DDS_TypeCode_add_member(tc_, "value", DDS_TYPECODE_MEMBER_ID_INVALID, lng, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        DDS_TypeCodeFactory_delete_tc(f, str, &ex);
    }
    ~ReadingType() { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc_, nullptr); }
    ReadingType(const ReadingType &) = delete;
    ReadingType &operator=(const ReadingType &) = delete;
    DDS_TypeCode *tc() const { return tc_; }

private:
    DDS_TypeCode *tc_ = nullptr;
};

inline bool wait_until(const std::function<bool()> &cond, int ms = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// A program in another process whose standard output is read line by line; ended on every way
// out of a test.
class Child {
public:
    explicit Child(const std::string &command)
        : child_((setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1), command))
    {
    }

    // Reads lines until one starts with `what`; the line is kept in last_line().
    bool wait_for(const char *what)
    {
        for (std::string l; child_.read_line(l);) {
            last_ = l + "\n";
            if (l.rfind(what, 0) == 0) return true;
        }
        return false;
    }
    const std::string &last_line() const { return last_; }
    // Waits for the program's exit: its exit status.
    int finish() { return child_.finish(); }

private:
    testsupport::ChildProcess child_;
    std::string last_;
};

// A participant name unique to this process and call.
inline std::string unique_name(const char *prefix)
{
    static int counter = 0;
    return std::string(prefix) + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

} // namespace cpp2test
