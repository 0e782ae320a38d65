#include "tests/interleaving/world.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "daemon/service/daemon_service.h"
#include "fans/discovery.h"
#include "fans/fan_modes.h"
#include "fans/fan_power.h"
#include "fans/fan_timing.h"
#include "platform/stop_signals.h"
#include "sim/simulated_machine.h"
#include "tests/interleaving/fake_power.h"
#include "tests/interleaving/scheduled_runner.h"
#include "tests/interleaving/shared_machine.h"
#include "tests/support/example_machines.h"
#include "tests/support/listening_socket.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::interleaving {
namespace {

/// A run that has not ended this long after it began is stuck.
constexpr double kLongestRun = 2 * 3600;
/// A sleep is answered within this long of its notice.
constexpr double kSleepAnswer = 20;
/// How late the loop's timer may fire: its wait is in whole milliseconds.
constexpr double kTimerSlack = 0.01;
/// Long enough after a wake for its re-apply (5 s later) to have run.
constexpr double kWakeSettled = 40;
/// How often the daemon looks at the fans it holds.
constexpr double kLookInterval = 5;
/// How often, and how many times, the final look waits for a busy daemon.
constexpr double kSettleRetry = 5;
constexpr int kSettleRetries = 120;

std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string restOf(const std::string& line, size_t words) {
    size_t at = 0;
    for (size_t i = 0; i < words; ++i) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
        if (at == std::string::npos) {
            return "";
        }
    }
    return line.substr(line.find_first_not_of(' ', at));
}

/// The value of `name=` in a reply, up to the next blank.
std::optional<std::string> field(const std::string& reply, const std::string& name) {
    const std::string key = " " + name + "=";
    const size_t at = reply.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const size_t begin = at + key.size();
    return reply.substr(begin, reply.find(' ', begin) - begin);
}

std::set<int> indexList(const std::string& list) {
    std::set<int> fans;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) {
            fans.insert(std::stoi(item));
        }
    }
    return fans;
}

std::string slowMachine() {
    // The slow machine: fan 1's mode shows 1.5 s after it is written,
    // its target 2 s after.
    std::string text = testing::exampleMachine("apple-silicon-2fan");
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("key F1md", 0) == 0) {
            line.replace(line.find("delay=0.3"), 9, "delay=1.5");
        } else if (line.rfind("key F1Tg", 0) == 0) {
            line += " delay=2";
        }
        out += line + "\n";
    }
    return out;
}

std::string machineText(const std::string& name) {
    if (name == "intel") {
        return testing::exampleMachine("intel-2fan");
    }
    if (name == "refuses") {
        return testing::exampleMachine("refuses-manual");
    }
    if (name == "slow") {
        return slowMachine();
    }
    return defaultMachineText();
}

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

/// What the schedule's clients were last told a fan does, and by whom.
struct FanModel {
    enum class Kind { none, set, automatic, curve, sessionEnded, elsewhere };
    Kind kind = Kind::none;
    /// The target a set's reply named, and its setting as HELD shows it.
    double target = 0;
    std::string setting{};
    /// The session (its client's serial number) the setting is the lease
    /// of; 0 for none.
    int owner = 0;
    /// Something since (a failed command, a fault, another process) makes
    /// its end state no longer follow from the replies alone.
    bool explained = false;
    int takenBack = 0;
    /// When a CURVE's OK was read: from then on HELD shows its fan.
    double acceptedAt = 0;
    /// When the command it follows was sent: commands run in the order they
    /// came, so an older one's late reply (a set that ran while a CURVE was
    /// answered) does not replace it.
    double since = 0;
};

struct Sent {
    std::string line;
    double at = 0;
    int from = 0;  // the client's serial number
};

struct Client;
int ownerOf(const Client& client);

struct Client {
    FileDescriptor fd;
    int session = 0;  // the schedule's number; 0 for a one-shot client
    int serial = 0;
    bool finalLook = false;
    std::deque<Sent> unanswered;
    std::string input;
};

int ownerOf(const Client& client) {
    return client.session != 0 ? client.serial : 0;
}

class World {
  public:
    World(const Schedule& schedule, uint64_t seed)
        : schedule_(schedule),
          scheduler_(seed),
          machine_(std::make_shared<SharedMachine>(machineText(schedule.machine), scheduler_)) {}

    Verdict run();

  private:
    void fail(const std::string& what);
    void note(const std::string& what);
    void perform(const std::string& what);
    void observe();
    void readClient(Client& client);
    void replied(Client& client, const Sent& sent, const std::string& reply);
    void sendLine(Client& client, const std::string& line);
    void sessionGone(int session);
    void faultFor(const std::string& key, const std::string& field, const std::string& value,
                  double seconds);
    void disturb(const std::set<int>& fans) {
        for (int fan : fans) {
            disturbed_[fan] = scheduler_.now();
        }
    }
    bool disturbedSince(int fan, double since) const {
        auto it = disturbed_.find(fan);
        return it != disturbed_.end() && it->second >= since;
    }
    /// CURVES tells the curve as it stands (the share its last step
    /// applied), not a reading of the fan: a target another process wrote,
    /// or a fault left, stands until the curve's next tick with a reading
    /// sees it and its step has put the curve's own back. That is a tick and
    /// a step after it, or longer while no reading comes (a sensor fault) or
    /// the step waits behind a fan job under way, as long as the daemon has
    /// not written the fan's target since.
    bool curveCatchingUp(const Fan& fan, double sentAt) const {
        constexpr double kTickAndStep = 1 + 5;
        auto it = disturbed_.find(fan.index);
        if (it == disturbed_.end()) {
            return false;
        }
        const double since = it->second;
        const std::optional<double> wrote = machine_->writes(fan.targetKey).tookAt;
        const bool overwritten = wrote && *wrote > since;
        return sentAt - since <= kTickAndStep ||
               (!overwritten && (runner_->busy() || sensorFaultUntil_ >= since));
    }
    std::set<int> fansOf(const std::vector<std::string>& words) const;
    /// The model of `fan` when a command sent at `sentAt` is newer than what
    /// it follows; nothing otherwise.
    FanModel* newer(int fan, double sentAt) {
        FanModel& model = model_.at(static_cast<size_t>(fan));
        return sentAt >= model.since ? &model : nullptr;
    }
    /// `fan` now follows `next`, sent at `sentAt`.
    void follow(FanModel& model, FanModel next, const Sent& sent) {
        next.takenBack = model.takenBack;
        next.since = sent.at;
        next.explained = next.explained || raced(static_cast<int>(&model - model_.data()), sent);
        model = next;
    }
    /// Whether another client's command for the fan went so close to `sent`
    /// that the order the daemon took them in is not known.
    bool raced(int fan, const Sent& sent) const;
    void sleepAllowed();
    void lookWhenSettled(int retries);
    void finalLook(const std::string& held);
    void afterStop(bool returnedAll);
    /// The log's lines since the last call.
    std::string newLog();
    void readLog();

    bool manual(const Fan& fan) const {
        const std::optional<double> mode = machine_->read(fan.modeKey);
        return mode && fan_modes::isManualMode(*mode);
    }
    std::optional<double> ftst() const {
        return machine_->has("Ftst") ? machine_->read("Ftst") : std::nullopt;
    }
    /// Whether a client's fan command for `fan` is still unanswered: what
    /// another process writes meanwhile may come before its writes or after.
    bool commandUnder(int fan) const {
        const auto covers = [this, fan](const Client& client) {
            for (const Sent& sent : client.unanswered) {
                if (fansOf(wordsOf(sent.line)).count(fan) > 0) {
                    return true;
                }
            }
            return false;
        };
        for (const auto& [number, client] : sessions_) {
            if (covers(client)) {
                return true;
            }
        }
        for (const Client& client : oneShots_) {
            if (covers(client)) {
                return true;
            }
        }
        return false;
    }
    bool anyManual() const {
        for (const Fan& fan : fans_) {
            if (manual(fan)) {
                return true;
            }
        }
        return false;
    }
    double range(const Fan& fan) const {
        const double lowest = fan.minKey ? machine_->read(*fan.minKey).value_or(0) : 0;
        const double highest = fan.maxKey ? machine_->read(*fan.maxKey).value_or(0) : 0;
        return highest - lowest;
    }

    const Schedule& schedule_;
    testing::TempDir dir_;
    Scheduler scheduler_;
    std::shared_ptr<SharedMachine> machine_;
    std::vector<Fan> fans_;
    std::string sensor_;
    std::string socketPath_;
    double start_ = 0;
    FakePower* power_ = nullptr;
    ScheduledRunner* runner_ = nullptr;
    std::vector<std::string> failures_;
    std::set<std::string> failed_;
    std::string story_;
    std::map<int, Client> sessions_;
    std::set<int> endedSessions_;
    std::deque<Client> oneShots_;
    std::vector<FanModel> model_;
    std::map<int, double> disturbed_;
    /// When the last fault on the curves' sensor ends.
    double sensorFaultUntil_ = -1;
    struct FanCommandSent {
        double at = 0;
        int from = 0;
        std::set<int> fans;
    };
    std::vector<FanCommandSent> fanCommands_;
    int nextSerial_ = 1;
    /// Each key's faults under way, and the key as it was before them.
    struct FaultFree {
        uint8_t readResult = 0;
        uint8_t writeResult = 0;
        double delay = 0;
    };
    std::map<std::string, int> activeFaults_;
    std::map<std::string, FaultFree> faultFree_;
    std::optional<double> sleepNoticed_;
    bool asleep_ = false;
    bool wokeSinceNotice_ = false;
    double answeredAt_ = 0;
    std::optional<double> lastWake_;
    size_t logAtWake_ = 0;
    std::vector<std::string> afterWake_;
    std::set<int> manualAsleep_;
    bool stopped_ = false;
    bool looked_ = false;
    int logFd_ = -1;
    std::string log_;
    size_t logSeen_ = 0;
};

bool World::raced(int fan, const Sent& sent) const {
    constexpr double kClose = 0.1;
    for (const FanCommandSent& other : fanCommands_) {
        if (sent.from != 0 && other.from != sent.from && std::fabs(other.at - sent.at) < kClose &&
            other.fans.count(fan) > 0) {
            return true;
        }
    }
    return false;
}

void World::note(const std::string& what) {
    char when[32];
    std::snprintf(when, sizeof when, "%8.3f ", scheduler_.now() - start_);
    story_ += when + what + "\n";
}

void World::fail(const std::string& what) {
    // Each broken promise once: a fan left manual is seen at every step.
    if (failed_.insert(what).second) {
        char when[32];
        std::snprintf(when, sizeof when, "%.3f", scheduler_.now() - start_);
        failures_.push_back(std::string("at ") + when + ": " + what);
    }
}

std::set<int> World::fansOf(const std::vector<std::string>& words) const {
    // SETFAN/SETRPM/AUTOFAN <i> ...; SET, AUTO: all; CURVE <i|all>.
    std::set<int> fans;
    if (words.empty()) {
        return fans;
    }
    const std::string& verb = words[0];
    const bool one = verb == "SETFAN" || verb == "SETRPM" || verb == "AUTOFAN" ||
                     (verb == "CURVE" && words.size() > 1 && words[1] != "all");
    if (one && words.size() > 1) {
        fans.insert(std::atoi(words[1].c_str()));
    } else if (verb == "SET" || verb == "AUTO" || verb == "CURVE") {
        for (const Fan& fan : fans_) {
            fans.insert(fan.index);
        }
    }
    return fans;
}

void World::readLog() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = pread(logFd_, buffer, sizeof buffer, static_cast<off_t>(log_.size()));
        if (n <= 0) {
            break;
        }
        log_.append(buffer, static_cast<size_t>(n));
    }
}

std::string World::newLog() {
    readLog();
    std::string fresh = log_.substr(logSeen_);
    logSeen_ = log_.size();
    return fresh;
}

void World::sendLine(Client& client, const std::string& line) {
    if (!client.fd.valid()) {
        return;
    }
    const std::string bytes = line + "\n";
    if (send(client.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(bytes.size())) {
        client.unanswered.push_back({line, scheduler_.now(), client.serial});
        fanCommands_.push_back({scheduler_.now(), client.serial, fansOf(wordsOf(line))});
    }
}

void World::perform(const std::string& what) {
    const std::vector<std::string> words = wordsOf(what);
    const std::string& verb = words.at(0);
    // Once the sleep is answered the machine sleeps: no process runs until
    // the wake, so clients and other processes wait for it.
    if (asleep_ && verb != "wake" && verb != "sleep" && verb != "stop" && verb != "fault" &&
        verb != "temperature") {
        afterWake_.push_back(what);
        return;
    }
    note(what);
    if (verb == "request") {
        Client client;
        client.serial = nextSerial_++;
        client.fd = FileDescriptor(connectTo(socketPath_));
        sendLine(client, restOf(what, 1));
        oneShots_.push_back(std::move(client));
    } else if (verb == "open") {
        Client& client = sessions_[std::stoi(words.at(1))];
        client = Client{};
        client.session = std::stoi(words.at(1));
        client.serial = nextSerial_++;
        client.fd = FileDescriptor(connectTo(socketPath_));
        sendLine(client, "SESSION");
    } else if (verb == "send") {
        auto it = sessions_.find(std::stoi(words.at(1)));
        if (it != sessions_.end()) {
            sendLine(it->second, restOf(what, 2));
        }
    } else if (verb == "close" || verb == "die") {
        auto it = sessions_.find(std::stoi(words.at(1)));
        if (it != sessions_.end() && it->second.fd.valid()) {
            if (verb == "die") {
                (void)send(it->second.fd.get(), "SETFAN 0", 8, MSG_NOSIGNAL);
            }
            it->second.fd.reset();
            sessionGone(it->first);
        }
    } else if (verb == "sleep") {
        if (!sleepNoticed_) {
            sleepNoticed_ = scheduler_.now();
        }
        wokeSinceNotice_ = false;
        // A target written elsewhere that no look has seen yet: the wake's
        // re-apply writes the daemon's own over it.
        for (FanModel& model : model_) {
            if (model.kind == FanModel::Kind::elsewhere &&
                scheduler_.now() - model.since < kLookInterval + 1) {
                model.explained = true;
            }
        }
        power_->notice(PowerEvent::willSleep);
    } else if (verb == "wake") {
        asleep_ = false;
        wokeSinceNotice_ = true;
        lastWake_ = scheduler_.now();
        readLog();
        logAtWake_ = log_.size();
        power_->notice(PowerEvent::hasWoken);
        // What waited goes on after the wake, a little apart, as it came.
        double at = scheduler_.now();
        for (const std::string& action : afterWake_) {
            at += 0.25;
            scheduler_.at(at, [this, action] { perform(action); });
        }
        afterWake_.clear();
    } else if (verb == "takeback") {
        const int index = std::stoi(words.at(1));
        if (const Fan* fan = findFan(fans_, index)) {
            machine_->put(fan->modeKey, fan_modes::kAutomaticMode);
            disturb({index});
            FanModel& model = model_.at(static_cast<size_t>(index));
            // The daemon engages a fan taken back again three times in ten
            // minutes; the fourth time it leaves it to the system.
            if (++model.takenBack > 3) {
                model.explained = true;
            }
            // Set elsewhere and then taken back: a look that saw only the
            // take-back engages the fan again with the daemon's setting.
            if (model.kind == FanModel::Kind::elsewhere) {
                model.explained = true;
            }
        }
    } else if (verb == "elsewhere") {
        const int index = std::stoi(words.at(1));
        const Fan* fan = findFan(fans_, index);
        const double target = std::stod(words.at(2));
        const double now = machine_->read(fan ? fan->targetKey : "").value_or(target);
        // Within the target's tolerance it is the daemon's own; a curve puts
        // back what someone else wrote, unless a command for the fan is on
        // its way: that command ended the curve as it arrived, and its set
        // may have been written before this one, which the daemon then lets
        // go as it does any other fan's.
        const bool noticed = std::fabs(target - now) > 2 * fan_timing::kTargetTolerance;
        const bool curve = model_.at(static_cast<size_t>(index)).kind == FanModel::Kind::curve &&
                           !commandUnder(index);
        if (fan && manual(*fan) && noticed && curve) {
            machine_->put(fan->targetKey, target);
            disturb({index});
        } else if (fan && manual(*fan) && noticed) {
            machine_->put(fan->targetKey, target);
            disturb({index});
            // Until the wake's re-apply has run (5 s after the wake, and its
            // writes) the daemon applies its own settings over it.
            const bool waking = lastWake_ && scheduler_.now() - *lastWake_ < kWakeSettled;
            FanModel other{FanModel::Kind::elsewhere};
            other.explained = waking || sleepNoticed_.has_value() || commandUnder(index);
            follow(model_.at(static_cast<size_t>(index)), other, Sent{"", scheduler_.now(), 0});
        }
    } else if ((verb == "fault" || verb == "temperature") && !machine_->has(words.at(1))) {
        return;  // a machine without that key
    } else if (verb == "fault") {
        faultFor(words.at(1), words.at(2), words.at(3), std::stod(words.at(4)));
    } else if (verb == "temperature") {
        machine_->put(words.at(1), std::stod(words.at(2)));
    } else if (verb == "stop") {
        stopped_ = true;
        requestStop(SIGTERM);
    }
}

void World::faultFor(const std::string& key, const std::string& what, const std::string& value,
                     double seconds) {
    SimulatedKey& faulty = machine_->key(key);
    if (key == sensor_) {
        sensorFaultUntil_ = std::max(sensorFaultUntil_, scheduler_.now() + seconds);
    }
    std::set<int> touched;
    for (const Fan& fan : fans_) {
        if (key == fan.modeKey || key == fan.targetKey || key == "Ftst") {
            touched.insert(fan.index);
        }
    }
    // A reply given meanwhile may find its fan moved by the fault; the end
    // state may not: once writes work, the daemon has to get there anyway.
    for (int fan : touched) {
        disturbed_[fan] = scheduler_.now() + seconds;
    }
    // Windows on the same key may overlap: the key is as it was once the
    // last of them has ended.
    const std::string which = key + " " + what;
    if (activeFaults_[which]++ == 0) {
        faultFree_[which] = {faulty.readResult, faulty.writeResult, faulty.delay};
    }
    if (what == "read") {
        faulty.readResult = static_cast<uint8_t>(std::stoul(value, nullptr, 0));
    } else if (what == "write") {
        faulty.writeResult = static_cast<uint8_t>(std::stoul(value, nullptr, 0));
    } else {
        faulty.delay = std::stod(value);
    }
    scheduler_.at(scheduler_.now() + seconds, [this, &faulty, which, what] {
        if (--activeFaults_[which] > 0) {
            return;
        }
        const FaultFree& free = faultFree_[which];
        if (what == "read") {
            faulty.readResult = free.readResult;
        } else if (what == "write") {
            faulty.writeResult = free.writeResult;
        } else {
            faulty.delay = free.delay;
        }
    });
}

void World::sessionGone(int session) {
    Client& client = sessions_.at(session);
    endedSessions_.insert(client.serial);
    for (FanModel& model : model_) {
        if (model.owner == client.serial &&
            (model.kind == FanModel::Kind::set || model.kind == FanModel::Kind::curve)) {
            // Its lease ends, a curve's whatever step it is at; commands
            // sent before this that are answered later still come after it.
            model.kind = FanModel::Kind::sessionEnded;
            model.setting.clear();
        }
    }
    // A command of its own still unanswered may have run: its reply is lost.
    for (const Sent& sent : client.unanswered) {
        for (int fan : fansOf(wordsOf(sent.line))) {
            model_.at(static_cast<size_t>(fan)).explained = true;
        }
    }
    client.unanswered.clear();
}

void World::readClient(Client& client) {
    if (!client.fd.valid()) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(client.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            client.input.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 && client.session == 0) {
            client.fd.reset();  // a one-shot reply is whole
        }
        break;
    }
    for (size_t end = client.input.find('\n'); end != std::string::npos;
         end = client.input.find('\n')) {
        const std::string line = client.input.substr(0, end);
        client.input.erase(0, end + 1);
        if (line.rfind("EVENT", 0) == 0 || client.unanswered.empty()) {
            continue;
        }
        const Sent sent = client.unanswered.front();
        client.unanswered.pop_front();
        if (client.session != 0 && !client.unanswered.empty()) {
            // A session's next line reaches the daemon once this reply has
            // gone: that is when it is taken in its turn among the others.
            Sent& next = client.unanswered.front();
            next.at = std::max(next.at, scheduler_.now());
            fanCommands_.push_back({next.at, client.serial, fansOf(wordsOf(next.line))});
        }
        replied(client, sent, line);
    }
}

// Every OK is true when it is given: the reply is seen at the first step
// after it was sent, before any job or other process moves a fan again.
void World::replied(Client& client, const Sent& sent, const std::string& reply) {
    const std::vector<std::string> words = wordsOf(sent.line);
    const std::string verb = words.empty() ? "" : words[0];
    const std::set<int> covered = fansOf(words);
    const bool ok = reply.rfind("OK", 0) == 0;
    const std::string asked = "'" + sent.line + "' answered '" + reply + "': ";
    note((client.session ? "session " + std::to_string(client.session) + " " : "") + sent.line +
         " -> " + reply);
    if (client.finalLook) {
        finalLook(reply);
        return;
    }
    if (verb == "SESSION" && !ok) {
        client.fd.reset();
        endedSessions_.insert(client.serial);
        return;
    }
    if (verb == "SET" || verb == "SETFAN" || verb == "SETRPM") {
        if (!ok) {
            for (int fan : covered) {
                if (FanModel* model = newer(fan, sent.at)) {
                    model->explained = true;
                }
            }
            return;
        }
        const std::string targets = field(reply, "targets").value_or("");
        std::istringstream list(targets.substr(0, targets.find("rpm")));
        const std::optional<std::string> share = field(" " + reply.substr(3), "fan_power");
        const std::optional<std::string> rpm = field(" " + reply.substr(3), "fan_rpm");
        const std::string setting = share ? *share : rpm.value_or("") + "rpm";
        for (int index : covered) {
            std::string item;
            std::getline(list, item, ',');
            const double expected = std::atof(item.c_str());
            const bool disturbed = disturbedSince(index, sent.at);
            if (FanModel* model = newer(index, sent.at)) {
                follow(*model,
                       FanModel{FanModel::Kind::set, expected, setting, ownerOf(client), disturbed},
                       sent);
            }
            const Fan* fan = findFan(fans_, index);
            if (!disturbed && fan) {
                const double target = machine_->read(fan->targetKey).value_or(-1);
                if (!manual(*fan) || std::fabs(target - expected) > fan_timing::kTargetTolerance) {
                    fail(asked + "fan " + std::to_string(index) + " reads mode " +
                         std::to_string(machine_->read(fan->modeKey).value_or(-1)) + " target " +
                         std::to_string(target));
                }
            }
        }
        return;
    }
    if (verb == "AUTO" || verb == "AUTOFAN") {
        std::set<int> notBack;
        if (!ok) {
            if (reply.rfind("ERROR auto_incomplete", 0) != 0) {
                for (int fan : covered) {
                    if (FanModel* model = newer(fan, sent.at)) {
                        model->explained = true;
                    }
                }
                return;
            }
            notBack = indexList(field(reply, "fans").value_or(""));
        }
        bool anyUnder = false;
        for (int index : covered) {
            const bool disturbed = disturbedSince(index, sent.at);
            anyUnder = anyUnder || commandUnder(index);
            if (FanModel* model = newer(index, sent.at)) {
                follow(*model, FanModel{FanModel::Kind::automatic, 0, "", 0, disturbed}, sent);
            }
            const Fan* fan = findFan(fans_, index);
            if (!disturbed && notBack.count(index) == 0 && fan && manual(*fan)) {
                fail(asked + "fan " + std::to_string(index) + " reads manual");
            }
        }
        // AUTO answered OK has released Ftst (only the daemon writes it):
        // unless a fan command or curve step has run since, it reads 0.
        if (verb == "AUTO" && ok && !anyUnder && !runner_->busy() && !anyManual() &&
            ftst().value_or(0) != 0) {
            fail(asked + "Ftst still 1");
        }
        return;
    }
    if (verb == "CURVE" && ok) {
        for (int index : covered) {
            if (FanModel* model = newer(index, sent.at)) {
                follow(*model, FanModel{FanModel::Kind::curve, 0, "curve", ownerOf(client)}, sent);
                model->acceptedAt = scheduler_.now();
            }
        }
        return;
    }
    if (verb == "HELD" && ok) {
        // A curve's fan is held by its owner from the CURVE's OK on, while
        // its first step runs, unless something since may have left it to
        // the system (a fault, another process, no reading, a command for
        // it on its way); a step that failed later (the slow machine's can)
        // leaves it to the system.
        constexpr double kFirstStep = 5;
        for (const Fan& fan : fans_) {
            const FanModel& model = model_.at(static_cast<size_t>(fan.index));
            if (model.kind != FanModel::Kind::curve || model.explained ||
                sent.at <= model.acceptedAt || sent.at > model.acceptedAt + kFirstStep ||
                commandUnder(fan.index) || disturbedSince(fan.index, model.since) ||
                sensorFaultUntil_ >= model.since || schedule_.machine == "refuses" ||
                endedSessions_.count(model.owner) > 0) {
                continue;
            }
            if (reply.find("fan" + std::to_string(fan.index) + ": setting=curve") ==
                std::string::npos) {
                fail(asked + "fan " + std::to_string(fan.index) + " is its curve's");
            }
        }
        return;
    }
    if (verb == "CURVES" && ok) {
        // A curve following its fan shows the share it last applied: a fan
        // that reads manual is at that share (within the 1 % a curve leaves
        // unwritten).
        for (const Fan& fan : fans_) {
            const std::string head = "fan" + std::to_string(fan.index) + ": ";
            const size_t at = reply.find(head);
            if (at == std::string::npos) {
                continue;
            }
            const std::string entry = " " + reply.substr(at, reply.find(" | ", at) - at);
            const std::string state = field(entry, "state").value_or("");
            const std::string power = field(entry, "power").value_or("0%");
            // 0 % is also what a curve shows before its first step has run.
            if ((state != "following" && state != "limit") || power == "0%" || !manual(fan) ||
                disturbedSince(fan.index, sent.at) || curveCatchingUp(fan, sent.at)) {
                continue;
            }
            const double lowest = fan.minKey ? machine_->read(*fan.minKey).value_or(0) : 0;
            const double highest = fan.maxKey ? machine_->read(*fan.maxKey).value_or(0) : 0;
            const double shown = targetAtShare(lowest, highest, std::atof(power.c_str()));
            const double target = machine_->read(fan.targetKey).value_or(-1);
            if (std::fabs(target - shown) > range(fan) * 0.015 + 1) {
                fail(asked + "fan " + std::to_string(fan.index) + " is at " +
                     std::to_string(target) + " rpm");
            }
        }
    }
}

// A sleep is answered within 20 s, every fan back or named in the line.
void World::sleepAllowed() {
    const double at = scheduler_.now();
    if (!sleepNoticed_) {
        return;  // answered again (a stop's hand-back after its deadline)
    }
    if (at - *sleepNoticed_ > kSleepAnswer + kTimerSlack) {
        fail("sleep answered " + std::to_string(at - *sleepNoticed_) + " s after its notice");
    }
    sleepNoticed_.reset();
    std::set<int> named;
    bool lineSeen = false;
    bool unlockNamed = false;
    std::istringstream lines(newLog());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("power: sleep acknowledged", 0) == 0) {
            lineSeen = true;
            named = indexList(field(line, "still_manual").value_or(""));
            unlockNamed = field(line, "ftst") == "1";
        }
    }
    if (!lineSeen) {
        fail("sleep answered without its log line");
    }
    // A fan the line names may still turn manual: its write may show late.
    manualAsleep_ = named;
    for (const Fan& fan : fans_) {
        if (!manual(fan)) {
            continue;
        }
        manualAsleep_.insert(fan.index);
        if (named.count(fan.index) == 0 &&
            model_.at(static_cast<size_t>(fan.index)).kind != FanModel::Kind::elsewhere) {
            fail("sleep answered with fan " + std::to_string(fan.index) + " manual and not named");
        }
    }
    if (!anyManual() && ftst().value_or(0) != 0 && !unlockNamed) {
        fail("sleep answered with every fan back and Ftst still 1, not said");
    }
    // Answered after the wake came (at its deadline): the machine is awake.
    asleep_ = !wokeSinceNotice_;
    answeredAt_ = at;
    note("sleep answered");
}

void World::observe() {
    for (auto& [number, client] : sessions_) {
        readClient(client);
    }
    for (Client& client : oneShots_) {
        readClient(client);
    }
    while (!oneShots_.empty() && !oneShots_.front().fd.valid()) {
        oneShots_.pop_front();
    }
    const double at = scheduler_.now();
    if (sleepNoticed_ && !stopped_ && at - *sleepNoticed_ > kSleepAnswer + kTimerSlack) {
        fail("sleep not answered within 20 s");
    }
    if (asleep_) {
        for (const Fan& fan : fans_) {
            if (!manual(fan) || manualAsleep_.count(fan.index) > 0) {
                continue;
            }
            // Made after the answer, or before it and shown only now (the
            // hand-back read the fan automatic before its write showed, and
            // did not name it): either way manual while asleep.
            const std::optional<double> wrote = machine_->writes(fan.modeKey).tookAt;
            fail("fan " + std::to_string(fan.index) +
                 (wrote && *wrote > answeredAt_
                      ? " engaged while the machine sleeps"
                      : " turned manual while the machine sleeps: a write from before the answer "
                        "showed late"));
        }
    }
    if (at - start_ > kLongestRun) {
        std::fprintf(stdout, "stuck: the run did not end\n%s", schedule_.text().c_str());
        std::fflush(stdout);
        std::abort();
    }
}

void World::lookWhenSettled(int retries) {
    bool busy = runner_->busy() || sleepNoticed_ || asleep_;
    for (const Client& client : oneShots_) {
        busy = busy || !client.unanswered.empty();
    }
    for (const auto& [number, client] : sessions_) {
        busy = busy || (client.fd.valid() && !client.unanswered.empty());
    }
    if (busy && retries > 0) {
        scheduler_.at(scheduler_.now() + kSettleRetry,
                      [this, retries] { lookWhenSettled(retries - 1); });
        return;
    }
    if (busy) {
        fail("the daemon never settled");
    }
    Client client;
    client.finalLook = true;
    client.fd = FileDescriptor(connectTo(socketPath_));
    sendLine(client, "HELD");
    oneShots_.push_back(std::move(client));
}

// Once the schedule has settled: the fans as the replies, the sessions and
// the other process left them, HELD showing every fan the daemon holds.
void World::finalLook(const std::string& reply) {
    looked_ = true;
    std::map<int, std::string> held;
    std::set<int> notApplied;
    for (const Fan& fan : fans_) {
        const std::string head = "| fan" + std::to_string(fan.index) + ": setting=";
        const size_t at = reply.find(head);
        if (at != std::string::npos) {
            const size_t begin = at + head.size();
            held[fan.index] = reply.substr(begin, reply.find(' ', begin) - begin);
            const std::string part = reply.substr(at, reply.find(" | ", begin) - at);
            if (part.find(" applied=no") != std::string::npos) {
                notApplied.insert(fan.index);
            }
        }
    }
    for (const Fan& fan : fans_) {
        const FanModel& model = model_.at(static_cast<size_t>(fan.index));
        const std::string name = "fan " + std::to_string(fan.index);
        const bool isManual = manual(fan);
        const bool isHeld = held.count(fan.index) > 0;
        const bool elsewhere = model.kind == FanModel::Kind::elsewhere;
        if (isManual && !isHeld && !elsewhere) {
            fail(name + " reads manual and HELD does not show it: " + reply);
        }
        if (isHeld && held[fan.index] == "returning") {
            fail(name + " still returning once writes work: " + reply);
        }
        if (model.explained) {
            continue;
        }
        const double target = machine_->read(fan.targetKey).value_or(-1);
        const bool ownerLive = model.owner == 0 || endedSessions_.count(model.owner) == 0;
        switch (model.kind) {
            case FanModel::Kind::set:
                if (model.takenBack > 0 && !isManual && !isHeld) {
                    break;  // engaged again, that failed: back with the system
                }
                if (notApplied.count(fan.index) > 0 && !isManual) {
                    // A wake's re-apply the machine keeps refusing (the slow
                    // machine's engagement from automatic can): still held,
                    // tried again, and HELD says so.
                    break;
                }
                if (!isManual || std::fabs(target - model.target) > fan_timing::kTargetTolerance ||
                    held[fan.index] != model.setting) {
                    fail(name + " is not at its last accepted setting " + model.setting +
                         " (target " + std::to_string(target) + "): " + reply);
                }
                break;
            case FanModel::Kind::curve:
                // Without a reading the fail-safe has handed the fan back.
                if (machine_->has(sensor_) && machine_->key(sensor_).readResult != 0) {
                    if (isManual || isHeld) {
                        fail(name + " held while its curve has no reading: " + reply);
                    }
                } else if (!ownerLive || ((isManual || isHeld) && held[fan.index] != "curve")) {
                    // Manual, it is the curve's; automatic, a step failed
                    // and the curve waits to try again.
                    fail(name + " is not following its curve: " + reply);
                }
                break;
            case FanModel::Kind::elsewhere:
                if (isHeld) {
                    fail(name + " set by another process is still held: " + reply);
                }
                break;
            default:
                if (isManual || isHeld) {
                    fail(name + " should be automatic (its owner ended, or AUTO): " + reply);
                }
        }
    }
    // The last wake's re-apply ran (a sleep since would have been judged).
    readLog();
    if (lastWake_ && log_.find("power: wake re-applied=", logAtWake_) == std::string::npos) {
        fail("the last wake was never re-applied");
    }
    bool othersManual = false;
    for (const Fan& fan : fans_) {
        othersManual = othersManual || manual(fan);
    }
    // A fan another process set manual keeps the daemon's unlock while it
    // is so; once that process hands it back, the looks release it.
    if (held.empty() && !othersManual && ftst().value_or(0) != 0) {
        fail("nothing held, every fan back, and Ftst still 1");
    }
    stopped_ = true;
    requestStop(SIGTERM);
}

void World::afterStop(bool returnedAll) {
    for (const Fan& fan : fans_) {
        if (manual(fan) &&
            model_.at(static_cast<size_t>(fan.index)).kind != FanModel::Kind::elsewhere) {
            fail("fan " + std::to_string(fan.index) + " manual after the stop");
        }
    }
    if (!anyManual() && ftst().value_or(0) != 0) {
        fail("Ftst still 1 after the stop");
    }
    if (!returnedAll) {
        fail("the stop did not return every fan");
    }
}

Verdict World::run() {
    start_ = scheduler_.now();
    socketPath_ = dir_.file("s");
    FileDescriptor listener = testing::listenAt(socketPath_, 64);
    {
        std::shared_ptr<SMC> smc = SharedMachine::opener(machine_)();
        fans_ = discoverFans(*smc);
    }
    model_.resize(fans_.size());
    sensor_ = machine_->has("Tp01") ? "Tp01" : "TC0P";
    // The daemon's log goes to a file of the run's own.
    logFd_ = open(dir_.file("log").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int savedError = dup(2);
    dup2(logFd_, 2);
    catchStopSignals(StopSignals::all);
    clearStopRequest();

    const SmcOpener opener = SharedMachine::opener(machine_);
    auto runner =
        std::make_unique<ScheduledRunner>(scheduler_, HeldFans(dir_.file("held.fans")), opener);
    auto power = std::make_unique<FakePower>([this] { sleepAllowed(); });
    runner_ = runner.get();
    power_ = power.get();
    bool returnedAll = false;
    {
        DaemonService service(listener.get(), geteuid(), std::move(runner), opener,
                              std::move(power));
        double last = 0;
        for (const Event& event : schedule_.events) {
            scheduler_.at(start_ + event.at, [this, what = event.what] { perform(what); });
            last = std::max(last, event.at);
        }
        scheduler_.at(start_ + last + schedule_.settle,
                      [this] { lookWhenSettled(kSettleRetries); });
        scheduler_.observeEachStep([this] { observe(); });
        returnedAll = service.run();
        scheduler_.observeEachStep(nullptr);
        runner_ = nullptr;
        power_ = nullptr;
    }
    afterStop(returnedAll);
    const bool stoppedBySchedule = !looked_;
    if (stoppedBySchedule) {
        bool scheduled = false;
        for (const Event& event : schedule_.events) {
            scheduled = scheduled || event.what == "stop";
        }
        if (!scheduled) {
            fail("the daemon stopped before the final look");
        }
    }
    clearStopRequest();
    newLog();
    dup2(savedError, 2);
    close(savedError);
    close(logFd_);
    return Verdict{failures_, log_, story_, scheduler_.now() - start_};
}

}  // namespace

std::string Schedule::text() const {
    std::string out = "schedule " + name + " machine=" + machine + "\n";
    for (const Event& event : events) {
        char when[32];
        std::snprintf(when, sizeof when, "%8.3f ", event.at);
        out += when + event.what + "\n";
    }
    return out;
}

Verdict runSchedule(const Schedule& schedule, uint64_t seed) {
    World world(schedule, seed);
    return world.run();
}

}  // namespace fanhelper::interleaving
