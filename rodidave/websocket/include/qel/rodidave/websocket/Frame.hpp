// Websocket frames as a server reads and writes them, independent of any HTTP library: the
// header of a frame is parsed and its declared payload length checked before any byte of the
// payload is read or any memory is set aside for it, so a peer that declares a huge frame costs
// nothing but its header. Used by the websocket sessions of the HTTP layer; a service with a
// websocket transport of its own can read through MessageReader the same way.
#ifndef QEL_RODIDAVE_WEBSOCKET_FRAME_HPP
#define QEL_RODIDAVE_WEBSOCKET_FRAME_HPP

#include <cstddef>
#include <cstdint>
#include <string>

#include "qel/rodidave/export.hpp"

namespace qel::rodidave::websocket {

enum FrameOpcode : int {
    OPCODE_CONTINUATION = 0x0,
    OPCODE_TEXT = 0x1,
    OPCODE_BINARY = 0x2,
    OPCODE_CLOSE = 0x8,
    OPCODE_PING = 0x9,
    OPCODE_PONG = 0xA
};

// Close status codes a server sends.
constexpr std::uint16_t CLOSE_NORMAL = 1000;
constexpr std::uint16_t CLOSE_PROTOCOL_ERROR = 1002;
constexpr std::uint16_t CLOSE_POLICY_VIOLATION = 1008;
constexpr std::uint16_t CLOSE_TOO_BIG = 1009;
constexpr std::uint16_t CLOSE_INTERNAL_ERROR = 1011;

struct FrameHeader {
    bool final = false;
    int opcode = 0;
    bool masked = false;
    unsigned char mask[4] = {0, 0, 0, 0};
    std::uint64_t length = 0;     // declared payload length
    std::size_t header_size = 0;  // bytes of the header, mask included
};

enum class HeaderStatus {
    INCOMPLETE,  // more bytes are needed: `header_size` says how many in all, when known
    OK,
    TOO_LARGE,   // the declared length passes the limit given
    MALFORMED    // reserved bits set, a control frame too long or fragmented, a 64-bit length with its top bit
};

// Parses the header at the start of `data` (`size` bytes available). With INCOMPLETE,
// `header.header_size` is the number of bytes the header needs (2 until the second byte is
// known). TOO_LARGE is reported as soon as the length field is complete, before the mask.
QEL_RODIDAVE_API HeaderStatus parse_frame_header(const unsigned char *data, std::size_t size, std::uint64_t max_payload,
                                FrameHeader &header);

// One unmasked frame as a server sends it: FIN set, the opcode, the shortest length form.
QEL_RODIDAVE_API std::string encode_frame(int opcode, const char *payload, std::size_t length);
// The payload of a close frame: the status in network order (no reason text).
QEL_RODIDAVE_API std::string close_payload(std::uint16_t status);

// Where frames are read from. read_some returns the bytes read (at least 1), or 0 when the
// stream ended (peer closed, read failed, or the stream was shut down).
class QEL_RODIDAVE_API ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t read_some(char *buffer, std::size_t size) = 0;
};

// A whole message: a text or binary message (its fragments joined), or one control frame.
struct Message {
    int opcode = 0;
    std::string payload;
};

enum class ReadResult {
    MESSAGE,
    ENDED,           // the stream ended (also in the middle of a frame)
    TOO_BIG,         // a frame or the message being joined would pass the limit: nothing of it was read
    PROTOCOL_ERROR   // an unmasked or malformed frame
};

// Reads messages frame by frame. A data frame whose declared length, added to the fragments
// already joined, passes `max_message` is refused by its header. A final data frame that
// arrives while a fragmented message is being joined is handed over alone and the joining goes
// on; a continuation without a message being joined is read and dropped; frames with a reserved
// opcode are read and dropped; pings, pongs and closes are handed over as they come.
class QEL_RODIDAVE_API MessageReader {
public:
    explicit MessageReader(std::size_t max_message) : max_message_(max_message) {}
    ReadResult next(ByteSource &source, Message &message);
    // The declared length of the frame refused last (TOO_BIG).
    std::uint64_t refused_length() const { return refused_length_; }

private:
    bool read_exactly(ByteSource &source, char *buffer, std::size_t size);

    std::size_t max_message_;
    bool joining_ = false;
    int joining_opcode_ = 0;
    std::string joined_;
    std::uint64_t refused_length_ = 0;
};

}  // namespace qel::rodidave::websocket

#endif
