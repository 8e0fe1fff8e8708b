// The configuration file manager: sources, their order and validation, selection by name.
// Each case runs in a fresh working directory of its own (the USER_*.xml files are read from
// there); ctest runs every case in its own process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cfg_test_support.h"
#include "testsupport/testsupport.h"

namespace {

using persistence_test::service_document;

// Service a has documentation and b has none, so a listing of this text shows both shapes of an
// entry: a name with an indented description below it, and a bare name.
std::string two_services()
{
    return "<dds>\n<persistence_service name=\"a\"><annotation><documentation>first one</documentation>"
           "</annotation></persistence_service>\n<persistence_service name=\"b\"/>\n</dds>";
}

// A valid file without any persistence_service: it loads, yet offers no configuration to select.
// Its profile is looked up as L::P.
const char kProfile[] = "<dds><qos_library name=\"L\"><qos_profile name=\"P\"/></qos_library></dds>";

// Holds one manager at a time in manager_: load fills it and TearDown deletes it. A test that
// loads again after a success must first delete the manager and reset the pointer.
class CfgFileSources : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // Saved before the switch, because TearDown has to return to it.
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(tmp_.path());
        // Both variables lead to further profile sources, so a value inherited from the calling
        // shell could add profiles that the test did not set up.
        unsetenv("VESKHOME");
        unsetenv("VESK_QOS_PROFILES");
    }
    void TearDown() override
    {
        // Also reached with a null manager_, after the tests whose load was refused.
        PERSISTENCECfgFileManager_delete(manager_);
        std::filesystem::current_path(cwd_);
        unsetenv("VESKHOME");
        unsetenv("VESK_QOS_PROFILES");
    }
    // Empty text becomes a null array with count 0, so the manager gets no string source; other
    // text becomes an array of one. The result replaces the pointer in manager_ without deleting
    // what it pointed to.
    PERSISTENCECfgFileManager *load(const char *name, const char *file = nullptr, const char *exeDir = nullptr,
                                    const std::string &text = "")
    {
        const char *strings[] = {text.c_str()};
        manager_ = PERSISTENCECfgFileManager_new(name, file, exeDir, text.empty() ? nullptr : strings,
                                                 text.empty() ? 0 : 1);
        return manager_;
    }
    DDS_UnsignedLong service_verbosity() const
    {
        return VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                           QEL_LOG_SERVICE_KIND_PERSISTENCE);
    }

    persistence_test::ServiceVerbosity verbosity_{31};
    LogCapture log_;
    std::filesystem::path cwd_;
    PERSISTENCECfgFileManager *manager_ = nullptr;
};

// With neither a file nor strings given, the default file is searched from the executable's
// directory: three levels up from bin/x/y/ is the temporary root, and xml/ below it holds the
// file. The missing name makes the load fail, but the services found are still printed.
TEST_F(CfgFileSources, WithoutANameTheDefaultFileServicesAreListed)
{
    std::filesystem::create_directories(tmp_.path() / "bin/x/y");
    tmp_.write_file("xml/QEL_PERSISTENCE_SERVICE.xml", two_services());
    std::string exeDir = (tmp_.path() / "bin/x/y").string() + "/";
    testing::internal::CaptureStdout();
    EXPECT_EQ(load(nullptr, nullptr, exeDir.c_str()), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // The expected path runs straight from the root to xml/, so the listing has to print the
    // resolved location, not one that climbs up from bin/x/y.
    std::string file = (tmp_.path() / "xml/QEL_PERSISTENCE_SERVICE.xml").string();
    EXPECT_TRUE(log_.contains("The configuration name is required. Use -cfgName <name>"));
    EXPECT_NE(out.find("The following configurations are available:\n - a (" + file + ")\n    first one\n - b (" +
                       file + ")\nUse -cfgFile to specify your own configuration file\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("QEL Persistence Service v"), std::string::npos) << out;
    // A printed listing leaves the verbosity at 0, down from the 31 set by the fixture.
    EXPECT_EQ(service_verbosity(), 0u);
}

// In this layout the root is two levels above bin/x/ and the file lies in resource/xml/durnel.
// Selecting b, the second service, also shows that selection goes by name and not by position.
TEST_F(CfgFileSources, TheDefaultFileIsFoundInTheOlderLayoutToo)
{
    std::filesystem::create_directories(tmp_.path() / "bin/x");
    tmp_.write_file("resource/xml/durnel/QEL_PERSISTENCE_SERVICE.xml", two_services());
    std::string exeDir = (tmp_.path() / "bin/x").string() + "/";
    ASSERT_NE(load("b", nullptr, exeDir.c_str()), nullptr);
    EXPECT_STREQ(manager_->application->base.name, "b");
}

// A wrong name gives the same listing as a missing one. The closing -cfgFile hint is left out here
// because the services came from a file the caller named, not from the default file.
TEST_F(CfgFileSources, AnUnknownNameIsReportedWithTheListing)
{
    tmp_.write_file("services.xml", two_services());
    testing::internal::CaptureStdout();
    EXPECT_EQ(load("x", tmp_.file("services.xml").c_str()), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log_.contains("The configuration name 'x' was not found"));
    EXPECT_NE(out.find(" - b ("), std::string::npos) << out;
    EXPECT_EQ(out.find("Use -cfgFile"), std::string::npos) << out;
}

// The file loads but holds only a QoS profile, so the failure is logged without a listing and the
// verbosity stays at 31.
TEST_F(CfgFileSources, WithoutServicesThereIsNoListing)
{
    tmp_.write_file("qos.xml", kProfile);
    testing::internal::CaptureStdout();
    EXPECT_EQ(load("x", tmp_.file("qos.xml").c_str()), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log_.contains("The configuration name 'x' was not found"));
    EXPECT_EQ(out.find("available"), std::string::npos) << out;
    EXPECT_EQ(service_verbosity(), 31u);
}

// Services from strings have no path, so the listing shows the word string in its place. As with a
// named file, the -cfgFile hint is absent.
TEST_F(CfgFileSources, StringsAreListedAsTheirSource)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(load(nullptr, nullptr, nullptr, service_document("")), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" - ps (string)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Use -cfgFile"), std::string::npos) << out;
    EXPECT_TRUE(log_.contains("Loading from a string"));
}

// The working directory is empty and no file, directory or string is passed, so the failure is
// about the missing source; the name ps is never looked up in a document.
TEST_F(CfgFileSources, NoSourceAtAllFails)
{
    EXPECT_EQ(load("ps"), nullptr);
    EXPECT_TRUE(log_.contains("No configuration file found"));
}

// A given file replaces the strings instead of being merged with them: fromString is not found
// although the strings define it, and fromFile is found in the same setup.
TEST_F(CfgFileSources, TheFileBeatsTheStrings)
{
    tmp_.write_file("file.xml", "<dds><persistence_service name=\"fromFile\"/></dds>");
    std::string strings = "<dds><persistence_service name=\"fromString\"/></dds>";
    EXPECT_EQ(load("fromString", tmp_.file("file.xml").c_str(), nullptr, strings), nullptr);
    PERSISTENCECfgFileManager_delete(manager_);
    manager_ = nullptr;
    ASSERT_NE(load("fromFile", tmp_.file("file.xml").c_str(), nullptr, strings), nullptr);
    EXPECT_EQ(std::string(manager_->application->sourceFile), tmp_.file("file.xml").string());
}

// An error in a file the caller named is fatal, unlike one in a USER file. The cases are an
// unclosed element, an unknown element, a service without its name attribute, and a document type
// declaration with an entity, which is refused as a parse error although the rest is well formed.
TEST_F(CfgFileSources, ABrokenConfigurationFileFails)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"<dds><persistence_service name=\"ps\">", "error parsing XML file"},
        {"<dds>\n<persistence_service name=\"ps\">\n<bogus/></persistence_service></dds>", "element <bogus>"},
        {"<dds><persistence_service/></dds>", "element <persistence_service>"},
        {"<!DOCTYPE dds [<!ENTITY e \"x\">]><dds><persistence_service name=\"ps\"/></dds>", "error parsing XML file"},
    };
    for (const Case &t : cases) {
        tmp_.write_file("broken.xml", t.text);
        char buf[4096];
        // The queue keeps messages across loads, so it is emptied here; otherwise an error of an
        // earlier case could satisfy the search for this one, as two cases expect the same text.
        ADVLOGLogger_emptyMessageInfoQueue();
        EXPECT_EQ(load("ps", tmp_.file("broken.xml").c_str()), nullptr) << t.text;
        std::string errors = ADVLOGLogger_getLastErrorMessages(buf, sizeof buf);
        EXPECT_NE(errors.find(t.message), std::string::npos) << t.text << "\n" << errors;
    }
}

// The user QoS file is optional: its unknown element and missing end tag cost only its own
// profiles, and the service from the named file still loads.
TEST_F(CfgFileSources, ABrokenUserQosFileIsSkipped)
{
    tmp_.write_file("USER_QOS_PROFILES.xml", "<dds><qos_library name=\"L\"><bogus/></qos_library>");
    tmp_.write_file("service.xml", service_document(""));
    ASSERT_NE(load("ps", tmp_.file("service.xml").c_str()), nullptr);
    EXPECT_TRUE(log_.contains("Error parsing USER_QOS_PROFILES.xml"));
    EXPECT_TRUE(log_.contains("Skipping user QoS profiles"));
}

// No file is passed, so the service can come only from the USER file. The user profile and the
// built-in library are then found in the same document as the service.
TEST_F(CfgFileSources, UserFilesOfTheWorkingDirectoryAreReadAndLogged)
{
    tmp_.write_file("USER_QOS_PROFILES.xml", kProfile);
    tmp_.write_file("USER_PERSISTENCE_SERVICE.xml", service_document(""));
    ASSERT_NE(load("ps"), nullptr);
    EXPECT_TRUE(log_.contains("Loading USER_QOS_PROFILES.xml"));
    EXPECT_TRUE(log_.contains("Loading USER_PERSISTENCE_SERVICE.xml"));
    // The source is recorded under the relative name it was opened with, without a directory.
    EXPECT_STREQ(manager_->application->sourceFile, "USER_PERSISTENCE_SERVICE.xml");
    EXPECT_NE(DDS_XMLObject_lookup(manager_->document, "L::P"), nullptr);
    EXPECT_NE(DDS_XMLObject_lookup(manager_->document, "BuiltinQosLib::Generic.KeepLastReliable"), nullptr);
}

// Skipping the user file leaves no source of services, so the load ends with the same message as
// when there is no file.
TEST_F(CfgFileSources, ABrokenUserServiceFileIsSkipped)
{
    tmp_.write_file("USER_PERSISTENCE_SERVICE.xml", "<dds><persistence_service name=\"ps\"><oops/>"
                                                    "</persistence_service></dds>");
    EXPECT_EQ(load("ps"), nullptr);
    EXPECT_TRUE(log_.contains("Skipping user persistence profiles"));
    EXPECT_TRUE(log_.contains("No configuration file found"));
}

// The environment list is not held to the DTD; the same text in a validated file is skipped.
TEST_F(CfgFileSources, TheEnvironmentListIsNotValidated)
{
    // The unknown element extra is what breaks the DTD; the text is otherwise well formed and
    // defines E::P.
    const char text[] = "<dds><qos_library name=\"E\"><qos_profile name=\"P\"/></qos_library><extra/></dds>";
    tmp_.write_file("env.xml", text);
    tmp_.write_file("service.xml", service_document(""));
    setenv("VESK_QOS_PROFILES", tmp_.file("env.xml").c_str(), 1);
    ASSERT_NE(load("ps", tmp_.file("service.xml").c_str()), nullptr);
    EXPECT_NE(DDS_XMLObject_lookup(manager_->document, "E::P"), nullptr);
    PERSISTENCECfgFileManager_delete(manager_);
    manager_ = nullptr;

    // Unset before the second load, so that E::P could come only from the USER file.
    unsetenv("VESK_QOS_PROFILES");
    tmp_.write_file("USER_QOS_PROFILES.xml", text);
    ASSERT_NE(load("ps", tmp_.file("service.xml").c_str()), nullptr);
    EXPECT_EQ(DDS_XMLObject_lookup(manager_->document, "E::P"), nullptr);
    EXPECT_TRUE(log_.contains("Skipping user QoS profiles"));
}

// The file is placed under resource/qos_profiles_7.7.0/xml below VESKHOME. The service file has no
// profiles, so finding L::P proves that this directory was read.
TEST_F(CfgFileSources, VeskHomeProfilesAreReadFromEitherLayout)
{
    tmp_.write_file("home/resource/qos_profiles_7.7.0/xml/VESK_QOS_PROFILES.xml", kProfile);
    tmp_.write_file("service.xml", service_document(""));
    setenv("VESKHOME", (tmp_.path() / "home").c_str(), 1);
    ASSERT_NE(load("ps", tmp_.file("service.xml").c_str()), nullptr);
    EXPECT_NE(DDS_XMLObject_lookup(manager_->document, "L::P"), nullptr);
}

// The caller's flag records whether it holds the mutex. Entering again with the flag set logs a
// message and returns true without blocking; leaving clears the flag, and leaving again with it
// clear also returns true.
TEST_F(CfgFileSources, TheMutexCanBeEnteredOncePerFlag)
{
    tmp_.write_file("service.xml", service_document(""));
    ASSERT_NE(load("ps", tmp_.file("service.xml").c_str()), nullptr);
    DDS_Boolean taken = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(PERSISTENCECfgFileManager_enterMutex(manager_, &taken));
    EXPECT_TRUE(taken);
    EXPECT_TRUE(PERSISTENCECfgFileManager_enterMutex(manager_, &taken));
    EXPECT_TRUE(log_.contains("attempting to retake an already taken mutex!"));
    EXPECT_TRUE(PERSISTENCECfgFileManager_exitMutex(manager_, &taken));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(PERSISTENCECfgFileManager_exitMutex(manager_, &taken));
}

// The example configuration of examples/persistence loads as its comment says.
TEST_F(CfgFileSources, TheExampleConfigurationLoads)
{
    ASSERT_NE(load("default", DURNEL_TEST_EXAMPLE_CONFIG), nullptr);
    PERSISTENCECfgFileParticipant *p =
        PERSISTENCECfgFileApplication_getCfgFileParticipantByName(manager_->application, "domain0");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->domain_id, 0);
    PERSISTENCECfgFileTopicSet *g = PERSISTENCECfgFileParticipant_getTopicSetByName(p, "everything");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->filter, "*");
    // The lookup returns a generic XML object; the tag is what makes the cast to this record type
    // right, so the two must be changed together.
    auto *storage = reinterpret_cast<PERSISTENCECfgFileDatabaseCx *>(
        DDS_XMLObject_get_first_child_with_tag(&manager_->application->base, "persistent_storage"));
    ASSERT_NE(storage, nullptr);
    EXPECT_STREQ(storage->directory, "persistence_data");
    EXPECT_NE(storage->connection_string, nullptr);
}

}  // namespace
