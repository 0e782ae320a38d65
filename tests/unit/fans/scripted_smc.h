#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smc/smc.h"

namespace fanhelper::testing {

/// An in-test SMC user client whose keys and faults are set from code, for
/// sequences a machine file cannot express (a mode that takes on exactly the
/// fifth write, a refusal on the thirtieth). It records every exchange.
class ScriptedSmc final : public SmcTransport {
  public:
    /// What the service answers to one write; `store` false accepts the write
    /// without changing the value (a mode guarded by the thermal manager).
    struct WriteAnswer {
        int32_t returnCode = 0;
        uint8_t result = 0;
        bool store = true;
    };
    /// `nth` counts the writes into this key, from 1.
    using WriteScript = std::function<WriteAnswer(int nth, double value)>;
    /// The value the nth read (from 1) of this key shows; nothing: the stored one.
    using ReadScript = std::function<std::optional<double>(int nth)>;

    struct Exchange {
        uint8_t command = 0;
        std::string key;
        std::optional<double> written;  // the decoded value of a write
    };

    /// Adds or replaces a key holding `value` encoded as `type`.
    void setNumber(const std::string& key, const std::string& type, double value);
    void setRaw(const std::string& key, const std::string& type, uint32_t size, uint8_t attr,
                const Bytes& bytes);
    void remove(const std::string& key);
    std::optional<double> number(const std::string& key) const;

    void onWrite(const std::string& key, WriteScript script) { writeScripts_[key] = script; }
    void onRead(const std::string& key, ReadScript script) { readScripts_[key] = script; }
    /// Reads of `key` are answered with result byte `result`.
    void failReads(const std::string& key, uint8_t result) { readErrors_[key] = result; }
    /// Every exchange naming `key` fails with `code`.
    void failCalls(const std::string& key, int32_t code) { callErrors_[key] = code; }
    /// Every exchange fails with `code`.
    void failAllCalls(int32_t code) { allCallsError_ = code; }

    const std::vector<Exchange>& log() const { return log_; }
    /// The write exchanges, in order.
    std::vector<Exchange> writes() const;
    /// The values written into `key`, in order.
    std::vector<double> writesTo(const std::string& key) const;
    void clearLog() { log_.clear(); }

    OpenOutcome open() override { return {true, 0, 7}; }
    /// A refusal for lack of privilege asks for root unless this is set.
    bool root = false;
    bool callerIsRoot() const override { return root; }
    int32_t exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                     size_t& replySize) override;
    void close(uint32_t) override {}

  private:
    struct Key {
        std::string type;
        uint32_t size = 0;
        uint8_t attr = 0;
        Bytes bytes;
    };

    std::map<std::string, Key> keys_;
    std::map<std::string, WriteScript> writeScripts_;
    std::map<std::string, ReadScript> readScripts_;
    std::map<std::string, int> writeCounts_;
    std::map<std::string, int> readCounts_;
    std::map<std::string, int32_t> callErrors_;
    std::map<std::string, uint8_t> readErrors_;
    std::optional<int32_t> allCallsError_;
    std::vector<Exchange> log_;
};

/// An SMC over a fresh ScriptedSmc; `script` stays usable to steer it.
struct ScriptedFixture {
    std::shared_ptr<ScriptedSmc> script = std::make_shared<ScriptedSmc>();
    std::shared_ptr<SMC> smc = SMC::create(script);
};

}  // namespace fanhelper::testing
