/*
 * Decodes and encodes websocket frame headers, and joins the frames of a byte source into
 * messages. The reader fetches a header piece by piece, reparsing after each piece, and allocates
 * the payload only once the declared length has passed the limit. The fragments joined so far live
 * in the reader between calls, so one reader must serve one stream from its start. After any
 * result but MESSAGE the stream position is no longer at a frame boundary, and reading must stop.
 */
#include "qel/rodidave/websocket/Frame.hpp"

#include <cstring>

namespace qel::rodidave::websocket {

namespace {

// The top bit of the four-bit opcode marks control frames, so the reserved values 0xB to 0xF fall
// under the control rules too.
bool is_control(int opcode) { return (opcode & 0x8) != 0; }

}  // namespace

HeaderStatus parse_frame_header(const unsigned char *data, std::size_t size, std::uint64_t max_payload,
                                FrameHeader &header)
{
    header = FrameHeader{};
    header.header_size = 2;
    if (size < 2) {
        return HeaderStatus::INCOMPLETE;
    }
    header.final = (data[0] & 0x80) != 0;
    header.opcode = data[0] & 0x0f;
    header.masked = (data[1] & 0x80) != 0;
    const unsigned short short_length = data[1] & 0x7f;
    if ((data[0] & 0x70) != 0) {
        return HeaderStatus::MALFORMED;  // no extension is negotiated
    }
    if (is_control(header.opcode) && (!header.final || short_length > 125)) {
        return HeaderStatus::MALFORMED;
    }
    // Lengths up to 125 sit in the second byte itself; 126 and 127 announce a 2 or 8 byte length.
    // Bytes 81 FE 01 2C mean a final, masked text frame of 0x012C = 300 bytes with a header of 2 +
    // 2 + 4 = 8.
    const std::size_t extra = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
    header.header_size = 2 + extra + (header.masked ? 4 : 0);
    if (size < 2 + extra) {
        return HeaderStatus::INCOMPLETE;
    }
    if (extra == 0) {
        header.length = short_length;
    } else {
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < extra; ++i) {
            length = (length << 8) | data[2 + i];
        }
        if (extra == 8 && (length >> 63) != 0) {
            return HeaderStatus::MALFORMED;
        }
        header.length = length;
    }
    if (header.length > max_payload) {
        return HeaderStatus::TOO_LARGE;
    }
    if (size < header.header_size) {
        return HeaderStatus::INCOMPLETE;
    }
    if (header.masked) {
        std::memcpy(header.mask, data + 2 + extra, 4);
    }
    return HeaderStatus::OK;
}

std::string encode_frame(int opcode, const char *payload, std::size_t length)
{
    std::string frame;
    // Ten bytes is the longest header written here: 2 plus an 8-byte length, with no mask.
    frame.reserve(length + 10);
    frame += static_cast<char>(0x80 | (opcode & 0x0f));
    if (length < 126) {
        frame += static_cast<char>(length);
    } else if (length <= 0xffff) {
        frame += static_cast<char>(126);
        frame += static_cast<char>((length >> 8) & 0xff);
        frame += static_cast<char>(length & 0xff);
    } else {
        frame += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) {
            frame += static_cast<char>((static_cast<std::uint64_t>(length) >> (8 * i)) & 0xff);
        }
    }
    frame.append(payload, length);
    return frame;
}

std::string close_payload(std::uint16_t status)
{
    return std::string{static_cast<char>(status >> 8), static_cast<char>(status & 0xff)};
}

bool MessageReader::read_exactly(ByteSource &source, char *buffer, std::size_t size)
{
    // A size of 0 succeeds without touching the source, which is how an empty payload passes.
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = source.read_some(buffer + done, size - done);
        if (n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

ReadResult MessageReader::next(ByteSource &source, Message &message)
{
    for (;;) {
        // 14 bytes hold the longest header: 2, an 8-byte length and a 4-byte mask.
        unsigned char head[14];
        if (!read_exactly(source, reinterpret_cast<char *>(head), 2)) {
            return ReadResult::ENDED;
        }
        // What this frame may carry: a continuation adds to what is joined already.
        const bool continues = (head[0] & 0x0f) == OPCODE_CONTINUATION && joining_;
        // With a limit of 1000 and 600 bytes joined, a continuation may bring 400. The comparison
        // keeps the unsigned subtraction from wrapping. At room 0 an empty final continuation
        // still passes and completes the message.
        const std::uint64_t room = !continues ? max_message_
                                   : max_message_ > joined_.size() ? max_message_ - joined_.size()
                                                                   : 0;
        // The length field first, so that a refused length costs no more of the stream.
        const unsigned short short_length = head[1] & 0x7f;
        const std::size_t length_end = 2 + (short_length == 126 ? 2 : short_length == 127 ? 8 : 0);
        FrameHeader header;
        std::size_t have = 2;
        HeaderStatus status;
        while ((status = parse_frame_header(head, have, room, header)) == HeaderStatus::INCOMPLETE) {
            // A masked frame with a 2-byte length grows from 2 to 4 to 8 bytes, and one with a
            // short length from 2 to 6. Reading never goes past the header, so the payload starts
            // at the next byte of the source.
            const std::size_t want = have < length_end ? length_end : header.header_size;
            if (!read_exactly(source, reinterpret_cast<char *>(head) + have, want - have)) {
                return ReadResult::ENDED;
            }
            have = want;
        }
        if (status == HeaderStatus::TOO_LARGE) {
            // The size reported is that of the whole message: 600 joined and 500 declared give
            // 1100.
            refused_length_ = header.length + (continues ? joined_.size() : 0);
            joining_ = false;
            joined_.clear();
            return ReadResult::TOO_BIG;
        }
        if (status == HeaderStatus::MALFORMED || !header.masked) {
            return ReadResult::PROTOCOL_ERROR;
        }
        // The length is at most `room` here, so the cast loses nothing and the allocation stays
        // within the message limit.
        std::string payload(static_cast<std::size_t>(header.length), '\0');
        if (!read_exactly(source, payload.data(), payload.size())) {
            return ReadResult::ENDED;
        }
        // Masking is an XOR with the four mask bytes in turn, so applying it again restores the
        // payload.
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(payload[i] ^ header.mask[i % 4]);
        }
        switch (header.opcode) {
        case OPCODE_TEXT:
        case OPCODE_BINARY:
            if (header.final) {
                message.opcode = header.opcode;
                message.payload = std::move(payload);
                return ReadResult::MESSAGE;
            }
            joining_ = true;
            joining_opcode_ = header.opcode;
            joined_ = std::move(payload);
            continue;
        case OPCODE_CONTINUATION:
            if (!joining_) {
                continue;
            }
            joined_ += payload;
            if (header.final) {
                joining_ = false;
                message.opcode = joining_opcode_;
                // The swap leaves the caller's old payload in `joined_`, hence the clear after it.
                message.payload.swap(joined_);
                joined_.clear();
                return ReadResult::MESSAGE;
            }
            continue;
        case OPCODE_CLOSE:
        case OPCODE_PING:
        case OPCODE_PONG:
            // The joining state is left alone, so a ping between two fragments does not disturb
            // the message being joined.
            message.opcode = header.opcode;
            message.payload = std::move(payload);
            return ReadResult::MESSAGE;
        default:
            continue;  // reserved opcodes carry nothing this side understands
        }
    }
}

}  // namespace qel::rodidave::websocket
