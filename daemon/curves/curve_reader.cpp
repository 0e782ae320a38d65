#include "daemon/curves/curve_reader.h"

#include "fans/mode_access.h"

namespace fanhelper {

SMC* CurveReader::connection() {
    if (!smc_) {
        smc_ = openSmc_ ? openSmc_() : nullptr;
    }
    return smc_.get();
}

std::optional<double> CurveReader::readNumber(const std::string& key) {
    SMC* smc = connection();
    std::optional<double> number = smc ? smc->readNumber(key) : std::nullopt;
    failed_ = failed_ || !number;
    return number;
}

std::map<std::string, std::optional<double>> CurveReader::readSensors(
    const std::set<std::string>& keys) {
    // A tick begins with its sensors: one after a failed read starts on a
    // fresh connection, in case the old one is what failed.
    if (failed_) {
        smc_.reset();
        failed_ = false;
    }
    std::map<std::string, std::optional<double>> readings;
    for (const std::string& key : keys) {
        readings[key] = readNumber(key);
    }
    return readings;
}

CurveFanReading CurveReader::readFan(const Fan& fan) {
    CurveFanReading reading;
    SMC* smc = connection();
    if (!smc) {
        failed_ = true;
        return reading;
    }
    reading.mode = readMode(*smc, fan);
    failed_ = failed_ || !reading.mode;
    reading.target = readNumber(fan.targetKey);
    if (auto kept = ranges_.find(fan.index); kept != ranges_.end()) {
        reading.range = kept->second;
    } else if (fan.minKey && fan.maxKey) {
        // Until it can be read, steps go by the demand alone.
        std::optional<double> lowest = readNumber(*fan.minKey);
        std::optional<double> highest = readNumber(*fan.maxKey);
        if (lowest && highest) {
            reading.range = ranges_[fan.index] = FanRange{*lowest, *highest};
        }
    }
    return reading;
}

void CurveReader::close() {
    smc_.reset();
    failed_ = false;
}

}  // namespace fanhelper
