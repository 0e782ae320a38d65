// Plays an SMC whose every answer is fuzzed: a transport double hands out the
// input as a stream of reply blocks (each after one byte that picks the IOKit
// outcome), while fan discovery, the status report and the diagnostic report
// run over them. This reaches the value decoders with any type, size and
// bytes a damaged or hostile service could answer. Once the input is used up
// every key is answered as not found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fans/discovery.h"
#include "fans/reports.h"
#include "smc/codecs.h"
#include "smc/parameter_block.h"
#include "smc/smc.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The layouts sensors report and no key the helper writes has.
bool isReadOnlyType(const std::string& type) {
    return type == "si8 " || type == "si16" || type == "ioft";
}

class FuzzedTransport final : public fanhelper::SmcTransport {
  public:
    FuzzedTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    OpenOutcome open() override { return {true, 0, 7}; }

    int32_t exchange(uint32_t connection, const fanhelper::Bytes& request, fanhelper::Bytes& reply,
                     size_t& replySize) override {
        require(connection == 7);
        require(request.size() == static_cast<size_t>(fanhelper::smcSize));
        ++exchanges_;
        if (at_ >= size_) {
            reply[fanhelper::block::resultOffset] = fanhelper::kSMCKeyNotFoundResult;
            return 0;
        }
        const uint8_t outcome = data_[at_++];
        const size_t count = std::min<size_t>(reply.size(), size_ - at_);
        std::copy(data_ + at_, data_ + at_ + count, reply.begin());
        at_ += count;
        switch (outcome % 8) {
            case 5:
                return fanhelper::kIONotPrivileged;
            case 6:
                // A short reply: the size said, or the buffer itself.
                if (outcome & 0x80) {
                    reply.resize(outcome & 0x3f);
                } else {
                    replySize = outcome & 0x3f;
                }
                return 0;
            case 7:
                return static_cast<int32_t>(0xE0000000u | outcome);
            default:
                return 0;
        }
    }

    void close(uint32_t connection) override { require(connection == 7); }

    std::optional<std::string> machineModel() const override { return std::string("Fuzz1,1"); }

    size_t exchanges() const { return exchanges_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    size_t exchanges_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto transport = std::make_shared<FuzzedTransport>(data, size);
    std::shared_ptr<fanhelper::SMC> smc = fanhelper::SMC::create(transport);
    require(smc != nullptr);

    const std::vector<fanhelper::Fan> fans = fanhelper::discoverFans(*smc);
    require(fans.size() <= 8);
    for (size_t i = 0; i < fans.size(); ++i) {
        require(fans[i].index >= 0 && fans[i].index <= 7);
        require(i == 0 || fans[i - 1].index < fans[i].index);
    }

    const std::string status = fanhelper::statusReport(*smc, fans);
    require(std::count(status.begin(), status.end(), '\n') ==
            static_cast<std::ptrdiff_t>(fans.size() + 1));
    const std::string diag = fanhelper::diagReport(*smc, fans);
    require(!diag.empty() && diag.back() != '\n');

    // The decoders once more, straight on the input: any type name, any bytes.
    // A layout the helper only reads decodes and refuses to encode; any other
    // that decodes encodes back into no more bytes than it was read from.
    if (size >= 4) {
        const std::string type =
            fanhelper::stringFromCode(fanhelper::get32(fanhelper::Bytes(data, data + 4), 0));
        const fanhelper::Bytes bytes(data + 4, data + std::min<size_t>(size, 4 + 32));
        if (auto number = fanhelper::decodeNumber(type, bytes)) {
            auto encoded = fanhelper::encodeNumber(type, *number);
            if (isReadOnlyType(type)) {
                require(!encoded.has_value());
            } else {
                require(encoded.has_value() && encoded->size() <= bytes.size());
            }
        }
    }
    require(transport->exchanges() > 0);
    return 0;
}
