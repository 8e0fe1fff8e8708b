// Type codes and samples shared by the transformation library's tests.
//
//   struct Point { long x; long y; };
//   typedef Point PointAlias;  typedef long LongAlias;
//   enum Color { RED, GREEN, BLUE };
//   struct <name> {            // "Test::In" and "Test::Out" have these members
//     short s16; long s32; unsigned short u16; unsigned long u32; float f; double d;
//     boolean b; char c; octet o; long long s64; unsigned long long u64; string text;
//     int8 i8; uint8 u8; wchar w; Color color; LongAlias counted; Point position;
//     PointAlias where; sequence<long> list; long double ld; wstring ws; };
//   valuetype Base { long inherited; };  valuetype Derived : Base { long own; };
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "basrel/plugin.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace tolvane_test {

struct TypeCodeDeleter {
    void operator()(DDS_TypeCode *tc) const { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }
};
using TypeCodePtr = std::unique_ptr<DDS_TypeCode, TypeCodeDeleter>;

struct DynamicDataDeleter {
    void operator()(DDS_DynamicData *dd) const { DDS_DynamicData_delete(dd); }
};
using DynamicDataPtr = std::unique_ptr<DDS_DynamicData, DynamicDataDeleter>;

inline DDS_TypeCode *primitive(DDS_TCKind kind)
{
    return DDS_TypeCodeFactory_get_primitive_tc(DDS_TypeCodeFactory_get_instance(), kind);
}

// The types above, made once per test.
class Types {
public:
    Types()
    {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        point.reset(DDS_TypeCodeFactory_create_struct_tc(f, "Test::Point", DDS_FINAL_EXTENSIBILITY, &ex));
        add(point.get(), "x", primitive(DDS_TK_LONG));
        add(point.get(), "y", primitive(DDS_TK_LONG));
        pointAlias.reset(DDS_TypeCodeFactory_create_alias_tc(f, "Test::PointAlias", point.get(), &ex));
        longAlias.reset(DDS_TypeCodeFactory_create_alias_tc(f, "Test::LongAlias", primitive(DDS_TK_LONG), &ex));
        color.reset(DDS_TypeCodeFactory_create_enum_tc(f, "Test::Color", DDS_FINAL_EXTENSIBILITY, &ex));
        for (const char *e : {"RED", "GREEN", "BLUE"}) {
            DDS_TypeCode_add_enumerator(color.get(), e, DDS_TypeCode_member_count(color.get(), &ex), &ex);
        }
        string.reset(DDS_TypeCodeFactory_create_string_tc(f, 0, &ex));
        wstring.reset(DDS_TypeCodeFactory_create_wstring_tc(f, 0, &ex));
        longSeq.reset(DDS_TypeCodeFactory_create_sequence_tc(f, 0, primitive(DDS_TK_LONG), &ex));
        in.reset(sample("Test::In"));
        out.reset(sample("Test::Out"));
        base.reset(DDS_TypeCodeFactory_create_value_tc(f, "Test::Base", DDS_FINAL_EXTENSIBILITY, nullptr, &ex));
        add(base.get(), "inherited", primitive(DDS_TK_LONG));
        derived.reset(DDS_TypeCodeFactory_create_value_tc(f, "Test::Derived", DDS_FINAL_EXTENSIBILITY, base.get(), &ex));
        add(derived.get(), "own", primitive(DDS_TK_LONG));
        EXPECT_EQ(ex, DDS_NO_EXCEPTION_CODE);
    }

    TypeCodePtr point, pointAlias, longAlias, color, string, wstring, longSeq, in, out, base, derived;

private:
    static void add(DDS_TypeCode *tc, const char *name, const DDS_TypeCode *type)
    {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        ASSERT_GE(DDS_TypeCode_add_member(tc, name, DDS_TYPECODE_MEMBER_ID_INVALID, type,
                                          DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex),
                  0)
            << name;
    }
    DDS_TypeCode *sample(const char *name)
    {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCode *tc =
            DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), name, DDS_FINAL_EXTENSIBILITY, &ex);
        const std::vector<std::pair<const char *, const DDS_TypeCode *>> members = {
            {"s16", primitive(DDS_TK_SHORT)},   {"s32", primitive(DDS_TK_LONG)},      {"u16", primitive(DDS_TK_USHORT)},
            {"u32", primitive(DDS_TK_ULONG)},   {"f", primitive(DDS_TK_FLOAT)},       {"d", primitive(DDS_TK_DOUBLE)},
            {"b", primitive(DDS_TK_BOOLEAN)},   {"c", primitive(DDS_TK_CHAR)},        {"o", primitive(DDS_TK_OCTET)},
            {"s64", primitive(DDS_TK_LONGLONG)}, {"u64", primitive(DDS_TK_ULONGLONG)}, {"text", string.get()},
            {"i8", primitive(DDS_TK_INT8)},     {"u8", primitive(DDS_TK_UINT8)},      {"w", primitive(DDS_TK_WCHAR)},
            {"color", color.get()},             {"counted", longAlias.get()},         {"position", point.get()},
            {"where", pointAlias.get()},        {"list", longSeq.get()},              {"ld", primitive(DDS_TK_LONGDOUBLE)},
            {"ws", wstring.get()}};
        for (const auto &m : members) {
            add(tc, m.first, m.second);
        }
        return tc;
    }
};

inline DynamicDataPtr newSample(const DDS_TypeCode *type)
{
    return DynamicDataPtr(DDS_DynamicData_new(type, nullptr));
}

inline QEL_RoutingServiceTypeInfo typeInfo(const DDS_TypeCode *type)
{
    QEL_RoutingServiceTypeInfo info{};
    info.type_name = const_cast<char *>(DDS_TypeCode_name(type, nullptr));
    info.type_info_flag = 1;
    info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
    info.type_representation = const_cast<DDS_TypeCode *>(type);
    return info;
}

// A property list owning its values.
class Properties {
public:
    Properties(std::initializer_list<std::pair<const char *, const char *>> pairs)
    {
        QEL_RoutingServiceProperties_initialize(&list_);
        for (const auto &p : pairs) {
            QEL_RoutingServiceProperties_add(&list_, p.first, p.second);
        }
    }
    ~Properties() { QEL_RoutingServiceProperties_finalize(&list_); }
    Properties(const Properties &) = delete;
    Properties &operator=(const Properties &) = delete;
    const QEL_RoutingServiceProperties *get() const { return &list_; }

private:
    QEL_RoutingServiceProperties list_{};
};

// A clean environment for each plug-in call.
struct Environment {
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceEnvironment *get() { return &env; }
    bool failed() const { return QEL_RoutingServiceEnvironment_error_occurred(&env) != 0; }
    std::string message() const { return env.error_message; }
    void clear() { QEL_RoutingServiceEnvironment_clear_error(&env); }
};

// The outputs of one transform call, returned through the table's return-loan slot.
struct Outputs {
    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int count = -1;
    DDS_DynamicData *at(int i) const { return static_cast<DDS_DynamicData *>(samples[i]); }
    DDS_SampleInfo *info(int i) const { return static_cast<DDS_SampleInfo *>(infos[i]); }
};

// A fixture holding the table of one create function, the shared types and the transformations
// made (deleted at the end).
class TableTest : public ::testing::Test {
protected:
    using CreateFunction = QEL_RoutingServiceTransformationPlugin *(*)(const QEL_RoutingServiceProperties *,
                                                                       QEL_RoutingServiceEnvironment *);
    explicit TableTest(CreateFunction createTable) : createTable_(createTable) {}
    void SetUp() override
    {
        table_ = createTable_(nullptr, env_.get());
        ASSERT_NE(table_, nullptr);
    }
    void TearDown() override
    {
        for (void *t : made_) {
            table_->delete_transformation(table_, t, env_.get());
        }
        if (table_ != nullptr) {
            table_->delete_plugin(table_, env_.get());
        }
    }
    // A transformation from `in` to `out` (by default Test::In to Test::Out), or null with the
    // error in env_.
    void *create(const Properties &properties, const DDS_TypeCode *in = nullptr, const DDS_TypeCode *out = nullptr)
    {
        env_.clear();
        const QEL_RoutingServiceTypeInfo input = typeInfo(in != nullptr ? in : types_.in.get());
        const QEL_RoutingServiceTypeInfo output = typeInfo(out != nullptr ? out : types_.out.get());
        void *t = table_->create_transformation(table_, &input, &output, properties.get(), env_.get());
        if (t != nullptr) {
            made_.push_back(t);
        }
        return t;
    }

    Types types_;
    Environment env_;
    QEL_RoutingServiceTransformationPlugin *table_ = nullptr;
    std::vector<void *> made_;

private:
    CreateFunction createTable_;
};

}  // namespace tolvane_test
