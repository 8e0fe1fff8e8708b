// Conversions between native stream descriptions and property lists and their Java objects.
#include "jni_stream_info.h"
#include "pontic_test_support.h"

namespace {

// Checks the conversions of property lists, type codes and stream descriptions directly, without
// an adapter. SetUp starts a checked JVM, takes the JNI environment of the test's thread and opens
// a local reference frame; the tests convert native values to Java objects and inspect them
// through the method IDs cached in global_, or convert them back. Strings in a native description
// that comes back belong to the test, which frees them.
class ConversionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        global_ = newBridge(bridgeClassPath(), {"-Xcheck:jni"});
        ASSERT_NE(global_, nullptr);
        jenv_ = VOZUVIJNIGlobal_getEnv(global_);
        ASSERT_NE(jenv_, nullptr);
        // The thread never returns to Java, so local references made by a test would stay until
        // the end; the frame lets TearDown drop them together. 64 is the capacity asked for, not a
        // count the tests must reach.
        jenv_->PushLocalFrame(64);
    }
    void TearDown() override
    {
        // The frame is popped while the JVM still exists, hence before the bridge is destroyed.
        jenv_->PopLocalFrame(nullptr);
        VOZUVIJNIGlobal_destroy(global_);
    }
    // A missing key gives "<null>", which keeps it apart from a key stored with an empty value.
    std::string javaProperty(jobject properties, const char *name)
    {
        jstring key = jenv_->NewStringUTF(name);
        auto value = static_cast<jstring>(jenv_->CallObjectMethod(properties, global_->propertiesGetProperty, key));
        if (value == nullptr) {
            return "<null>";
        }
        const char *chars = jenv_->GetStringUTFChars(value, nullptr);
        // Copied before the release, after which chars may no longer be read.
        std::string result = chars;
        jenv_->ReleaseStringUTFChars(value, chars);
        return result;
    }
    int javaSize(jobject properties) { return jenv_->CallIntMethod(properties, global_->propertiesSize); }
    std::string error() const { return QEL_RoutingServiceEnvironment_get_error_message(&env_); }

    VOZUVIJNIGlobal *global_ = nullptr;
    JNIEnv *jenv_ = nullptr;
    QEL_RoutingServiceEnvironment env_{};
};

TEST_F(ConversionsTest, PropertiesKeepEveryPairAndAnAbsentValueIsEmpty)
{
    QEL_RoutingServiceProperties list;
    QEL_RoutingServiceProperties_initialize(&list);
    QEL_RoutingServiceProperties_add(&list, "a", "1");
    QEL_RoutingServiceProperties_add(&list, "b", nullptr);
    jobject properties = VOZUVIJNIStreamInfo_createJavaProperties(global_, jenv_, &list, &env_);
    QEL_RoutingServiceProperties_finalize(&list);
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(javaSize(properties), 2);
    EXPECT_EQ(javaProperty(properties, "a"), "1");
    EXPECT_EQ(javaProperty(properties, "b"), "");
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
}

TEST_F(ConversionsTest, PropertiesStopAtTheFirstRefusedPair)
{
    // The cache's property class is replaced by one that throws on its third pair.
    jclass throwing = jenv_->FindClass("fixtures/ThrowingProperties");
    ASSERT_NE(throwing, nullptr);
    // A constructor ID is valid only for its own class, so the ID and the class are replaced
    // together.
    global_->propertiesInit = jenv_->GetMethodID(throwing, "<init>", "()V");
    jclass original = global_->propertiesClass;
    global_->propertiesClass = throwing;

    QEL_RoutingServiceProperties list;
    QEL_RoutingServiceProperties_initialize(&list);
    // Pairs a and b are stored and c throws. If the loop went on to d the size could exceed 2, so
    // the size shows where it stopped.
    for (const char *name : {"a", "b", "c", "d"}) {
        QEL_RoutingServiceProperties_add(&list, name, "v");
    }
    jobject properties = VOZUVIJNIStreamInfo_createJavaProperties(global_, jenv_, &list, &env_);
    QEL_RoutingServiceProperties_finalize(&list);
    // The cached class goes back before TearDown, because throwing is a local reference that dies
    // with the frame.
    global_->propertiesClass = original;
    // The partly filled object is still returned, so a caller must look at the environment to
    // learn of the failure. Calling size() on it also needs the Java exception to have been
    // cleared.
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(javaSize(properties), 2);
    EXPECT_EQ(error(), "create java type code");
}

// Converts a description to Java and back, once with every field set and once with null names and
// no type code. EXPECT_STREQ counts two null strings as equal, so nulls must come back as null and
// not as "".
TEST_F(ConversionsTest, StreamInfoCrossesToJavaAndBack)
{
    static int typeCodeStandIn;  // never read: the Java type code only carries the address
    jobject typeCode = VOZUVIJNIStreamInfo_createJavaTypeCode(global_, jenv_, &typeCodeStandIn, &env_);
    ASSERT_NE(typeCode, nullptr);

    struct Case {
        const char *streamName;
        const char *typeName;
        bool disposed;
        bool withTypeCode;
    } cases[] = {{"S", "T", true, true}, {nullptr, nullptr, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.streamName != nullptr ? c.streamName : "no names");
        QEL_RoutingServiceStreamInfo native{};
        native.stream_name = const_cast<char *>(c.streamName);
        native.type_info.type_name = const_cast<char *>(c.typeName);
        native.disposed = c.disposed ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        jobject java = VOZUVIJNIStreamInfo_createJavaStreamInfo(global_, jenv_, &native,
                                                                c.withTypeCode ? typeCode : nullptr, &env_);
        ASSERT_NE(java, nullptr) << error();

        QEL_RoutingServiceStreamInfo back{};
        // Starts at 5 so that the expected 0 proves the conversion wrote the field.
        back.type_info.type_representation_kind = 5;
        ASSERT_TRUE(VOZUVIJNIStreamInfo_streamInfoJavaToNative(global_, jenv_, java, &back, &env_)) << error();
        EXPECT_STREQ(back.stream_name, c.streamName);
        EXPECT_STREQ(back.type_info.type_name, c.typeName);
        EXPECT_EQ(back.type_info.type_representation_kind, 0);
        // The same address has to return, since the Java type code holds only the pointer.
        EXPECT_EQ(back.type_info.type_representation, c.withTypeCode ? &typeCodeStandIn : nullptr);
        EXPECT_EQ(back.disposed != 0, c.disposed);
        // The conversion allocated these strings for the caller, so each round frees its own.
        DDS_String_free(back.stream_name);
        DDS_String_free(back.type_info.type_name);
    }
}

TEST_F(ConversionsTest, StreamInfoWithoutTypeInfoHasNoTypeAndKindZero)
{
    jstring name = jenv_->NewStringUTF("S");
    // The second argument is the type info: null here, as opposed to a type info with null names.
    jobject java = jenv_->NewObject(global_->streamInfoClass, global_->streamInfoInit, name, nullptr, JNI_FALSE);
    ASSERT_NE(java, nullptr);
    QEL_RoutingServiceStreamInfo back{};
    // Only this field starts with a value other than its expected one, so it shows that a missing
    // type info resets the kind.
    back.type_info.type_representation_kind = 3;
    ASSERT_TRUE(VOZUVIJNIStreamInfo_streamInfoJavaToNative(global_, jenv_, java, &back, &env_)) << error();
    EXPECT_STREQ(back.stream_name, "S");
    EXPECT_EQ(back.type_info.type_name, nullptr);
    EXPECT_EQ(back.type_info.type_representation_kind, 0);
    EXPECT_EQ(back.type_info.type_representation, nullptr);
    DDS_String_free(back.stream_name);
}

}  // namespace
