/*
 * Builds an SMC over a simulated machine and logs each exchange on its way to it. A machine that
 * does not parse fails the test but does not stop it: smc stays null, so a test must check it
 * before use if it is to end cleanly.
 */
#include "tests/unit/fans/machine_fixture.h"

#include <gtest/gtest.h>

#include "sim/simulated_machine.h"
#include "smc/parameter_block.h"

namespace fanhelper::testing {

int32_t RecordingTransport::exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                                     size_t& replySize) {
    // Logged before it is passed on, so an exchange that fails is in the log too.
    log_.push_back(
        {request[block::commandOffset], stringFromCode(get32(request, block::keyOffset))});
    return inner_->exchange(connection, request, reply, replySize);
}

std::vector<std::string> RecordingTransport::keysOf(uint8_t command) const {
    std::vector<std::string> keys;
    for (const auto& exchange : log_) {
        if (exchange.command == command) {
            keys.push_back(exchange.key);
        }
    }
    return keys;
}

MachineFixture::MachineFixture(const std::string& text) {
    auto machine = makeInMemoryMachine(text, "test.machine");
    if (!machine) {
        ADD_FAILURE() << machine.error().diagnostic() << "\n" << text;
        return;
    }
    recorder = std::make_shared<RecordingTransport>(machine.value());
    smc = SMC::create(recorder);
    if (!smc) {
        ADD_FAILURE() << "the simulated machine did not open";
    }
}

std::string floatKey(const std::string& name, double value) {
    // std::to_string writes six decimals, so finer digits are lost.
    return "key " + name + " type=\"flt \" size=4 attr=0x80 value=" + std::to_string(value) + "\n";
}

}  // namespace fanhelper::testing
