/*
 * Exercises the operating system layer against the live host: process and host figures, the
 * product version, shared libraries, files, paths, environment values and random numbers. Figures
 * that differ between machines are checked by their relations, while text results are compared
 * with fixed strings. Each test builds its own data, and the file tests work in a temporary
 * directory taken from their fixture. Where a failure must be reported, a LogCapture is created
 * before the failing call and then searched for the expected text.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "log_capture.h"
#include "testsupport/testsupport.h"
#include "vesk/core/osapi.h"
#include "vesk/core/thread.h"
#include "vesk/core/version.h"

namespace {

TEST(ProcessAndHost, IdentityAndFigures)
{
    EXPECT_EQ(QELOsapiProcess_getId(), static_cast<DDS_UnsignedLongLong>(getpid()));
    char host[257];
    ASSERT_TRUE(QELOsapiHost_getHostName(host, sizeof host));
    EXPECT_GT(strlen(host), 0u);
    // Two bytes hold one character and the terminator, so a name too long for the buffer still
    // succeeds here with a length of 1.
    char tiny[2];
    EXPECT_TRUE(QELOsapiHost_getHostName(tiny, sizeof tiny));  // cut, terminated
    EXPECT_EQ(strlen(tiny), 1u);
    EXPECT_EQ(QELOsapiHost_getId(), QELOsapiHost_getId());
    EXPECT_GE(QELOsapiHost_getClockTicksPerSecond(), 1);
    EXPECT_GE(QELOsapiHost_getProcessorCount(), 1);
    DDS_UnsignedLongLong busy = 0, idle = 0;
    ASSERT_TRUE(QELOsapiHost_getCpuTicks(&busy, &idle));
    // Only the sum is checked, since on a given host either counter alone might still be zero.
    EXPECT_GT(busy + idle, 0u);
    QELOsapiHostMemoryInfo mem;
    ASSERT_TRUE(QELOsapiHost_getMemoryInfo(&mem));
    EXPECT_GT(mem.totalRamBytes, 0u);
    EXPECT_LE(mem.freeRamBytes, mem.totalRamBytes);
    DDS_UnsignedLongLong physical = 0, total = 0;
    ASSERT_TRUE(QELOsapiProcess_getMemoryInfo(&physical, &total));
    EXPECT_GT(physical, 0u);
    EXPECT_GE(total, physical);
    // burn a little CPU so that the user time is not zero
    volatile unsigned long sink = 0;
    // The volatile sink forces a real load and store in each of the 20 million rounds; without it
    // the compiler could drop the loop and leave too little CPU time to see.
    for (unsigned long i = 0; i < 20000000ul; ++i) sink = sink + i;
    QELNtpTime user, kernel, mine, byId;
    ASSERT_TRUE(QELOsapiProcess_getCpuInfo(&user, &kernel));
    // A run shorter than a second has sec at 0 and shows up only in frac, so either field may
    // carry the time.
    EXPECT_TRUE(user.sec > 0 || user.frac > 0);
    ASSERT_TRUE(QELOsapiThread_getCpuTime(&mine));
    ASSERT_TRUE(QELOsapiThread_getCpuTimeOfThread(QELOsapiThread_getCurrentThreadID(), &byId));
    // Both calls read the same thread, the second one later. CPU time does not run backwards, so
    // byId is equal or larger; with the two reads swapped this check could fail.
    EXPECT_GE(QELNtpTime_compare(&byId, &mine), 0);
    char user_name[64];
    QELOsapiProcess_getUserName(user_name, sizeof user_name);
    EXPECT_STRNE(QELOsapiUtility_getTargetName(), "");
}

TEST(Version, ProductVersionAndText)
{
    DDS_ProductVersion_t v = VESK_Config_Version_get_product_version();
    EXPECT_EQ(v.major, 7);
    EXPECT_EQ(v.minor, 7);
    EXPECT_EQ(v.release, 0);
    EXPECT_EQ(v.revision, 0);
    char buf[32];
    EXPECT_STREQ(DDS_ProductVersion_to_string(&v, buf, sizeof buf), "7.7.0.0");
    char small[4];
    EXPECT_EQ(DDS_ProductVersion_to_string(&v, small, sizeof small), nullptr);
    EXPECT_EQ(DDS_ProductVersion_to_string(nullptr, buf, sizeof buf), nullptr);
}

TEST(Libraries, DecoratedNamesFollowThePlatformRules)
{
    // Decoration touches only the part after the last slash: "plugins/tolvane" keeps its directory
    // and becomes "plugins/libtolvane.so". Names that already have the library form, with or
    // without a version after .so, come back unchanged.
    const struct {
        const char *name;
        const char *full;
    } cases[] = {
        {"pontic", "libpontic.so"},
        {"plugins/tolvane", "plugins/libtolvane.so"},
        {"/opt/x/libfoo.so", "/opt/x/libfoo.so"},
        {"libbar.so.1", "libbar.so.1"},
        {"./mine", "./libmine.so"},
    };
    for (const auto &c : cases) {
        char out[QEL_OSAPI_LIBRARY_FULL_NAME_MAX + 1];
        ASSERT_TRUE(QELOsapiLibrary_getFullName(out, sizeof out, c.name)) << c.name;
        EXPECT_STREQ(out, c.full);
    }
    // With "lib", ".so" and the terminator this name would need 607 bytes and so fits in the 1024
    // of out. The refusal therefore comes from a limit on the name, not from the buffer size.
    std::string longName(600, 'a');
    char out[1024];
    LogCapture capture;
    EXPECT_FALSE(QELOsapiLibrary_getFullName(out, sizeof out, longName.c_str()));
    EXPECT_FALSE(QELOsapiLibrary_getFullName(out, sizeof out, ""));
    // Nothing follows the slash, so there is no file name to decorate.
    EXPECT_FALSE(QELOsapiLibrary_getFullName(out, sizeof out, "dir/"));
}

TEST(Libraries, OpenResolveAndCloseASystemLibrary)
{
    // This name already has the library form and, like "libbar.so.1" in the test above, needs no
    // decoration. The failed open further down uses the same mode and logs a decorated name.
    QELOsapiLibrary *lib = QELOsapiLibrary_open("libm.so.6", 2);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(QELOsapiLibrary_getSymbolAddress(lib, "cos"), nullptr);
    LogCapture capture;
    EXPECT_EQ(QELOsapiLibrary_getSymbolAddress(lib, "no_such_symbol_here"), nullptr);
    EXPECT_TRUE(capture.contains("no_such_symbol_here"));
    EXPECT_TRUE(QELOsapiLibrary_close(lib));
    EXPECT_EQ(QELOsapiLibrary_open("surely_missing_library", 2), nullptr);
    EXPECT_TRUE(capture.contains("libsurely_missing_library.so"));
}

// A project library named by its bare name is found beside the platform's own library whatever
// the loader's search paths are (a sanitizer runtime that wraps dlopen leaves out the run path).
TEST(Libraries, ABareNameIsFoundBesideThePlatformLibrary)
{
    // Both rounds reach the same file: with the decorate mode the bare name is enough, and with 0
    // the caller has to spell out the prefix and suffix.
    for (const DDS_Long mode : {DDS_Long{QEL_OSAPI_LIBRARY_MODE_DECORATE}, DDS_Long{0}}) {
        const char *name = mode != 0 ? "veskcore_test_loadable" : "libveskcore_test_loadable.so";
        QELOsapiLibrary *lib = QELOsapiLibrary_open(name, mode | QEL_OSAPI_LIBRARY_MODE_NOW);
        ASSERT_NE(lib, nullptr) << name;
        // The cast must agree with the real signature of the exported function, as the compiler
        // cannot check it. The pointer may be called only until the library is closed.
        auto *answer = reinterpret_cast<int (*)()>(QELOsapiLibrary_getSymbolAddress(lib, "veskcore_test_loadable_answer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        EXPECT_TRUE(QELOsapiLibrary_close(lib));
    }
    // A path is taken as given: the same file name in another directory is not looked for beside.
    LogCapture capture;
    // The name is still decorated, but its slash makes it a path relative to the working
    // directory. The test must therefore not run from the directory that holds the library, or the
    // open would succeed.
    EXPECT_EQ(QELOsapiLibrary_open("./veskcore_test_loadable", QEL_OSAPI_LIBRARY_MODE_DECORATE), nullptr);
    EXPECT_TRUE(capture.contains("./libveskcore_test_loadable.so"));
}

// A library opened to stay loaded is still mapped after its close (code that others keep pointers
// into, as a JVM does to the native methods registered with it); any other library is unloaded.
TEST(Libraries, OnlyAKeptLibraryStaysLoadedAfterItsClose)
{
    struct Case {
        DDS_Long mode;
        bool staysLoaded;
    };
    // The library not kept goes first: once kept, it stays for the rest of the process.
    for (const Case &c : {Case{0, false}, Case{QEL_OSAPI_LIBRARY_MODE_KEEP_LOADED, true}}) {
        // Adds the mode to each failure message, which tells the two rounds apart.
        SCOPED_TRACE(c.mode);
        QELOsapiLibrary *lib =
            QELOsapiLibrary_open("veskcore_test_loadable", c.mode | QEL_OSAPI_LIBRARY_MODE_DECORATE);
        ASSERT_NE(lib, nullptr);
        void *answer = QELOsapiLibrary_getSymbolAddress(lib, "veskcore_test_loadable_answer");
        // dladdr returns 0 on failure. On success it names the file that holds the address, which
        // gives the real path wherever the loader found the library.
        Dl_info info{};
        ASSERT_NE(dladdr(answer, &info), 0);
        // Copied before the close, because dli_fname points to storage of the loader that may go
        // away with the library.
        const std::string path = info.dli_fname;
        EXPECT_TRUE(QELOsapiLibrary_close(lib));
        // RTLD_NOLOAD loads nothing: it returns a handle only if the file is still mapped, so the
        // probe cannot itself bring the library back.
        void *loaded = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_EQ(loaded != nullptr, c.staysLoaded) << path;
        if (loaded != nullptr) {
            // A successful probe adds a reference, which is given back here.
            dlclose(loaded);
        }
    }
}

// Derives from the temporary directory fixture, which supplies tmp_, and gives the tests below
// their suite name.
class FilesTest : public testsupport::TempDirTest {};

TEST_F(FilesTest, ReadWriteCopyRenameListAndMakeDirectories)
{
    std::string a = tmp_.file("a.txt").string();
    const char text[] = "hello\nworld";
    // strlen leaves out the terminator, so the file holds 11 bytes: five, a newline and five.
    ASSERT_TRUE(QELOsapiFile_writeAll(a.c_str(), text, strlen(text)));
    EXPECT_TRUE(QELOsapiFile_exists(a.c_str()));
    EXPECT_TRUE(QELOsapiFile_isReadable(a.c_str()));
    EXPECT_EQ(QELOsapiFile_getSize(a.c_str()), static_cast<DDS_LongLong>(strlen(text)));
    EXPECT_GT(QELOsapiFile_getModificationTime(a.c_str()), 0);
    size_t len = 0;
    // A limit of 0 lets the 11 bytes through, whereas the limit of 4 below refuses them. The
    // returned buffer is terminated, though len does not count the terminator, and the caller
    // releases it with free.
    char *read = QELOsapiFile_readAll(a.c_str(), 0, &len);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read, text);
    EXPECT_EQ(len, strlen(text));
    free(read);
    LogCapture capture;
    EXPECT_EQ(QELOsapiFile_readAll(a.c_str(), 4, nullptr), nullptr);  // over the limit
    std::string b = tmp_.file("b.txt").string();
    ASSERT_TRUE(QELOsapiFile_copy(a.c_str(), b.c_str()));
    std::string c = tmp_.file("c.txt").string();
    ASSERT_TRUE(QELOsapiFile_rename(b.c_str(), c.c_str()));
    EXPECT_FALSE(QELOsapiFile_exists(b.c_str()));
    std::string deep = tmp_.file("x/y/z").string();
    ASSERT_TRUE(QELOsapiFile_makeDirectories(deep.c_str()));
    ASSERT_TRUE(QELOsapiFile_makeDirectories(deep.c_str()));  // existing is fine
    EXPECT_TRUE(QELOsapiFile_isDirectory(deep.c_str()));
    EXPECT_FALSE(QELOsapiFile_makeDirectories((a + "/sub").c_str()));  // a file is in the way
    std::set<std::string> entries;
    ASSERT_TRUE(QELOsapiFile_listDirectory(
        tmp_.path().c_str(),
        [](void *p, const char *name) -> DDS_Boolean {
            // The insert copies the name into a string, so the set does not depend on how long the
            // pointer stays valid.
            static_cast<std::set<std::string> *>(p)->insert(name);
            return DDS_BOOLEAN_TRUE;
        },
        &entries));
    // The listing covers one level, so x appears without y and z, and "." and ".." are left out.
    // b.txt is missing because it was renamed to c.txt.
    EXPECT_EQ(entries, (std::set<std::string>{"a.txt", "c.txt", "x"}));
    ASSERT_TRUE(QELOsapiFile_remove(c.c_str()));
    EXPECT_FALSE(QELOsapiFile_remove(c.c_str()));
    EXPECT_EQ(QELOsapiFile_getSize(c.c_str()), -1);
}

TEST(Paths, NormalizeAndSelfPaths)
{
    // A ".." removes the name before it, and stays when there is none: in "../x/../../y" the
    // second ".." cancels x and the third is kept, giving "../../y". Directly below the root it is
    // dropped. A path with nothing left becomes ".".
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"a//b/./c/", "a/b/c"}, {"../x/../../y", "../../y"}, {"/../a", "/a"},
        {"", "."},             {"./", "."},            {"/", "/"},                 {"a/..", "."},
    };
    for (const auto &c : cases) {
        char out[64];
        ASSERT_TRUE(QELOsapiUtility_normalizePath(out, sizeof out, c.in, 0)) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char small[4];
    LogCapture capture;
    EXPECT_FALSE(QELOsapiUtility_normalizePath(small, sizeof small, "/long/path", 0));
    char self[4097], dir[4097], cwd[4097];
    ASSERT_TRUE(QELOsapiUtility_getSelfFullpath(self, sizeof self));
    ASSERT_TRUE(QELOsapiUtility_getSelfDirectoryPath(dir, sizeof dir));
    // rfind with position 0 can match only at the start, so this checks that the directory is a
    // prefix of the full path.
    EXPECT_EQ(std::string(self).rfind(dir, 0), 0u);
    // Ties the test to the name of its executable: a renamed binary needs a new text here.
    EXPECT_NE(std::string(self).find("veskcore_test"), std::string::npos);
    ASSERT_TRUE(QELOsapiUtility_getCurrentDirectory(cwd, sizeof cwd));
}

TEST_F(FilesTest, EnvironmentVariableOrFile)
{
    char out[64];
    // The environment belongs to the whole process, so each variable is unset again before the
    // test ends.
    setenv("VESK_TEST_ENV_VALUE", "direct", 1);
    ASSERT_TRUE(QELOsapi_envVarOrFileGet(out, sizeof out, "VESK_TEST_ENV_VALUE"));
    EXPECT_STREQ(out, "direct");
    unsetenv("VESK_TEST_ENV_VALUE");
    EXPECT_FALSE(QELOsapi_envVarOrFileGet(out, sizeof out, "VESK_TEST_ENV_VALUE"));
    auto file = tmp_.write_file("value", "from-file\nsecond line\n");
    // With the plain variable unset, the same name plus _FILE gives the path of a file to read.
    // Only its first line is returned, without the newline.
    setenv("VESK_TEST_ENV_VALUE_FILE", file.c_str(), 1);
    ASSERT_TRUE(QELOsapi_envVarOrFileGet(out, sizeof out, "VESK_TEST_ENV_VALUE"));
    EXPECT_STREQ(out, "from-file");
    unsetenv("VESK_TEST_ENV_VALUE_FILE");
    setenv("VESK_TEST_ENV_VALUE", "a value that is far too long for the buffer", 1);
    char tiny[8];
    // A value longer than the buffer is refused, not cut.
    EXPECT_FALSE(QELOsapi_envVarOrFileGet(tiny, sizeof tiny, "VESK_TEST_ENV_VALUE"));
    unsetenv("VESK_TEST_ENV_VALUE");
}

TEST(Random, RangeAndSecureBytes)
{
    QELOsapiUtility_srandWithSeed(7);
    // Both ends of the range can be drawn, so 0 to 300 needs 301 slots.
    int seen[301] = {};
    for (int i = 0; i < 5000; ++i) {
        DDS_Long v = QELOsapiUtility_randRange(0, 300);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 300);
        seen[v]++;
    }
    // An even spread would hit the two ends about 33 times in 5000 draws. The fixed seed above is
    // there to make the draws repeatable.
    EXPECT_GT(seen[0] + seen[300], 0);
    EXPECT_EQ(QELOsapiUtility_randRange(5, 5), 5);
    unsigned char a[16] = {}, b[16] = {};
    ASSERT_TRUE(QELOsapiUtility_randSecure(a, sizeof a));
    ASSERT_TRUE(QELOsapiUtility_randSecure(b, sizeof b));
    // Also catches a call that reports success but leaves its buffer alone, since both start as
    // zeros and would compare equal.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

}  // namespace
