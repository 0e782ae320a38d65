#pragma once

#include <map>
#include <optional>
#include <string>

#include "smc/smc_types.h"

namespace fanhelper {

/// What one SMC connection has learned about its keys: each key's
/// information, or that the SMC has no such key. Only those two answers are
/// kept; a refused or failed query says nothing lasting about the key and is
/// asked again next time.
class KeyInformationCache {
  public:
    /// What is kept for `key`.
    enum class Known { never, present, missing };

    Known known(const std::string& key) const;
    /// The kept information of a key known to be present; nothing otherwise.
    const SMCKeyInfo* present(const std::string& key) const;

    void keepPresent(const std::string& key, const SMCKeyInfo& info);
    void keepMissing(const std::string& key);
    /// The key is asked about afresh next time.
    void forget(const std::string& key);

  private:
    // Nothing in the optional: the SMC said there is no such key.
    std::map<std::string, std::optional<SMCKeyInfo>> kept_;
};

}  // namespace fanhelper
