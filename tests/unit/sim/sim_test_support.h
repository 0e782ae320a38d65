#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/simulated_machine.h"
#include "smc/smc.h"

namespace fanhelper::testing {

/// An SMC over an in-memory machine made from `text`; fails the test when the
/// text does not parse.
inline std::shared_ptr<SMC> smcOver(const std::string& text) {
    auto transport = makeInMemoryMachine(text);
    if (!transport) {
        ADD_FAILURE() << transport.error().diagnostic();
        return nullptr;
    }
    return SMC::create(std::move(transport).value());
}

}  // namespace fanhelper::testing
