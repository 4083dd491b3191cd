#pragma once

// Shared by the engine tests: the rows of a network section and the controls they set, and fake
// transports for the logic tests. The fakes are a TransportFactory whose senders keep what the engine
// hands them, whose receivers take frames from the test, whose discovery only records that it ran,
// and whose pacer is a 33 ms timer of the test's event loop (a test may also build with _tick(), or
// run the pacer's next slot itself with run_slot(), and turn the timer off).
// No socket is opened, so the logic tests need neither the Art-Net port nor the network namespace.
// Everything runs on the test's (main) thread.
//
// Each transport the engine makes leaves a record in the factory that outlives it: the engine drops
// its transports on every restart, and the test still reads what they were made with and given.

#include "core/json_text.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/transports.h"
#include "support/fixture_catalogs.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace bl::dmx::test {

// One row of the universe table as the network settings page stores it.
inline json::Value row(const std::string& name, const std::string& direction, const std::string& protocol, json::Value local,
                       int protocol_universe, const std::string& mode = "unicast", const std::string& dest = "127.0.0.2",
                       int amount = 1)
{
    return json::Value{{"name", name},       {"enabled", true},        {"user_enabled", true},
                       {"direction", direction}, {"protocol", protocol}, {"mode", mode},
                       {"destination_ip", dest}, {"local_universe", std::move(local)}, {"amount", amount},
                       {"protocol_universe", protocol_universe}, {"priority", 100}};
}

// Controls that set a fixture's pan and tilt.
inline json::Value pan_tilt(const std::string& id, int pan, int tilt)
{
    json::Value c;
    c[id]["attrs"]["pan"] = {{"value", pan}, {"invert", false}};
    c[id]["attrs"]["tilt"] = {{"value", tilt}, {"invert", false}};
    return c;
}

struct FakeSenderRecord {
    engine::SenderSpec spec;
    std::map<std::int64_t, Frame> latest;  // the newest frame of each protocol universe
    int sends = 0;                         // frames handed over, all universes
    std::set<std::int64_t> failing;        // universes whose send throws "wire down"
    bool healthy = true;
    bool closed = false;
    std::optional<sacn::CidTuple> cid;     // sACN senders only
    bool paced = false;                    // as the engine last set it
    int flushes = 0;
    std::vector<std::map<std::int64_t, Frame>> at_flush;  // `latest` at each flush
    std::int64_t flushed_slot = -1;                       // the slot of the last flush
};

struct FakeReceiverRecord {
    engine::ReceiverSpec spec;
    engine::FrameReceiver::Callback callback;
    std::map<int, Frame> frames;
    bool closed = false;

    // A frame arriving on the protocol universe: stored and reported, as the receive thread would.
    void deliver(int universe, const Frame& frame)
    {
        if (closed)
            return;
        frames[universe] = frame;
        if (callback)
            callback(universe);
    }
};

struct FakeDiscoveryRecord {
    std::string bind_ip;
    std::string broadcast_ip;
    std::vector<std::int64_t> universes;
    bool closed = false;
};

class FakeTransports : public engine::TransportFactory {
public:
    std::vector<std::shared_ptr<FakeSenderRecord>> senders;
    std::vector<std::shared_ptr<FakeReceiverRecord>> receivers;
    std::vector<std::shared_ptr<FakeDiscoveryRecord>> discoveries;
    std::vector<std::vector<std::string>> nic_changes;  // added, removed and changed, joined
    std::set<std::string> refuse;                        // protocols whose transports fail to start
    // sACN CIDs: a new one for every sender made, or, when stable, one per mode and destination as the
    // network senders keep them.
    bool stable_cids = false;
    // Whether the pacers made from now on tick on their own timer; otherwise only run_slot() runs them.
    bool timed_pacer = true;

    // The running pacer's next slot, here and now, as its thread would run it: the build ahead, then
    // the slot. False when no pacer runs.
    bool run_slot() const
    {
        PacerSlots& p = *pacer_slots_;
        if (!p.on_slot)
            return false;
        ++p.slot;
        if (p.prepare)
            p.prepare(p.slot);
        p.on_slot(p.slot);
        return true;
    }

    std::unique_ptr<engine::FrameSender> make_sender(const engine::SenderSpec& spec) override
    {
        check(spec.protocol);
        auto record = std::make_shared<FakeSenderRecord>();
        record->spec = spec;
        const std::string key = spec.mode + "|" + spec.destination_ip;
        if (spec.protocol == "sacn" && stable_cids)
            record->cid = sacn::CidTuple(std::vector<std::uint8_t>(key.begin(), key.end()));
        else if (spec.protocol == "sacn")
            record->cid = sacn::CidTuple{0xC1, static_cast<std::uint8_t>(senders.size())};
        senders.push_back(record);
        return std::make_unique<Sender>(record);
    }
    std::unique_ptr<engine::FrameReceiver> make_receiver(const engine::ReceiverSpec& spec,
                                                         engine::FrameReceiver::Callback on_frame) override
    {
        check(spec.protocol);
        auto record = std::make_shared<FakeReceiverRecord>();
        record->spec = spec;
        record->callback = std::move(on_frame);
        receivers.push_back(record);
        return std::make_unique<Receiver>(record);
    }
    std::unique_ptr<engine::Discovery> make_artnet_discovery(const std::string& bind_ip, const std::string& broadcast_ip,
                                                             const std::vector<std::int64_t>& universes) override
    {
        check("artnet discovery");
        auto record = std::make_shared<FakeDiscoveryRecord>(FakeDiscoveryRecord{bind_ip, broadcast_ip, universes});
        discoveries.push_back(record);
        return std::make_unique<Discovery>(record);
    }
    std::unique_ptr<engine::OutputPacer> make_pacer() override
    {
        return std::make_unique<Pacer>(pacer_slots_, timed_pacer);
    }
    void notify_nic_change(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                           const std::vector<std::string>& changed) override
    {
        std::vector<std::string> all = added;
        all.insert(all.end(), removed.begin(), removed.end());
        all.insert(all.end(), changed.begin(), changed.end());
        nic_changes.push_back(std::move(all));
    }

    // The open sender of the protocol (and destination, when named) made last; null when none.
    std::shared_ptr<FakeSenderRecord> sender(const std::string& protocol, const std::string& destination = {}) const
    {
        for (auto it = senders.rbegin(); it != senders.rend(); ++it)
            if (!(*it)->closed && (*it)->spec.protocol == protocol
                && (destination.empty() || (*it)->spec.destination_ip == destination))
                return *it;
        return nullptr;
    }
    // The open receiver that listens on the protocol universe, made last; null when none.
    std::shared_ptr<FakeReceiverRecord> receiver(const std::string& protocol, int universe) const
    {
        for (auto it = receivers.rbegin(); it != receivers.rend(); ++it)
            if (!(*it)->closed && (*it)->spec.protocol == protocol && (*it)->spec.universes.count(universe))
                return *it;
        return nullptr;
    }
    std::size_t open_receivers() const
    {
        std::size_t n = 0;
        for (const auto& r : receivers)
            n += !r->closed;
        return n;
    }

private:
    // What the running pacer calls; empty while none runs.
    struct PacerSlots {
        engine::OutputPacer::SlotFn on_slot;
        engine::OutputPacer::SlotFn prepare;
        std::int64_t slot = 0;
    };
    std::shared_ptr<PacerSlots> pacer_slots_ = std::make_shared<PacerSlots>();

    void check(const std::string& what) const
    {
        if (refuse.count(what))
            throw std::runtime_error("no " + what + " here");
    }

    class Sender : public engine::FrameSender {
    public:
        explicit Sender(std::shared_ptr<FakeSenderRecord> r) : r_(std::move(r)) {}
        ~Sender() override { r_->closed = true; }
        void send(std::int64_t universe, const Frame& frame) override
        {
            if (r_->failing.count(universe))
                throw std::runtime_error("wire down");
            r_->latest[universe] = frame;
            ++r_->sends;
        }
        void flush(std::int64_t slot) override
        {
            ++r_->flushes;
            r_->flushed_slot = slot;
            r_->at_flush.push_back(r_->latest);
        }
        void set_paced(bool paced) override { r_->paced = paced; }
        bool is_healthy() const override { return r_->healthy; }
        std::optional<sacn::CidTuple> source_cid() const override { return r_->cid; }
        void close() override { r_->closed = true; }

    private:
        std::shared_ptr<FakeSenderRecord> r_;
    };

    class Receiver : public engine::FrameReceiver {
    public:
        explicit Receiver(std::shared_ptr<FakeReceiverRecord> r) : r_(std::move(r)) {}
        ~Receiver() override { r_->closed = true; }
        std::map<int, Frame> get_frames() const override { return r_->frames; }
        void close() override { r_->closed = true; }

    private:
        std::shared_ptr<FakeReceiverRecord> r_;
    };

    class Pacer : public engine::OutputPacer {
    public:
        Pacer(std::shared_ptr<PacerSlots> shared, bool timed) : shared_(std::move(shared)), timed_(timed) {}
        ~Pacer() override { stop(); }
        void start(SlotFn on_slot, SlotFn prepare) override
        {
            shared_->on_slot = std::move(on_slot);
            shared_->prepare = std::move(prepare);
            running_ = true;
            if (!timed_)
                return;
            timer_ = std::make_unique<QTimer>();
            timer_->setTimerType(Qt::PreciseTimer);
            timer_->setInterval(33);
            QObject::connect(timer_.get(), &QTimer::timeout, [shared = shared_] {
                ++shared->slot;
                if (shared->prepare)
                    shared->prepare(shared->slot);
                if (shared->on_slot)
                    shared->on_slot(shared->slot);
            });
            timer_->start();
        }
        void stop() noexcept override
        {
            timer_.reset();
            if (running_)
                *shared_ = PacerSlots{{}, {}, shared_->slot};
            running_ = false;
        }
        bool running() const noexcept override { return running_; }

    private:
        std::shared_ptr<PacerSlots> shared_;
        bool timed_;
        bool running_ = false;
        std::unique_ptr<QTimer> timer_;
    };

    class Discovery : public engine::Discovery {
    public:
        explicit Discovery(std::shared_ptr<FakeDiscoveryRecord> r) : r_(std::move(r)) {}
        ~Discovery() override { r_->closed = true; }
        void close() override { r_->closed = true; }

    private:
        std::shared_ptr<FakeDiscoveryRecord> r_;
    };
};

// A DmxEngine on the fake transports, with the send errors it reported; a suite derives from it.
class FakeEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<DmxEngine>(nullptr, bl::test::moving_head_catalog, transports);
        QObject::connect(engine.get(), &DmxEngine::send_error,
                         [this](const QString& e) { errors.push_back(e.toStdString()); });
    }
    void TearDown() override { engine->close(); }

    std::shared_ptr<FakeTransports> transports = std::make_shared<FakeTransports>();
    std::unique_ptr<DmxEngine> engine;
    std::vector<std::string> errors;
};

}  // namespace bl::dmx::test
