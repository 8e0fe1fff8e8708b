// Feeds bytes as a websocket client's stream through the frame reader the control server's
// sessions use: headers, lengths, masks, fragments and control frames, with the stream handed out
// in pieces of varying size. Every message must respect the size limit, and a frame this side
// writes must read back as written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/rodidave/websocket/Frame.hpp"

namespace {

using namespace qel::rodidave::websocket;

class Pieces : public ByteSource {
public:
    Pieces(const std::uint8_t *data, std::size_t size, std::size_t piece) : data_(data), size_(size), piece_(piece) {}
    std::size_t read_some(char *buffer, std::size_t size) override
    {
        const std::size_t n = std::min({size, piece_, size_ - taken});
        std::memcpy(buffer, data_ + taken, n);
        taken += n;
        return n;
    }
    std::size_t taken = 0;

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 17;
    const std::size_t limit = 1 + (static_cast<std::size_t>(data[1]) << 4);
    FrameHeader header;
    const HeaderStatus status = parse_frame_header(data + 2, size - 2, limit, header);
    if (status == HeaderStatus::OK && header.header_size > size - 2) {
        std::abort();
    }
    Pieces source(data + 2, size - 2, piece);
    MessageReader reader(limit);
    for (;;) {
        Message message;
        const ReadResult result = reader.next(source, message);
        if (result != ReadResult::MESSAGE) {
            break;
        }
        if (message.payload.size() > limit) {
            std::abort();
        }
    }
    const std::string frame = encode_frame(OPCODE_TEXT, reinterpret_cast<const char *>(data), size);
    FrameHeader back;
    if (parse_frame_header(reinterpret_cast<const unsigned char *>(frame.data()), frame.size(), size, back) !=
                HeaderStatus::OK ||
        back.length != size || back.header_size + size != frame.size()) {
        std::abort();
    }
    return 0;
}
