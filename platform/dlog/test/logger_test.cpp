// The running logger: messages reach a native Cyclone subscriber in another process, the ring
// drops its oldest entries when full, and the life cycle around the caller's participant.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testsupport/testsupport.h"
#include "vesk/core/log.h"
#include "vesk/dlog/dlog.h"

// A module of the persistence service's kind, and one of the middleware's.
QEL_LOG_MODULE_DEFINE(DLTEST_g_serviceModule, "DLTESTPS", 0x7C0000, QEL_LOG_SERVICE_KIND_PERSISTENCE)
QEL_LOG_MODULE_DEFINE(DLTEST_g_middlewareModule, "DLTESTMW", 0x7D0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

namespace {

// The whole text comes in through the argument, so a test can compare what the subscriber printed
// with the string it logged. The module is a separate argument of each log call, so one template
// serves both test modules.
const QELLogMessageTemplate kText = {0x7C00001, "%s"};

// The native subscriber, its standard output read line by line.
struct Child : testsupport::ChildProcess {
    using ChildProcess::ChildProcess;
    // Lines until one ends with a tab and <stop>, or the output ends.
    std::vector<std::string> linesUntil(const std::string &stop)
    {
        std::vector<std::string> lines;
        // An empty string from line() counts as the end of the output, so a child that exits or
        // times out ends the loop without the stop line. The result is then simply shorter, and
        // the callers notice by its size or its last text.
        for (std::string l = line(); !l.empty(); l = line()) {
            lines.push_back(l);
            // The tab belongs to the match, so only a line whose last field is exactly the stop
            // text ends the reading: with END, a text such as "SEND" does not. The size check
            // comes first because the unsigned subtraction would wrap on a short line. The stop
            // line itself is kept as the last element.
            if (l.size() >= stop.size() + 1 && l.compare(l.size() - stop.size() - 1, std::string::npos, "\t" + stop) == 0) {
                break;
            }
        }
        return lines;
    }
};

struct Message {
    unsigned long long sequence = 0;
    int severity = 0;
    std::string severityName, module, host, kind, context, text;
    unsigned dropped = 0;
    unsigned long long pid = 0;
};

Message parseLine(const std::string &l)
{
    Message m;
    char severityName[64] = "", module[128] = "";
    unsigned moduleId = 0, code = 0;
    int consumed = 0;
    // Eight conversions are required; %n is not counted in the result, it only stores where the
    // tab-separated part begins. The widths 63 and 127 leave room for the terminating null. %s
    // stops at white space, so severity word and module name must be single words, and the tab in
    // the format skips any run of white space, so the host field must not be empty.
    if (sscanf(l.c_str(), "MSG %llu %d %63s %127s %u %u %u %llu\t%n", &m.sequence, &m.severity, severityName, module,
               &moduleId, &code, &m.dropped, &m.pid, &consumed) < 8) {
        // The failure is not fatal: the test is marked as failed, but the caller still gets a
        // Message and goes on with the remaining lines.
        ADD_FAILURE() << "unexpected line: " << l;
        return m;
    }
    m.severityName = severityName;
    m.module = module;
    std::vector<std::string> parts;
    std::string rest = l.substr(static_cast<size_t>(consumed));
    // Only the first three tabs separate fields. What remains is the text, so a tab inside a
    // logged text survives. When a tab is missing, the rest becomes one part and the later ones
    // are empty, so parts has three elements in any case.
    for (int i = 0; i < 3; ++i) {
        size_t bar = rest.find('\t');
        parts.push_back(rest.substr(0, bar));
        rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
    }
    m.host = parts[0];
    m.kind = parts[1];
    m.context = parts[2];
    m.text = rest;
    return m;
}

// Polls every 10 ms and tests the condition before the clock, so a condition that already holds
// returns at once, even with a time of 0 seconds. A time-out only gives false; the caller decides
// whether that fails the test.
template <typename Pred>
bool waitFor(Pred pred, int seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Each test gets its own domain, topic and instance name, so parallel runs and earlier tests do
// not mix their messages. The logger is one per process while the participant belongs to the
// fixture: a test starts the logger on participant_ with options_, then calls subscriber(), then
// logs.
class DistLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The console stays silent for the test modules: what the subscriber sees comes from the tap.
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_PERSISTENCE,
                                                    QEL_LOG_VERBOSITY_SILENT);
        domain_ = testsupport::next_domain_id();
        topic_ = testsupport::unique_topic_name("dlog");
        // The subscriber drops messages whose instance name differs from this one, so the same
        // string must go into the options and onto the child's command line.
        instance_ = "instance_" + std::to_string(getpid()) + "_" + topic_;
        QEL_DL_DistLogger_setTopicNameI(topic_.c_str());
        DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
        participant_ = DDS_DomainParticipantFactory_create_participant(f, domain_, nullptr, nullptr, 0);
        ASSERT_NE(participant_, nullptr);
        ASSERT_TRUE(QEL_DL_Options_initialize(&options_));
        // The duplicated string belongs to options_ from here on and is released by the finalize
        // call in TearDown.
        options_.instanceName = DDS_String_dup(instance_.c_str());
    }
    void TearDown() override
    {
        // The logger goes first because it runs on the participant deleted below. A test that has
        // already finalized it still passes here, since a finalize with nothing running also
        // returns true.
        EXPECT_TRUE(QEL_DL_DistLogger_finalizeInstance());
        QEL_DL_DistLogger_setTopicNameI(nullptr);
        QEL_DL_Options_finalize(&options_);
        // TearDown runs even when SetUp stopped at a failed assertion, so the participant may be
        // null. Its contained entities are deleted first because the factory refuses to delete a
        // participant that still has some.
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_PERSISTENCE,
                                                    QEL_LOG_VERBOSITY_ERROR);
    }
    // Starts the native subscriber and waits until the logger's writer matched it.
    std::unique_ptr<Child> subscriber()
    {
        // The child inherits this variable and creates its domain from it, which gives both
        // processes the same configuration. The last argument 0 keeps a value that is already set
        // in the environment.
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
        // END is the stop text, so every test that reads to the end has to log a message with
        // exactly that text. 60 is the child's own time-out in seconds, which bounds how long a
        // read can block when END never arrives.
        auto child = std::make_unique<Child>(std::string(QELDLC_NATIVE_SUBSCRIBER) + " " + std::to_string(domain_) +
                                             " " + topic_ + " " + instance_ + " END 60");
        EXPECT_TRUE(child->started());
        EXPECT_EQ(child->line(), "READY");
        // READY tells only that the reader side has seen a match or that its time ran out. The
        // writer side discovers the reader on its own, and a message written before that is not
        // delivered to a volatile reader, hence this second wait. The logger must be running
        // before this method is called, or nothing can match.
        EXPECT_TRUE(waitFor([] {
            QEL_DL_Statistics s;
            QEL_DL_DistLogger_getStatisticsI(&s);
            return s.matchedSubscriptions > 0;
        }));
        return child;
    }
    std::vector<Message> receivedUntilEnd(Child &child)
    {
        std::vector<Message> messages;
        // The end marker is part of the result, as its last element, so the expected sizes in the
        // tests are one higher than the number of real messages.
        for (const std::string &l : child.linesUntil("END")) {
            messages.push_back(parseLine(l));
        }
        return messages;
    }

    int domain_ = 0;
    std::string topic_;
    std::string instance_;
    DDS_DomainParticipant *participant_ = nullptr;
    // Value-initialized, so TearDown has a zeroed struct to finalize when SetUp ends at the
    // participant check, before the options are initialized.
    QEL_DL_Options options_{};
};

TEST_F(DistLoggerTest, NativeSubscriberReceivesTheServiceMessagesAtOrAboveTheFilterLevelInOrder)
{
    // Both passes use the same participant and options. The finalize at the end of the body is
    // needed because a start is refused while a logger is still running.
    for (bool infrastructure : {false, true}) {
        SCOPED_TRACE(infrastructure ? "with infrastructure messages" : "service messages only");
        options_.filterLevel = QEL_DL_LEVEL_NOTICE;
        options_.logInfrastructureMessages = infrastructure ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        ASSERT_TRUE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "PersistenceService"));
        auto child = subscriber();

        // Resource and verb are two entries, so the matching leave takes 2. They are in force only
        // for the five service messages, whose context is expected as both entries joined by a
        // bar.
        QELOsapiActivityContext_enterResourceAndVerb("/persistence_services/ps", "START");
        QELLog_error(&DLTEST_g_serviceModule, 0x1, &kText, "an error");
        QELLog_warn(&DLTEST_g_serviceModule, 0x1, &kText, "a warning");
        QELLog_local(&DLTEST_g_serviceModule, 0x1, &kText, "a local status");
        QELLog_remote(&DLTEST_g_serviceModule, 0x1, &kText, "below the filter");
        QELLog_content(&DLTEST_g_serviceModule, 0x1, &kText, "far below the filter");
        QELOsapiActivityContext_leave(2);
        // Its level is above the filter, so only the kind of its module decides: it arrives in the
        // second pass and is held back in the first.
        QELLog_error(&DLTEST_g_middlewareModule, 0x1, &kText, "a middleware error");
        QELLog_local(&DLTEST_g_serviceModule, 0x1, &kText, "END");

        std::vector<Message> got = receivedUntilEnd(*child);
        std::vector<std::string> texts;
        for (const Message &m : got) {
            if (m.module == "DLTESTPS" || m.module == "DLTESTMW") texts.push_back(m.text);
        }
        std::vector<std::string> expected = {"an error", "a warning", "a local status"};
        if (infrastructure) expected.push_back("a middleware error");
        expected.push_back("END");
        ASSERT_EQ(texts, expected);

        char host[256] = "";
        // The buffer starts zeroed and its last byte is left out of the size, so the name is
        // terminated even when the host name is cut.
        gethostname(host, sizeof host - 1);
        const struct {
            int severity;
            const char *word;
        } severities[] = {{3, "ERROR"}, {4, "WARNING"}, {5, "NOTICE"}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].severity, severities[i].severity);
            EXPECT_EQ(got[i].severityName, severities[i].word);
            EXPECT_EQ(got[i].module, "DLTESTPS");
            EXPECT_EQ(got[i].host, host);
            EXPECT_EQ(got[i].kind, "PersistenceService");
            EXPECT_EQ(got[i].context, "/persistence_services/ps|START");
            EXPECT_EQ(got[i].pid, static_cast<unsigned long long>(getpid()));
            EXPECT_EQ(got[i].dropped, 0u);
        }
        // Sequence numbers only have to rise; gaps are allowed here, and the exact values are
        // checked in the test of the full ring.
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_GT(got[i].sequence, got[i - 1].sequence);
        }
        if (infrastructure) {
            EXPECT_EQ(got[3].module, "DLTESTMW");
        }
        ASSERT_TRUE(QEL_DL_DistLogger_finalizeInstance());
    }
}

TEST_F(DistLoggerTest, FullRingDropsTheOldestAndThePublishedDropCountSaysHowMany)
{
    options_.queueSize = 8;
    options_.filterLevel = QEL_DL_LEVEL_ERROR;
    ASSERT_TRUE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "PersistenceService"));
    auto child = subscriber();

    // Pausing before the first message keeps everything in the ring, which makes the counts exact:
    // 4 threads with 25 messages queue 100, 8 slots stay pending, and 100 - 8 = 92 are dropped.
    QEL_DL_DistLogger_setPublishingPausedI(DDS_BOOLEAN_TRUE);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                const std::string text = "thread " + std::to_string(t) + " message " + std::to_string(i);
                QELLog_error(&DLTEST_g_serviceModule, 0x1, &kText, text.c_str());
            }
        });
    }
    for (auto &t : threads) t.join();  // the calls return although nothing is published
    QEL_DL_Statistics s;
    QEL_DL_DistLogger_getStatisticsI(&s);
    EXPECT_EQ(s.queued, 100u);
    EXPECT_EQ(s.pending, 8u);
    EXPECT_EQ(s.dropped, 92u);
    EXPECT_EQ(s.published, 0u);

    QEL_DL_DistLogger_setPublishingPausedI(DDS_BOOLEAN_FALSE);
    // END must wait until the ring is empty. Logged into a full ring it would push out one more
    // message, and the 92 dropped and the first sequence number 93 would no longer hold.
    ASSERT_TRUE(waitFor([] {
        QEL_DL_Statistics now;
        QEL_DL_DistLogger_getStatisticsI(&now);
        return now.pending == 0 && now.published == 8;
    }));
    QELLog_error(&DLTEST_g_serviceModule, 0x1, &kText, "END");

    std::vector<Message> got = receivedUntilEnd(*child);
    ASSERT_EQ(got.size(), 9u);
    // The first message after the gap carries the whole count. The sum over all 9 is again 92, so
    // the others report 0 and no drop is counted twice.
    EXPECT_EQ(got[0].dropped, 92u);
    unsigned total = 0;
    for (const Message &m : got) total += m.dropped;
    EXPECT_EQ(total, 92u);
    // The 8 kept are the newest: sequence numbers 93..100, then the end marker.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(got[i].sequence, 93u + i);
}

// Texts of many sizes, some above the 4 KiB cap, fill the ring's byte arena before its slots, and
// its blocks wrap around: what arrives is intact, the newest are kept, and every message is either
// received or counted as dropped.
TEST_F(DistLoggerTest, MessagesOfManySizesArriveIntactThroughAFullRing)
{
    options_.queueSize = 8;  // 8 slots and the smallest arena (about 12 KiB)
    options_.filterLevel = QEL_DL_LEVEL_ERROR;
    ASSERT_TRUE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "PersistenceService"));
    auto child = subscriber();

    // Gives the text expected for the message with index i: number, colon, then one repeated
    // letter. For i = 1 that is "m1:" and ten times 'b'. The number makes each text unique, and
    // the single letter shows when bytes of another message got mixed in.
    auto textOf = [](int i) {
        static const int lengths[] = {3000, 10, 4200, 2000, 4094, 1, 3500, 700, 5000, 2500, 64, 3900};
        std::string t = "m" + std::to_string(i) + ":";
        t += std::string(static_cast<size_t>(lengths[i % 12]), static_cast<char>('a' + i % 26));
        // A text of exactly QEL_LOG_TAP_TEXT_MAX - 1 characters stays whole. A longer one is
        // shortened far enough that it has that same length with the mark at its end.
        if (t.size() > QEL_LOG_TAP_TEXT_MAX - 1) {
            t = t.substr(0, QEL_LOG_TAP_TEXT_MAX - 1 - std::strlen(QEL_LOG_TAP_CUT_MARK)) + QEL_LOG_TAP_CUT_MARK;
        }
        return t;
    };
    const QELLogMessageTemplate raw = {0x7C00002, "m%d:%s"};
    int logged = 0;
    for (int round = 0; round < 4; ++round) {
        // Rounds 0 and 2 fill the ring while nothing leaves it; rounds 1 and 3 log while the
        // publisher is taking messages out. A paused round puts 23 messages into 8 slots and so
        // loses at least 15, which is why the drop count checked at the end cannot be 0.
        QEL_DL_DistLogger_setPublishingPausedI(round % 2 == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
        for (int n = 0; n < 23; ++n, ++logged) {
            // The first colon is the one after the number, so this is the text without its prefix.
            // The template writes the prefix again from the index.
            const std::string body = textOf(logged).substr(textOf(logged).find(':') + 1);
            QELLog_error(&DLTEST_g_serviceModule, 0x1, &raw, logged, body.c_str());
        }
        QEL_DL_DistLogger_setPublishingPausedI(DDS_BOOLEAN_FALSE);
        // Each round starts with an empty ring, and the END message finds one too, so it displaces
        // nothing.
        ASSERT_TRUE(waitFor([] {
            QEL_DL_Statistics now;
            QEL_DL_DistLogger_getStatisticsI(&now);
            return now.pending == 0;
        }));
    }
    QELLog_error(&DLTEST_g_serviceModule, 0x1, &kText, "END");

    std::vector<Message> got = receivedUntilEnd(*child);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back().text, "END");
    got.pop_back();
    unsigned dropped = 0;
    for (const Message &m : got) {
        dropped += m.dropped;
        ASSERT_GE(m.sequence, 1u);
        ASSERT_LE(m.sequence, static_cast<unsigned long long>(logged));
        // Sequence numbers start at 1 and dropped messages use them up as well, so number 1
        // belongs to textOf(0). The range checks above come first because the number is turned
        // into an index here.
        EXPECT_EQ(m.text, textOf(static_cast<int>(m.sequence - 1))) << "sequence " << m.sequence;
    }
    // 4 rounds of 23 make 92 messages, and each must be either received or in a drop count. END
    // was removed before, so it is on neither side of the sum.
    EXPECT_EQ(got.size() + dropped, static_cast<size_t>(logged));
    QEL_DL_Statistics s;
    QEL_DL_DistLogger_getStatisticsI(&s);
    EXPECT_EQ(s.dropped, dropped);
    EXPECT_GT(dropped, 0u);
}

TEST_F(DistLoggerTest, LifeCycleAroundTheCallersParticipant)
{
    EXPECT_EQ(QEL_DL_DistLogger_getOptions(), nullptr);
    EXPECT_FALSE(ADVLOGLogger_isDistributedLoggerAvailable());

    // Disabled: the start succeeds and nothing runs.
    options_.enabled = DDS_BOOLEAN_FALSE;
    // A disabled logger reports success, so the return value alone does not tell whether one is
    // running; getOptions returning null does.
    EXPECT_TRUE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "RoutingService"));
    EXPECT_EQ(QEL_DL_DistLogger_getOptions(), nullptr);

    options_.enabled = DDS_BOOLEAN_TRUE;
    options_.queueSize = 16;
    ASSERT_TRUE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "RoutingService"));
    const QEL_DL_Options *running = QEL_DL_DistLogger_getOptions();
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->participant, participant_);
    EXPECT_EQ(running->queueSize, 16);
    EXPECT_STREQ(running->instanceName, instance_.c_str());
    EXPECT_TRUE(ADVLOGLogger_isDistributedLoggerAvailable());
    // A second start while one runs is refused and changes nothing.
    EXPECT_FALSE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "RoutingService"));
    // The same pointer as before shows that the refused start did not replace the running logger's
    // options.
    EXPECT_EQ(QEL_DL_DistLogger_getOptions(), running);

    EXPECT_TRUE(QEL_DL_DistLogger_finalizeInstance());
    EXPECT_EQ(QEL_DL_DistLogger_getOptions(), nullptr);
    EXPECT_FALSE(ADVLOGLogger_isDistributedLoggerAvailable());
    EXPECT_TRUE(QEL_DL_DistLogger_finalizeInstance());  // twice is harmless

    // The caller's participant is still there and usable; the logger can start on it again.
    EXPECT_EQ(DDS_DomainParticipant_get_domain_id(participant_), domain_);
    ASSERT_TRUE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "RoutingService"));
    EXPECT_TRUE(QEL_DL_DistLogger_finalizeInstance());

    // Bad arguments.
    EXPECT_FALSE(QEL_DL_XMLConfig_startWithXMLConfiguration(nullptr, &options_, "RoutingService"));
    EXPECT_FALSE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, nullptr, "RoutingService"));
    options_.queueSize = 0;
    EXPECT_FALSE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "RoutingService"));
    EXPECT_EQ(QEL_DL_DistLogger_getOptions(), nullptr);
}

TEST_F(DistLoggerTest, EchoToStdoutPrintsEachPublishedMessage)
{
    options_.echoToStdout = DDS_BOOLEAN_TRUE;
    options_.filterLevel = QEL_DL_LEVEL_ERROR;
    testsupport::TempDir dir;
    const std::string path = dir.file("stdout.txt").string();
    // Flushing first sends text that is still buffered to the real output; otherwise it would end
    // up in the capture file.
    fflush(stdout);
    const int saved = dup(fileno(stdout));
    ASSERT_GE(saved, 0);
    FILE *capture = fopen(path.c_str(), "w");
    ASSERT_NE(capture, nullptr);
    // After dup2 the descriptor of stdout refers to the file by itself, so closing the capture
    // stream does not end the redirection.
    dup2(fileno(capture), fileno(stdout));
    fclose(capture);

    // The result is kept and asserted only after stdout is restored: a fatal assertion here would
    // leave the test, and the rest of the process would print into the file. The wait below
    // ignores its result for the same reason, and the text check reports a missing message.
    const bool started = QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "PersistenceService");
    if (started) {
        QELLog_error(&DLTEST_g_serviceModule, 0x1, &kText, "echoed text");
        QELLog_warn(&DLTEST_g_serviceModule, 0x1, &kText, "below the filter");
        waitFor([] {
            QEL_DL_Statistics s;
            QEL_DL_DistLogger_getStatisticsI(&s);
            return s.published == 1;
        });
        QEL_DL_DistLogger_finalizeInstance();
    }
    // The echoed text may still sit in the buffer of stdout and has to be written while the
    // descriptor points to the file.
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    ASSERT_TRUE(started);

    std::string text;
    char buf[512];
    FILE *in = fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    fclose(in);
    EXPECT_NE(text.find("PersistenceService " + instance_ + " ERROR DLTESTPS echoed text\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("below the filter"), std::string::npos) << text;
}

TEST_F(DistLoggerTest, FinalizeDrainsWhatIsQueued)
{
    options_.filterLevel = QEL_DL_LEVEL_ERROR;
    ASSERT_TRUE(QEL_DL_XMLConfig_startWithXMLConfiguration(participant_, &options_, "PersistenceService"));
    auto child = subscriber();
    // Publishing is still paused when finalize is called, so the 20 messages and END can only
    // arrive if finalize itself publishes them. The queue size is left at its default, whose 1024
    // slots hold all 21 without a drop.
    QEL_DL_DistLogger_setPublishingPausedI(DDS_BOOLEAN_TRUE);
    for (int i = 0; i < 20; ++i) {
        QELLog_error(&DLTEST_g_serviceModule, 0x1, &kText, ("queued " + std::to_string(i)).c_str());
    }
    QELLog_error(&DLTEST_g_serviceModule, 0x1, &kText, "END");
    ASSERT_TRUE(QEL_DL_DistLogger_finalizeInstance());
    std::vector<Message> got = receivedUntilEnd(*child);
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got[0].text, "queued 0");
}

}  // namespace
