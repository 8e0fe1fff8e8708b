// The JVM host: class-path option, creating and joining a JVM, the class cache, attaching and
// detaching threads, destruction. Each case runs in its own process.
#include <thread>

#include "pontic_test_support.h"

namespace {

// One row of the class-path test. A null classPathVariable removes CLASSPATH from the environment
// instead of setting it to an empty text, and a null expected means that the function has to
// return null and log why.
struct ClassPathCase {
    const char *name;
    std::vector<std::string> entries;
    const char *classPathVariable;  // null: unset
    const char *expected;           // null: no option
};

// The rows fix when CLASSPATH counts. With the entries a.jar, classes and b.jar its value
// "ignored" is left out, while with the single entry x.jar and the value j the variable comes
// first, giving j:x.jar. With no entries there is no option, even though CLASSPATH is set.
TEST(ClassPathOption, ListsTheEntriesAfterClassPathVariableWhenAtMostTwo)
{
    const ClassPathCase cases[] = {
        {"three entries", {"a.jar", "classes", "b.jar"}, "ignored", "-Djava.class.path=a.jar:classes:b.jar"},
        {"one entry with CLASSPATH", {"x.jar"}, "j", "-Djava.class.path=j:x.jar"},
        {"one entry without CLASSPATH", {"x.jar"}, nullptr, "-Djava.class.path=x.jar"},
        {"two entries without CLASSPATH", {"x.jar", "y"}, nullptr, "-Djava.class.path=x.jar:y"},
        {"no entry", {}, "j", nullptr},
    };
    for (const ClassPathCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.classPathVariable != nullptr) {
            setenv("CLASSPATH", c.classPathVariable, 1);
        } else {
            // The environment outlives a row: without this the third row would still see the j
            // that the second one set.
            unsetenv("CLASSPATH");
        }
        LogCapture log;
        // This case calls the function directly and not through newBridge, which would pass the
        // verbosity on, so the level that lets the message through is set here.
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                    kBridgeVerbosity);
        StringList entries(c.entries);
        char *option = VOZUVIJNICommon_generateClassPathProperty(entries.get());
        if (c.expected == nullptr) {
            EXPECT_EQ(option, nullptr);
            EXPECT_TRUE(log.contains("No class path defined"));
        } else {
            ASSERT_NE(option, nullptr);
            EXPECT_STREQ(option, c.expected);
        }
        // The returned text belongs to the caller. The row without entries passes null here.
        DDS_String_free(option);
    }
    unsetenv("CLASSPATH");
}

TEST(JvmHost, CreatesTheJvmFillsTheCacheAndCannotCreateAgainAfterDestruction)
{
    LogCapture log;
    VOZUVIJNIGlobal *global = newBridge(bridgeClassPath());
    ASSERT_NE(global, nullptr);
    EXPECT_NE(global->jvm, nullptr);
    // 1 marks a record that created its JVM; a record that joined a running one holds 0.
    EXPECT_EQ(global->ownsJvm, 1);
    EXPECT_NE(global->adapterClass, nullptr);
    EXPECT_NE(global->typeCodeFactoryCreateFromNative, nullptr);
    EXPECT_NE(global->dynamicDataPropertyDefault, nullptr);
    EXPECT_NE(global->typePropertyDefault, nullptr);
    EXPECT_NE(global->throwableGetMessage, nullptr);
    // An owning record destroyed on the thread that created the JVM takes the JVM down too, which
    // the failing creation below depends on.
    VOZUVIJNIGlobal_destroy(global);

    // The JVM of a process cannot be created again once destroyed.
    EXPECT_EQ(newBridge(bridgeClassPath()), nullptr);
    EXPECT_TRUE(log.contains("Error creating JavaVM"));
}

TEST(JvmHost, JoinsARunningJvmAndLeavesItRunning)
{
    // The option entry keeps a pointer into this string, so the string must stay alive until
    // JNI_CreateJavaVM returns.
    std::string option = std::string("-Djava.class.path=") + PONTIC_ADAPTER_JAR + ":" + PONTIC_VESK_JAR;
    JavaVMOption options[] = {{const_cast<char *>(option.c_str()), nullptr}};
    JavaVMInitArgs args{JNI_VERSION_1_2, 1, options, JNI_FALSE};
    JavaVM *jvm = nullptr;
    void *env = nullptr;
    ASSERT_EQ(JNI_CreateJavaVM(&jvm, &env, &args), JNI_OK);

    LogCapture log;
    // The lists are not used when joining: this class path would not find the adapter classes.
    VOZUVIJNIGlobal *global = newBridge({"/nowhere.jar"});
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(log.contains("A Java VM was already created in this process - it will be reused"));
    EXPECT_EQ(global->jvm, jvm);
    EXPECT_EQ(global->ownsJvm, 0);
    VOZUVIJNIGlobal_destroy(global);

    JavaVM *running = nullptr;
    jsize count = 0;
    ASSERT_EQ(JNI_GetCreatedJavaVMs(&running, 1, &count), JNI_OK);
    EXPECT_EQ(count, 1);
    void *again = nullptr;
    // GetEnv succeeding shows that this thread is still attached as well, which the count of JVMs
    // alone would not tell.
    EXPECT_EQ(jvm->GetEnv(&again, JNI_VERSION_1_2), JNI_OK);
}

TEST(JvmHost, JoiningFromAThreadNotAttachedFails)
{
    VOZUVIJNIGlobal *first = newBridge(bridgeClassPath());
    ASSERT_NE(first, nullptr);
    LogCapture log;
    // Starting from a non-null address means the null check passes only if the thread really
    // stored a null result.
    VOZUVIJNIGlobal *joined = reinterpret_cast<VOZUVIJNIGlobal *>(1);
    // The JVM of the first bridge exists by now, but a new thread has no JNI environment in it,
    // and joining does not attach the thread.
    std::thread([&] { joined = newBridge(bridgeClassPath()); }).join();
    EXPECT_EQ(joined, nullptr);
    EXPECT_TRUE(log.contains("error getting environment"));
    VOZUVIJNIGlobal_destroy(first);
}

TEST(JvmHost, WithoutTheAdapterArchiveCreationFailsAtTheFirstRow)
{
    LogCapture log;
    EXPECT_EQ(newBridge({PONTIC_VESK_JAR}), nullptr);
    EXPECT_TRUE(log.contains("error finding Adapter class"));
}

TEST(JvmHost, AttachRemembersOnlyThreadsItAttached)
{
    VOZUVIJNIGlobal *global = newBridge(bridgeClassPath());
    ASSERT_NE(global, nullptr);
    LogCapture log;

    // The creating thread already has an environment: nothing is remembered, nothing detached.
    EXPECT_NE(VOZUVIJNIGlobal_attachCurrentThreadP(global), nullptr);
    VOZUVIJNIGlobal_detachCurrentThread(global);
    EXPECT_TRUE(log.contains("native thread not attached to Java VM"));
    EXPECT_NE(VOZUVIJNIGlobal_getEnv(global), nullptr);

    // A native thread: two attachments, one detachment leave it detached.
    std::thread([&] {
        EXPECT_EQ(VOZUVIJNIGlobal_getEnv(global), nullptr);
        JNIEnv *env = VOZUVIJNIGlobal_attachCurrentThreadP(global);
        ASSERT_NE(env, nullptr);
        // A second attachment returns the same environment and is not counted, which is why one
        // detachment is enough below.
        EXPECT_EQ(VOZUVIJNIGlobal_attachCurrentThreadP(global), env);
        EXPECT_EQ(VOZUVIJNIGlobal_getEnv(global), env);
        VOZUVIJNIGlobal_detachCurrentThread(global);
        EXPECT_EQ(VOZUVIJNIGlobal_getEnv(global), nullptr);
    }).join();
    VOZUVIJNIGlobal_destroy(global);
}

TEST(JvmHost, DestroyingFromAThreadWithoutEnvironmentOnlyFreesTheRecord)
{
    VOZUVIJNIGlobal *global = newBridge(bridgeClassPath());
    ASSERT_NE(global, nullptr);
    // Copied first, because the record is freed by the thread and must not be read afterwards.
    JavaVM *jvm = global->jvm;
    // The record owns its JVM, yet a thread without an environment leaves the JVM up and releases
    // just the record.
    std::thread([&] { VOZUVIJNIGlobal_destroy(global); }).join();
    void *env = nullptr;
    EXPECT_EQ(jvm->GetEnv(&env, JNI_VERSION_1_2), JNI_OK);  // the JVM still runs
}

}  // namespace
