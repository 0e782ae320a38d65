// Placeholders so the program links while this area is being written; each
// definition moves to its real source file and leaves this one.
#include <cstdlib>

#include "smc/codecs.h"
#include "smc/parameter_block.h"
#include "smc/smc.h"

namespace fanhelper {
uint32_t fourCharCode(std::string_view) {
    std::abort();
}
std::string stringFromCode(uint32_t) {
    std::abort();
}
uint32_t get32(const Bytes&, int) {
    std::abort();
}
void put32(Bytes&, int, uint32_t) {
    std::abort();
}
std::optional<double> decodeNumber(std::string_view, const Bytes&) {
    std::abort();
}
std::optional<Bytes> encodeNumber(std::string_view, double) {
    std::abort();
}
std::string SMCError::description() const {
    std::abort();
}
std::shared_ptr<SMC> SMC::create(std::shared_ptr<SmcTransport>) {
    return nullptr;
}
SMC::~SMC() = default;
Result<SMCKeyInfo, SMCError> SMC::info(const std::string&) {
    std::abort();
}
bool SMC::exists(const std::string&) {
    std::abort();
}
std::optional<std::string> SMC::typeName(const std::string&) {
    std::abort();
}
Result<SMCValue, SMCError> SMC::read(const std::string&) {
    std::abort();
}
std::optional<double> SMC::readNumber(const std::string&) {
    std::abort();
}
Result<void, SMCError> SMC::write(const std::string&, double) {
    std::abort();
}
std::shared_ptr<SmcTransport> makePlatformTransport() {
    return nullptr;
}
}  // namespace fanhelper
