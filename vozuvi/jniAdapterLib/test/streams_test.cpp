// The Java stream readers, writers and discovery readers against the fixture adapter
// fixtures.StreamAdapter, and the natives of the middleware's Java classes, in a JVM run with
// "-Xcheck:jni". Each case runs in its own process.
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

#include "jni_adapter.h"
#include "jni_stream_info.h"
#include "jni_stream_reader.h"
#include "jni_stream_writer.h"
#include "pontic_test_support.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"

namespace {

using Pairs = std::vector<std::pair<const char *, const char *>>;

// Owns a property list built from pairs.
class PropertyList {
public:
    // The list has to be initialized before the first add. The pairs are added in the order given.
    explicit PropertyList(const Pairs &pairs)
    {
        QEL_RoutingServiceProperties_initialize(&list_);
        for (const auto &p : pairs) {
            QEL_RoutingServiceProperties_add(&list_, p.first, p.second);
        }
    }
    ~PropertyList() { QEL_RoutingServiceProperties_finalize(&list_); }
    PropertyList(const PropertyList &) = delete;
    PropertyList &operator=(const PropertyList &) = delete;
    // The pointer is valid as long as this object lives, so callers hold the object in a local
    // variable across the create call that reads it.
    const QEL_RoutingServiceProperties *get() const { return &list_; }

private:
    QEL_RoutingServiceProperties list_;
};

// struct FixtureType { long value; string text; }
DDS_TypeCode *newFixtureType(const char *name = "FixtureType")
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(factory, name, DDS_EXTENSIBLE_EXTENSIBILITY, &ex);
    DDS_TypeCode *text = DDS_TypeCodeFactory_create_string_tc(factory, 0, &ex);
    DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    DDS_TypeCode_add_member(tc, "text", DDS_TYPECODE_MEMBER_ID_INVALID, text, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                            &ex);
    // The string type was needed just to describe the member. The caller receives the struct type
    // alone and has to delete it through the same factory.
    DDS_TypeCodeFactory_delete_tc(factory, text, &ex);
    return tc;
}

// The caller owns the sample and releases it with DDS_DynamicData_delete. A null text leaves the
// "text" member unset.
DDS_DynamicData *newSample(const DDS_TypeCode *tc, int value, const char *text)
{
    DDS_DynamicData *sample = DDS_DynamicData_new(tc, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
    DDS_DynamicData_set_long(sample, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, value);
    if (text != nullptr) {
        DDS_DynamicData_set_string(sample, "text", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, text);
    }
    return sample;
}

int valueOf(const void *sample)
{
    // If the read fails, the result stays -1, which none of the values expected in the tests
    // equals.
    DDS_Long v = -1;
    DDS_DynamicData_get_long(static_cast<const DDS_DynamicData *>(sample), &v, "value",
                             DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
    return v;
}

// Listener callback that counts its calls. The listener data must point to an int that outlives
// the listener, here discoveryCalls_ or dataCalls_ of the fixture.
void countCall(void *, void *listenerData)
{
    ++*static_cast<int *>(listenerData);
}

// Holds one bridge, one type and the adapter objects of a case. A test calls open() first, then
// reader() and writer(), which record what they create so that TearDown can delete it. The calls
// share env_, so error() tells of the latest call made with it and has to be read before the next
// one.
class JavaStreamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With this option the JVM checks the use of JNI and prints warnings to its output, which
        // the last test searches.
        global_ = newBridge(bridgeClassPath(), {"-Xcheck:jni"});
        ASSERT_NE(global_, nullptr);
        // A JNIEnv belongs to one thread. This one serves the test's main thread; other threads
        // have to attach and use their own.
        jenv_ = VOZUVIJNIGlobal_getEnv(global_);
        type_ = newFixtureType();
    }
    // Deletes children before parents: readers and writers, then session, connection and plugin,
    // then the type, and the JVM last.
    void TearDown() override
    {
        // Clears an error that the test provoked on purpose, so that the deletions start from a
        // clean environment.
        resetEnv();
        // Without an adapter there is no connection, session, reader or writer to delete, and no
        // function table to delete them with. The type and the bridge still have to go.
        if (adapter_ == nullptr) {
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type_, nullptr);
            VOZUVIJNIGlobal_destroy(global_);
            return;
        }
        for (void *reader : readers_) {
            adapter_->delete_stream_reader(connection_, reader, &env_);
        }
        for (void *writer : writers_) {
            adapter_->delete_stream_writer(connection_, writer, &env_);
        }
        if (session_ != nullptr) {
            adapter_->delete_session(connection_, session_, &env_);
        }
        if (connection_ != nullptr) {
            adapter_->delete_connection(adapter_, connection_, &env_);
        }
        if (adapter_ != nullptr) {
            adapter_->delete_plugin(adapter_, &env_);
        }
        // streamInfo() hands out type_ by pointer, so the type is deleted after the readers and
        // writers that were created with it.
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type_, nullptr);
        // The bridge goes last because the deletions above carry it in env_ as their
        // java_vm_handle.
        VOZUVIJNIGlobal_destroy(global_);
    }
    // Called before an operation whose outcome is checked, so that error() cannot report an older
    // failure. The class name is written with slashes, the form that JNI's FindClass takes.
    void resetEnv()
    {
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        env_.java_vm_handle = global_;
        env_.java_class_name = const_cast<char *>("fixtures/StreamAdapter");
    }
    // Adapter, connection and session of the fixture adapter with these adapter properties.
    void open(const Pairs &adapterProperties = {})
    {
        PropertyList props(adapterProperties);
        resetEnv();
        adapter_ = VOZUVIJNIAdapter_create(props.get(), &env_);
        ASSERT_NE(adapter_, nullptr) << error();
        // The same listener is passed for both discovery arguments, so their calls add up in
        // discoveryCalls_. The listener is a local variable, while the counter it points to lives
        // as long as the fixture.
        QEL_RoutingServiceStreamReaderListener discovery{&discoveryCalls_, countCall};
        connection_ = adapter_->create_connection(adapter_, "app", "group", &discovery, &discovery, nullptr, 0,
                                                  nullptr, &env_);
        ASSERT_NE(connection_, nullptr) << error();
        session_ = adapter_->create_session(connection_, nullptr, &env_);
        // The session is judged by the error in env_ and not by its pointer; TearDown accordingly
        // skips a null session.
        ASSERT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
    }
    // The record borrows its texts and type_ instead of owning copies, so it must not be
    // finalized. It starts zeroed, which leaves the members not named here at zero or null.
    QEL_RoutingServiceStreamInfo streamInfo(int kind = 0)
    {
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>("S");
        info.type_info.type_name = const_cast<char *>("FixtureType");
        info.type_info.type_representation_kind = kind;
        info.type_info.type_representation = type_;
        return info;
    }
    // Returns null when the creation fails, with the reason left in env_ for error(). A reader
    // that was created is recorded for TearDown, so tests do not delete it themselves.
    VOZUVIJNIStreamReader *reader(const Pairs &properties)
    {
        PropertyList props(properties);
        QEL_RoutingServiceStreamInfo info = streamInfo();
        QEL_RoutingServiceStreamReaderListener listener{&dataCalls_, countCall};
        resetEnv();
        void *r = adapter_->create_stream_reader(connection_, session_, &info, props.get(), &listener, &env_);
        if (r != nullptr) {
            readers_.push_back(r);
        }
        return static_cast<VOZUVIJNIStreamReader *>(r);
    }
    VOZUVIJNIStreamWriter *writer(const Pairs &properties)
    {
        PropertyList props(properties);
        QEL_RoutingServiceStreamInfo info = streamInfo();
        resetEnv();
        void *w = adapter_->create_stream_writer(connection_, session_, &info, props.get(), &env_);
        // Unlike for a reader, a non-null pointer is not enough here: the writer counts as created
        // if no error was reported along with it.
        if (w != nullptr && !QEL_RoutingServiceEnvironment_error_occurred(&env_)) {
            writers_.push_back(w);
            return static_cast<VOZUVIJNIStreamWriter *>(w);
        }
        if (w != nullptr) {
            // Deleting the rejected writer uses env_ too. Saving the environment around that call
            // keeps the creation's message for error(), which WriterSizingProperties compares.
            QEL_RoutingServiceEnvironment keep = env_;
            adapter_->delete_stream_writer(connection_, w, &env_);
            env_ = keep;
        }
        return nullptr;
    }
    // Results of one take. The starting values are ones that a take does not produce, address 1
    // and count -1, so a test that expects null and 0 proves that the take wrote them.
    struct Take {
        void **samples = reinterpret_cast<void **>(1);
        void **infos = reinterpret_cast<void **>(1);
        int count = -1;
    };
    // Serves data readers and discovery readers alike, as both go through stream_reader_take. The
    // samples are then DynamicData or stream infos, depending on the reader. Each take is to be
    // followed by giveBack() with the same result.
    Take take(void *r)
    {
        Take t;
        resetEnv();
        adapter_->stream_reader_take(r, reinterpret_cast<QEL_RoutingServiceSample **>(&t.samples),
                                     reinterpret_cast<QEL_RoutingServiceSampleInfo **>(&t.infos), &t.count, &env_);
        return t;
    }
    void giveBack(void *r, const Take &t)
    {
        // A separate environment leaves the take's error in env_ untouched, and lets the check
        // below tell of the return alone. Returning a loan has to succeed even after a take that
        // failed or gave nothing.
        QEL_RoutingServiceEnvironment env{};
        env.java_vm_handle = global_;
        adapter_->stream_reader_return_loan(r, reinterpret_cast<QEL_RoutingServiceSample *>(t.samples),
                                            reinterpret_cast<QEL_RoutingServiceSampleInfo *>(t.infos), t.count, &env);
        EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env))
            << QEL_RoutingServiceEnvironment_get_error_message(&env);
    }
    // Fetches the fixture adapter's static record of the write calls that reached Java: one line
    // per call with the number of samples, null samples and infos, joined by newlines.
    std::string writes()
    {
        jclass cls = jenv_->FindClass("fixtures/StreamAdapter");
        jmethodID method = jenv_->GetStaticMethodID(cls, "writes", "()Ljava/lang/String;");
        auto text = static_cast<jstring>(jenv_->CallStaticObjectMethod(cls, method));
        const char *chars = jenv_->GetStringUTFChars(text, nullptr);
        // The characters are copied before they are released, since the pointer is not valid after
        // that.
        std::string result = chars;
        jenv_->ReleaseStringUTFChars(text, chars);
        jenv_->DeleteLocalRef(text);
        jenv_->DeleteLocalRef(cls);
        return result;
    }
    // Counts the filled slots of a pool, which is the number of Java objects made so far. The size
    // must not exceed the pool's length, because each slot up to it is read.
    static int made(const jobject *pool, int size)
    {
        int n = 0;
        for (int i = 0; i < size; ++i) {
            n += pool[i] != nullptr ? 1 : 0;
        }
        return n;
    }
    std::string error() const { return QEL_RoutingServiceEnvironment_get_error_message(&env_); }

    VOZUVIJNIGlobal *global_ = nullptr;
    JNIEnv *jenv_ = nullptr;
    DDS_TypeCode *type_ = nullptr;
    QEL_RoutingServiceLegacyAdapterPlugin *adapter_ = nullptr;
    void *connection_ = nullptr;
    void *session_ = nullptr;
    std::vector<void *> readers_;
    std::vector<void *> writers_;
    QEL_RoutingServiceEnvironment env_{};
    int discoveryCalls_ = 0;
    int dataCalls_ = 0;
};

// ---- natives of the Java classes ------------------------------------------------------------

TEST_F(JavaStreamsTest, SampleAndInfoCopiedToJavaAndBackKeepEveryMember)
{
    open();
    VOZUVIJNIStreamWriter *w = writer({});
    ASSERT_NE(w, nullptr) << error();
    // The local references made in this test, such as the class and the strings, are released
    // together by the PopLocalFrame at its end.
    jenv_->PushLocalFrame(16);
    DDS_DynamicData *source = newSample(type_, 42, "forty-two");
    DDS_DynamicData *target = DDS_DynamicData_new(type_, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
    // The writer's pools supply a ready Java sample and info of the right type, so the test need
    // not construct them.
    jobject java = w->javaSamples[0];
    // The values travel from source to the Java object and on to target. As target starts without
    // them, the equality below can come only from the two copies.
    ASSERT_TRUE(VOZUVIJNIStreamInfo_dynamicDataNativeToJava(global_, jenv_, java, source, &env_)) << error();
    ASSERT_TRUE(VOZUVIJNIStreamInfo_dynamicDataJavaToNative(global_, jenv_, java, target, &env_)) << error();
    EXPECT_TRUE(DDS_DynamicData_equal(source, target));
    // The Java sample reads the members by name.
    jclass cls = jenv_->GetObjectClass(java);
    jint value = jenv_->CallIntMethod(java, jenv_->GetMethodID(cls, "get_long", "(Ljava/lang/String;)I"),
                                      jenv_->NewStringUTF("value"));
    EXPECT_EQ(value, 42);

    DDS_SampleInfo info{};
    info.sample_state = DDS_NOT_READ_SAMPLE_STATE;
    info.valid_data = DDS_BOOLEAN_TRUE;
    // 1 << 35 is 34359738368, whose lower 32 bits are zero: seconds cut to 32 bits on the way
    // would come back as 0 and fail the comparison.
    info.source_timestamp = DDS_Time_t{1LL << 35, 7};
    info.publication_sequence_number.low = 99;
    info.disposed_generation_count = 3;
    info.source_guid.value[5] = 0x55;
    DDS_SampleInfo back{};
    ASSERT_TRUE(VOZUVIJNIStreamInfo_sampleInfoNativeToJava(global_, jenv_, w->javaInfos[0], &info, &env_)) << error();
    ASSERT_TRUE(VOZUVIJNIStreamInfo_sampleInfoJavaToNative(global_, jenv_, w->javaInfos[0], &back, &env_)) << error();
    // Comparing the whole record also covers the members left at zero, so a value that landed in
    // the wrong member would show.
    EXPECT_EQ(std::memcmp(&info, &back, sizeof info), 0);
    DDS_DynamicData_delete(source);
    DDS_DynamicData_delete(target);
    jenv_->PopLocalFrame(nullptr);
}

TEST_F(JavaStreamsTest, CopiesRefuseAZeroAddressOrAnotherTypeWithoutWriting)
{
    open();
    VOZUVIJNIStreamWriter *w = writer({});
    ASSERT_NE(w, nullptr) << error();
    DDS_TypeCode *otherType = newFixtureType("OtherType");
    // The other type shares "value" and "text" with FixtureType and differs by this extra member,
    // so matching names alone must not be enough for a copy.
    DDS_TypeCode_add_member(otherType, "extra", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_DynamicData *other = newSample(otherType, 5, "kept");
    jclass illegal = jenv_->FindClass("java/lang/IllegalArgumentException");
    // The rows call the cached Java helper methods directly rather than through the
    // VOZUVIJNIStreamInfo functions, so that the test sees the Java exception itself. The address
    // is a native pointer carried in a jlong, with 0 for null.
    struct Case {
        const char *name;
        jclass helper;
        jmethodID method;
        jobject object;
        jlong address;
    } cases[] = {
        {"sample push to zero", global_->dynamicDataHelperClass, global_->dynamicDataPushToNative, w->javaSamples[0], 0},
        {"sample pull from zero", global_->dynamicDataHelperClass, global_->dynamicDataPullFromNative, w->javaSamples[0],
         0},
        {"sample push to another type", global_->dynamicDataHelperClass, global_->dynamicDataPushToNative,
         w->javaSamples[0], (jlong)(std::uintptr_t)other},
        {"null sample", global_->dynamicDataHelperClass, global_->dynamicDataPushToNative, nullptr,
         (jlong)(std::uintptr_t)other},
        {"info push to zero", global_->sampleInfoHelperClass, global_->sampleInfoPushToNative, w->javaInfos[0], 0},
        {"info pull from zero", global_->sampleInfoHelperClass, global_->sampleInfoPullFromNative, w->javaInfos[0], 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        jenv_->CallStaticVoidMethod(c.helper, c.method, c.object, c.address);
        jthrowable thrown = jenv_->ExceptionOccurred();
        // Has to come before IsInstanceOf and the next row's call, because most JNI functions must
        // not be called while an exception is pending. The reference in thrown stays valid.
        jenv_->ExceptionClear();
        ASSERT_NE(thrown, nullptr);
        EXPECT_TRUE(jenv_->IsInstanceOf(thrown, illegal));
        jenv_->DeleteLocalRef(thrown);
    }
    // The sample was the target of two refused pushes and still holds its 5, so the refusal came
    // before anything was written.
    EXPECT_EQ(valueOf(other), 5);
    DDS_DynamicData_delete(other);
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), otherType, nullptr);
}

// ---- stream readers -------------------------------------------------------------------------

TEST_F(JavaStreamsTest, InitialSamplesPropertySizesTheReader)
{
    open();
    const char *kMessage = "Incorrect value for property qel.routingservice.jni.initial_samples; expecting integer > 0";
    // The property is read by its leading digits: "12abc" gives 12, while "abc" has none and is
    // refused just as "0" and "-3" are. A null value leaves the property out and gives the default
    // of 128.
    struct Case {
        const char *value;
        int capacity;  // 0: the creation fails
    } cases[] = {{"0", 0}, {"abc", 0}, {"-3", 0}, {"12abc", 12}, {nullptr, 128}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "not given");
        Pairs props;
        if (c.value != nullptr) {
            props.push_back({"qel.routingservice.jni.initial_samples", c.value});
        }
        VOZUVIJNIStreamReader *r = reader(props);
        if (c.capacity == 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(error(), kMessage);
        } else {
            ASSERT_NE(r, nullptr) << error();
            EXPECT_EQ(r->capacity, c.capacity);
        }
    }
}

TEST_F(JavaStreamsTest, TakeGrowsToALargerReadAndNeverShrinks)
{
    open();
    LogCapture log;
    // Each read returns 200 samples, more than the default capacity of 128, so the first take has
    // to enlarge the arrays.
    VOZUVIJNIStreamReader *r = reader({{"fixture.per_read", "200"}});
    ASSERT_NE(r, nullptr) << error();
    EXPECT_EQ(r->capacity, 128);
    Take t = take(r);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
    ASSERT_EQ(t.count, 200);
    // The arrays grow to exactly the size of the read, 200, and not to a multiple of the old
    // capacity.
    EXPECT_EQ(r->capacity, 200);
    EXPECT_TRUE(log.contains("Arrays reallocated to 200 elements"));
    // The fixture numbers its samples from 1, so index 0 holds 1 and index 199 holds 200. Checking
    // both ends covers slots from before and after the growth.
    EXPECT_EQ(valueOf(t.samples[0]), 1);
    EXPECT_EQ(valueOf(t.samples[199]), 200);
    ASSERT_NE(t.infos, nullptr);
    EXPECT_TRUE(static_cast<DDS_SampleInfo *>(t.infos[199])->valid_data);
    giveBack(r, t);

    // A smaller read keeps the arrays.
    jenv_->PushLocalFrame(4);
    jclass cls = jenv_->GetObjectClass(r->javaReader);
    jfieldID field = jenv_->GetFieldID(cls, "properties", "Ljava/util/Properties;");
    jobject props = jenv_->GetObjectField(r->javaReader, field);
    // Changes the property inside the live Java reader, so that the next read returns 150 samples.
    // A new reader would not do, as the capacity to be checked belongs to this one.
    jenv_->CallObjectMethod(props, global_->propertiesSetProperty, jenv_->NewStringUTF("fixture.per_read"),
                            jenv_->NewStringUTF("150"));
    jenv_->PopLocalFrame(nullptr);
    t = take(r);
    EXPECT_EQ(t.count, 150);
    EXPECT_EQ(r->capacity, 200);
    giveBack(r, t);
}

TEST_F(JavaStreamsTest, AFailedGrowthHandsOutNothingAndKeepsTheReaderUsable)
{
    open();
    // Capacity 2 with 3 samples per read makes the very first take grow the arrays.
    VOZUVIJNIStreamReader *r = reader({{"fixture.per_read", "3"}, {"qel.routingservice.jni.initial_samples", "2"}});
    ASSERT_NE(r, nullptr) << error();
    void **pool = r->dynamicDataPool;
    void *typeCode = r->typeCode;
    r->typeCode = nullptr;  // new pooled samples cannot be made
    Take t = take(r);
    EXPECT_EQ(error(), "Error reallocating arrays");
    EXPECT_EQ(t.samples, nullptr);
    EXPECT_EQ(t.infos, nullptr);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(r->capacity, 2);
    // The same pool pointer and the capacity of 2 show that a failed growth leaves the old arrays
    // in place instead of replacing them halfway.
    EXPECT_EQ(r->dynamicDataPool, pool);
    giveBack(r, t);
    // Put back before the next take, which needs the type to make its third pooled sample.
    r->typeCode = typeCode;
    t = take(r);
    // The same reader now grows and delivers the 3 samples, so the earlier failure left no lasting
    // state behind.
    EXPECT_EQ(t.count, 3) << error();
    EXPECT_EQ(valueOf(t.samples[2]), 3);
    giveBack(r, t);
}

TEST_F(JavaStreamsTest, TakeShapes)
{
    open();
    // Expected outcome of one take. An error and a result do not exclude each other: with fewer
    // infos than samples the take reports "exception", yet hands out 3 samples and leaves the info
    // at index 2 null. Only the throwing read yields a count of 0.
    struct Case {
        const char *name;
        Pairs properties;
        int count;
        int nullSample;  // index of a null sample, -1 none
        bool infos;
        int nullInfo;    // index of a null info, -1 none
        const char *error;
    } cases[] = {
        {"null sample counted", {{"fixture.per_read", "3"}, {"fixture.null_at", "1"}}, 3, 1, true, -1, ""},
        {"no infos", {{"fixture.per_read", "2"}, {"fixture.infos", "none"}}, 2, -1, false, -1, ""},
        {"fewer infos", {{"fixture.per_read", "3"}, {"fixture.infos", "fewer"}}, 3, -1, true, 2, "exception"},
        {"read throws", {{"fixture.per_read", "3"}, {"fixture.read_throws", "true"}}, 0, -1, false, -1, "exception"},
        // Never handed to the native conversion as if it were one (undefined in the JVM).
        {"element that is no sample",
         {{"fixture.per_read", "3"}, {"fixture.fail_read", "1"}, {"fixture.fail_mode", "not_a_sample"}}, 3, 0, true, -1,
         "sample list element is not a DynamicData"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VOZUVIJNIStreamReader *r = reader(c.properties);
        ASSERT_NE(r, nullptr) << error();
        Take t = take(r);
        EXPECT_EQ(error(), c.error);
        ASSERT_EQ(t.count, c.count);
        EXPECT_EQ(t.samples == nullptr, c.count == 0);
        EXPECT_EQ(t.infos != nullptr, c.infos);
        for (int i = 0; i < t.count; ++i) {
            // A slot must be null exactly at the expected index. With -1 no index matches, so each
            // sample has to be present.
            EXPECT_EQ(t.samples[i] == nullptr, i == c.nullSample) << i;
            if (c.infos) {
                EXPECT_EQ(t.infos[i] == nullptr, i == c.nullInfo) << i;
            }
        }
        // Runs for each shape, so returning a loan has to cope with null samples, null infos and
        // no arrays at all.
        giveBack(r, t);
    }
}

TEST_F(JavaStreamsTest, DataAvailableReachesTheEngineOnlyForTheReadersOwnJavaReader)
{
    open();
    // Both readers count in the same dataCalls_, so a notification that went to the wrong one
    // would still raise the count.
    VOZUVIJNIStreamReader *r = reader({});
    VOZUVIJNIStreamReader *other = reader({});
    ASSERT_NE(r, nullptr) << error();
    ASSERT_NE(other, nullptr) << error();
    jmethodID onData = jenv_->GetMethodID(global_->listenerImplClass, "onDataAvailable",
                                          "(Llurvek/routingservice/adapter/StreamReader;)V");
    LogCapture log;
    // Calls the Java listener as an adapter would when data arrives. The Java reader passed along
    // is what the bridge compares with the listener's own.
    jenv_->CallVoidMethod(r->listener->javaListener, onData, r->javaReader);
    EXPECT_EQ(dataCalls_, 1);
    // This listener belongs to r, so the other reader is refused: the refusal is logged, no Java
    // exception stays pending and the count remains 1.
    jenv_->CallVoidMethod(r->listener->javaListener, onData, other->javaReader);
    EXPECT_FALSE(jenv_->ExceptionCheck());
    EXPECT_EQ(dataCalls_, 1);
    EXPECT_TRUE(log.contains("error in stream reader"));
}

// ---- stream writers -------------------------------------------------------------------------

TEST_F(JavaStreamsTest, WritesGoInBatchesOfPooledJavaObjects)
{
    open();
    VOZUVIJNIStreamWriter *w = writer({});
    ASSERT_NE(w, nullptr) << error();
    // Without properties the pools have 1024 slots, of which the first 32 are filled at creation.
    // The rest are filled when a batch first needs them.
    EXPECT_EQ(w->maxSamplesPerWrite, 1024);
    EXPECT_EQ(made(w->javaSamples, 1024), 32);
    EXPECT_EQ(made(w->javaInfos, 1024), 32);

    std::vector<DDS_DynamicData *> owned;
    std::vector<void *> samples;
    // Sized in full at the start, because infos keeps pointers to the elements and growing the
    // vector later would invalidate them.
    std::vector<DDS_SampleInfo> infoRecords(2500);
    std::vector<void *> infos;
    for (int i = 0; i < 2500; ++i) {
        owned.push_back(newSample(type_, i, nullptr));
        samples.push_back(owned.back());
        infos.push_back(&infoRecords[i]);
    }
    resetEnv();
    EXPECT_EQ(adapter_->stream_writer_write(w, samples.data(), nullptr, 100, &env_), 100) << error();
    // Slots are filled as far as the batch reaches, from 32 to 100. The info pool grows along with
    // the samples although this write passes no infos.
    EXPECT_EQ(made(w->javaSamples, 1024), 100);
    EXPECT_EQ(made(w->javaInfos, 1024), 100);

    // A null sample is a null element; a null info array an empty info list; 0 samples no call.
    samples[1] = nullptr;
    EXPECT_EQ(adapter_->stream_writer_write(w, samples.data(), nullptr, 3, &env_), 3) << error();
    // Restored so that the large writes below report no null samples.
    samples[1] = owned[1];
    EXPECT_EQ(adapter_->stream_writer_write(w, samples.data(), infos.data(), 0, &env_), 0);
    // 2500 samples go out in batches of at most 1024, that is 1024, 1024 and 452. The return value
    // is the total over the batches.
    EXPECT_EQ(adapter_->stream_writer_write(w, samples.data(), infos.data(), 2500, &env_), 2500) << error();
    EXPECT_EQ(made(w->javaSamples, 1024), 1024);
    // After warm-up a write makes no Java objects: every batch position is reused.
    jobject first = w->javaSamples[0];
    EXPECT_EQ(adapter_->stream_writer_write(w, samples.data(), infos.data(), 2500, &env_), 2500) << error();
    EXPECT_EQ(made(w->javaSamples, 1024), 1024);
    EXPECT_EQ(made(w->javaInfos, 1024), 1024);
    // The same reference in the first slot shows that the object was reused, which the count of
    // filled slots alone would not prove.
    EXPECT_EQ(w->javaSamples[0], first);
    // Eight lines for five writes: one each for 100 and 3 samples, none for the write of 0, and
    // three for each write of 2500.
    EXPECT_EQ(writes(), "samples=100 nulls=0 infos=0\n"
                        "samples=3 nulls=1 infos=0\n"
                        "samples=1024 nulls=0 infos=1024\n"
                        "samples=1024 nulls=0 infos=1024\n"
                        "samples=452 nulls=0 infos=452\n"
                        "samples=1024 nulls=0 infos=1024\n"
                        "samples=1024 nulls=0 infos=1024\n"
                        "samples=452 nulls=0 infos=452");
    for (DDS_DynamicData *s : owned) {
        DDS_DynamicData_delete(s);
    }
}

TEST_F(JavaStreamsTest, WriterSizingProperties)
{
    open();
    // Here made is the number of pooled objects after creation, with 0 for a creation that fails.
    // A maximum of 10 without an initial size gives 10, so the default of 32 is cut to the
    // maximum, whereas an initial size given as 40 above a maximum of 20 is refused.
    struct Case {
        Pairs properties;
        const char *error;
        int made;
    } cases[] = {
        {{{"qel.routingservice.jni.initial_samples", "40"}, {"qel.routingservice.jni.max_samples_per_write", "20"}},
         "Incorrect value for property qel.routingservice.jni.initial_samples; expecting integer > 0 and <= "
         "qel.routingservice.jni.max_samples_per_write",
         0},
        {{{"qel.routingservice.jni.max_samples_per_write", "0"}},
         "Incorrect value for property qel.routingservice.jni.max_samples_per_write; expecting integer > 0", 0},
        {{{"qel.routingservice.jni.max_samples_per_write", "10"}}, "", 10},
        {{{"qel.routingservice.jni.initial_samples", "5"}}, "", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        VOZUVIJNIStreamWriter *w = writer(c.properties);
        EXPECT_EQ(error(), c.error);
        if (c.made > 0) {
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(made(w->javaSamples, w->maxSamplesPerWrite), c.made);
        }
    }
}

TEST_F(JavaStreamsTest, AnOverflowingWriteCountReturnsTheTotalAndLeavesNothingForTheNextWrite)
{
    open();
    // One sample per write turns three samples into up to three Java calls, each of which reports
    // 2147483647 samples written.
    VOZUVIJNIStreamWriter *w = writer(
        {{"qel.routingservice.jni.max_samples_per_write", "1"}, {"fixture.write_result", "2147483647"}});
    ASSERT_NE(w, nullptr) << error();
    DDS_DynamicData *sample = newSample(type_, 1, nullptr);
    void *samples[] = {sample, sample, sample};
    resetEnv();
    // The first call brings the total to INT_MAX. Adding the second result would overflow, so the
    // write stops with the error and returns the total reached before it.
    EXPECT_EQ(adapter_->stream_writer_write(w, samples, nullptr, 3, &env_), INT_MAX);
    EXPECT_EQ(error(), "write count causes integer overflow");
    resetEnv();
    // A single batch reports INT_MAX without an addition that overflows.
    EXPECT_EQ(adapter_->stream_writer_write(w, samples, nullptr, 1, &env_), INT_MAX);
    // Three lines in all: two from the first write, which stopped before its third sample, and one
    // from the second. That last line counts one sample, so nothing was carried over from the
    // stopped write.
    EXPECT_EQ(writes(), "samples=1 nulls=0 infos=0\nsamples=1 nulls=0 infos=0\nsamples=1 nulls=0 infos=0");
    DDS_DynamicData_delete(sample);
}

// ---- discovery ------------------------------------------------------------------------------

TEST_F(JavaStreamsTest, DiscoveryHandsOutEveryAnnouncedStream)
{
    open({{"fixture.streams", "40"}, {"fixture.discovery", "disposed"}});
    void *discovery = adapter_->get_input_stream_discovery_reader(connection_, &env_);
    ASSERT_NE(discovery, nullptr) << error();
    // Both discovery listeners count in this variable, so 1 means a single notification from the
    // two together.
    EXPECT_EQ(discoveryCalls_, 1);
    Take t = take(discovery);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
    ASSERT_EQ(t.count, 40);
    // Stream infos come without sample infos, so the info array is null although 40 entries are
    // handed out.
    EXPECT_EQ(t.infos, nullptr);
    for (int i = 0; i < 40; ++i) {
        auto *info = static_cast<QEL_RoutingServiceStreamInfo *>(t.samples[i]);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->stream_name, "Stream" + std::to_string(i + 1));
        EXPECT_STREQ(info->type_info.type_name, "FixtureType");
        EXPECT_EQ(info->type_info.type_representation_kind, 0);
        EXPECT_EQ(info->type_info.type_representation, nullptr);
        EXPECT_TRUE(info->disposed);
    }
    giveBack(discovery, t);
    // The announced streams are handed out once; a second take finds none and is still given back.
    t = take(discovery);
    EXPECT_EQ(t.count, 0);
    giveBack(discovery, t);
}

TEST_F(JavaStreamsTest, DiscoveryFailures)
{
    // The error and the count vary independently: a throwing isDisposed spoils one entry and
    // reports an error, a null entry is passed on without one, and a throwing read yields nothing.
    struct Case {
        const char *mode;
        const char *error;
        int count;
    } cases[] = {
        {"disposed_throws", "exception calling StreamInfo.isDisposed method", 3},
        {"read_throws", "exception", 0},
        {"null_first", "", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Each row opens its own adapter, and open() overwrites the members, so the previous
        // session, connection and plugin are deleted first. This test creates no data readers or
        // writers that would have to go before them. TearDown deletes those of the last row.
        if (adapter_ != nullptr) {
            adapter_->delete_session(connection_, session_, &env_);
            adapter_->delete_connection(adapter_, connection_, &env_);
            adapter_->delete_plugin(adapter_, &env_);
        }
        open({{"fixture.streams", "3"}, {"fixture.discovery", c.mode}});
        void *discovery = adapter_->get_input_stream_discovery_reader(connection_, &env_);
        ASSERT_NE(discovery, nullptr) << error();
        Take t = take(discovery);
        EXPECT_EQ(error(), c.error);
        ASSERT_EQ(t.count, c.count);
        if (c.count == 0) {
            EXPECT_EQ(t.samples, nullptr);
            EXPECT_EQ(t.infos, nullptr);
        } else {
            EXPECT_EQ(t.samples[0], nullptr);  // the failed or null entry
            // An entry after the first is still filled, so one bad entry does not end the
            // conversion of the list.
            EXPECT_NE(t.samples[2], nullptr);
        }
        giveBack(discovery, t);  // skips the null entry
    }
}

// Takes and writes on an attached engine thread release their references as they go.
TEST_F(JavaStreamsTest, ManyTakesAndWritesLeaveNoLocalReferences)
{
    open();
    // 300 samples per read exceed the default capacity, so the first round also covers the growth
    // of the arrays.
    VOZUVIJNIStreamReader *r = reader({{"fixture.per_read", "300"}});
    VOZUVIJNIStreamWriter *w = writer({{"qel.routingservice.jni.max_samples_per_write", "2000"}});
    ASSERT_NE(r, nullptr);
    ASSERT_NE(w, nullptr);
    // The JVM prints its JNI warnings to the process's output, so the whole run takes place inside
    // the capture.
    std::string text = capturedOutput([&] {
        std::thread([&] {
            // A thread started here is unknown to the JVM until attached. Local references made on
            // it outside a Java call last until they are deleted or the thread detaches, so
            // leftovers would pile up over the 20 rounds.
            ASSERT_NE(VOZUVIJNIGlobal_attachCurrentThreadP(global_), nullptr);
            // The thread works with an environment of its own and leaves the fixture's env_ alone.
            QEL_RoutingServiceEnvironment env{};
            for (int i = 0; i < 20; ++i) {
                void **samples = nullptr;
                void **infos = nullptr;
                int count = 0;
                adapter_->stream_reader_take(r, reinterpret_cast<QEL_RoutingServiceSample **>(&samples),
                                             reinterpret_cast<QEL_RoutingServiceSampleInfo **>(&infos), &count, &env);
                std::vector<void *> batch(samples, samples + count);
                std::vector<void *> batchInfos(infos, infos + count);
                // Seven more copies of the 300 samples make 2400, above the maximum of 2000 per
                // write, so each round writes two batches, of 2000 and 400.
                for (int k = 0; k < 7; ++k) {
                    batch.insert(batch.end(), samples, samples + count);
                    batchInfos.insert(batchInfos.end(), infos, infos + count);
                }
                EXPECT_EQ(adapter_->stream_writer_write(w, batch.data(), batchInfos.data(), (int)batch.size(), &env),
                          (int)batch.size());
                // Comes after the write, because the batch holds pointers to the samples and infos
                // on loan.
                adapter_->stream_reader_return_loan(r, reinterpret_cast<QEL_RoutingServiceSample *>(samples),
                                                    reinterpret_cast<QEL_RoutingServiceSampleInfo *>(infos), count,
                                                    &env);
            }
            EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env))
                << QEL_RoutingServiceEnvironment_get_error_message(&env);
            // Has to run on the attached thread itself, and before that thread ends.
            VOZUVIJNIGlobal_detachCurrentThread(global_);
        }).join();
    });
    // The excerpt keeps the failure message short if the JVM printed many warnings.
    EXPECT_EQ(text.find("WARNING"), std::string::npos) << text.substr(0, 2000);
}

}  // namespace
