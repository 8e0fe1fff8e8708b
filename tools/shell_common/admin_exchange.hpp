// What the administration shells share: the requester and reply records that free themselves,
// the wait for the reply to one request, and the printing of its text.
#ifndef TOOLS_SHELL_COMMON_ADMIN_EXCHANGE_HPP
#define TOOLS_SHELL_COMMON_ADMIN_EXCHANGE_HPP

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ServiceAdmin.h"
#include "vozuvi/remoteConfig/admin_client.h"

namespace shell {

// The requester of the exported client functions, deleted with its participant.
struct Client {
    QEL_RoutingServiceAdminRequester *requester = nullptr;
    Client() = default;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client()
    {
        if (requester != nullptr) {
            QEL_RoutingServiceAdminSupport_delete_requester(requester);
        }
    }
};

// A reply record that frees itself.
struct Reply {
    QEL_Service_Admin_CommandReply value;
    Reply() { QEL_Service_Admin_CommandReply_initialize(&value); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    ~Reply() { QEL_Service_Admin_CommandReply_finalize(&value); }
};

inline bool same_request(const DDS_SampleIdentity_t &a, const DDS_SampleIdentity_t &b)
{
    return DDS_GUID_equals(&a.writer_guid, &b.writer_guid) && a.sequence_number.high == b.sequence_number.high &&
           a.sequence_number.low == b.sequence_number.low;
}

// Takes replies until the one related to `identity` arrives (an earlier reply of another request
// of this requester is skipped). False, with "<program>: no reply in time", at the deadline.
inline bool wait_for_reply(const char *program, QEL_RoutingServiceAdminRequester *requester,
                           const DDS_SampleIdentity_t &identity, std::chrono::steady_clock::time_point deadline,
                           Reply &reply)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        const DDS_Duration_t timeout = {static_cast<DDS_Long>(left.count() / 1000),
                                        static_cast<DDS_UnsignedLong>(left.count() % 1000) * 1000000u};
        DDS_SampleInfo info;
        const DDS_ReturnCode_t rc = QEL_RoutingServiceAdminRequester_receive_reply(requester, &reply.value, &info, &timeout);
        if (rc == DDS_RETCODE_TIMEOUT) {
            break;
        }
        if (rc != DDS_RETCODE_OK) {
            continue;
        }
        DDS_SampleIdentity_t related;
        DDS_SampleInfo_get_related_sample_identity(&info, &related);
        if (same_request(related, identity)) {
            return true;
        }
    }
    std::fprintf(stderr, "%s: no reply in time\n", program);
    return false;
}

// The reply's string body on standard output, ended by a newline.
inline void print_reply_text(const Reply &reply)
{
    const char *text = reply.value.string_body;
    if (text != nullptr && text[0] != '\0') {
        std::fputs(text, stdout);
        if (text[std::strlen(text) - 1] != '\n') {
            std::fputc('\n', stdout);
        }
    }
}

}  // namespace shell

#endif
