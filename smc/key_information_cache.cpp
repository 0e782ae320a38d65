/*
 * Answers from one map read three ways: no entry means never asked, an empty optional means
 * missing, a filled one means present.
 */
#include "smc/key_information_cache.h"

namespace fanhelper {

KeyInformationCache::Known KeyInformationCache::known(const std::string& key) const {
    auto kept = kept_.find(key);
    if (kept == kept_.end()) {
        return Known::never;
    }
    return kept->second ? Known::present : Known::missing;
}

const SMCKeyInfo* KeyInformationCache::present(const std::string& key) const {
    auto kept = kept_.find(key);
    // The pointer aims into the map's own entry, so forget() or keepMissing() on that key ends its
    // use.
    return kept != kept_.end() && kept->second ? &*kept->second : nullptr;
}

void KeyInformationCache::keepPresent(const std::string& key, const SMCKeyInfo& info) {
    kept_[key] = info;
}

void KeyInformationCache::keepMissing(const std::string& key) {
    kept_[key] = std::nullopt;
}

void KeyInformationCache::forget(const std::string& key) {
    kept_.erase(key);
}

}  // namespace fanhelper
