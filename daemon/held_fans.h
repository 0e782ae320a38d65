#pragma once

#include <string>

namespace fanhelper {

/// Whether this daemon holds fans in manual mode: from a SET, SETFAN or SETRPM
/// it answered "OK" until an AUTO it answered "OK". While it does, a record beside the
/// performance state file names the holder's pid, so that a daemon started
/// after one that died (SIGKILL, a crash) hands the fans back. Fans set by the
/// command line are not the daemon's: they never make a record.
class HeldFans {
  public:
    /// `recordPath` empty: no record is kept (and none is looked for).
    explicit HeldFans(std::string recordPath);

    /// "<performance state file>.fans", or empty when that path is empty.
    static std::string recordPathBeside(const std::string& statePath);

    /// At start: a record whose daemon is gone makes this one the holder, and
    /// the fans go back at once (see release). A live holder's is left alone.
    void adoptLeftover();

    /// After each request, from its words and its reply.
    void noteExchange(const std::string& request, const std::string& reply);

    bool holding() const { return holding_; }

    /// Returns every fan to automatic as AUTO does (Ftst released after the
    /// last one) when this daemon holds them; the record goes once they are
    /// back. Does nothing otherwise.
    void release();

  private:
    void setHolding(bool holding);

    std::string recordPath_;
    bool holding_ = false;
};

}  // namespace fanhelper
