#pragma once

// A MIDI system of the test's own, for a machine without one: named input ports, ports that refuse
// to open, and messages played into the open port from a thread of its own, as a MIDI system
// delivers them. The test keeps the system; the input service owns a backend over it.

#include "external/midi_input.h"

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bl::test {

class ScriptedMidiSystem {
public:
    std::vector<std::string> ports{"Desk", "Pads"};
    std::set<std::string> refusing;
    bool available = true;
    bool failing_list = false;

    std::unique_ptr<external::MidiBackend> backend();

    // The open port's name; empty when none.
    std::string open_port() const
    {
        std::lock_guard hold(lock_);
        return open_;
    }
    int opens() const
    {
        std::lock_guard hold(lock_);
        return opens_;
    }
    // Delivers the messages one after the other on another thread; false when no port is open.
    bool play(const std::vector<external::MidiBytes>& messages)
    {
        bool delivered = false;
        std::thread sender([&] {
            std::lock_guard hold(lock_);
            if (!callback_)
                return;
            for (const auto& m : messages)
                callback_(m);
            delivered = true;
        });
        sender.join();
        return delivered;
    }

private:
    friend class ScriptedMidiBackend;
    mutable std::mutex lock_;
    std::string open_;
    int opens_ = 0;
    external::MidiBackend::Callback callback_;
};

class ScriptedMidiBackend final : public external::MidiBackend {
public:
    explicit ScriptedMidiBackend(ScriptedMidiSystem& system) : system_(system) {}
    ~ScriptedMidiBackend() override { close(); }

    bool available() const override { return system_.available; }
    std::vector<std::string> port_names() override
    {
        if (system_.failing_list)
            throw std::runtime_error("port list gone");
        return system_.ports;
    }
    void open(const std::string& name, Callback callback) override
    {
        std::lock_guard hold(system_.lock_);
        bool known = false;
        for (const auto& p : system_.ports)
            known = known || p == name;
        if (!known)
            throw std::runtime_error("no such port");
        if (system_.refusing.contains(name))
            throw std::runtime_error("port busy");
        system_.open_ = name;
        system_.callback_ = std::move(callback);
        ++system_.opens_;
    }
    void close() override
    {
        std::lock_guard hold(system_.lock_);
        system_.open_.clear();
        system_.callback_ = nullptr;
    }

private:
    ScriptedMidiSystem& system_;
};

inline std::unique_ptr<external::MidiBackend> ScriptedMidiSystem::backend()
{
    return std::make_unique<ScriptedMidiBackend>(*this);
}

// Channel-voice messages, channels counted from 1.
inline external::MidiBytes note_on(int channel, int note, int velocity)
{
    return {std::uint8_t(0x90 | (channel - 1)), std::uint8_t(note), std::uint8_t(velocity)};
}
inline external::MidiBytes note_off(int channel, int note)
{
    return {std::uint8_t(0x80 | (channel - 1)), std::uint8_t(note), 64};
}
inline external::MidiBytes cc(int channel, int controller, int value)
{
    return {std::uint8_t(0xB0 | (channel - 1)), std::uint8_t(controller), std::uint8_t(value)};
}

}  // namespace bl::test
