#pragma once

// A virtual camera backend: a list of inputs of our making, and a capture chain that behaves like
// a camera (active once started, inactive once stopped) around a real video sink, logging what the
// receiver asks of it. Tests push frames into its sink from their own thread.

#include "video/local_camera.h"

#include <mutex>
#include <string>
#include <vector>

namespace bl::test {

inline video::VideoInput virtual_input(const QByteArray& id, const QString& description, QList<QSize> formats = {})
{
    video::VideoInput in;
    in.id = id;
    in.description = description;
    in.formats = std::move(formats);
    return in;
}

class VirtualInputs : public video::VideoInputSource {
public:
    QList<video::VideoInput> list;
    int default_index = -1;

    QList<video::VideoInput> inputs() override
    {
        std::lock_guard lock(mutex);
        return list;
    }
    video::VideoInput default_input() override
    {
        std::lock_guard lock(mutex);
        if (default_index < 0 || default_index >= list.size()) {
            video::VideoInput none;
            none.is_null = true;
            return none;
        }
        return list.at(default_index);
    }
    std::mutex mutex;
};

// What the receiver did to the chain, shared with the test.
struct CameraLog {
    void add(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    class VirtualCameraChain* chain = nullptr;  // while it lives
};

class VirtualCameraChain : public video::CameraChain {
public:
    explicit VirtualCameraChain(CameraLog& log) : log_(log)
    {
        std::lock_guard lock(log_.mutex);
        log_.chain = this;
    }
    ~VirtualCameraChain() override
    {
        std::lock_guard lock(log_.mutex);
        log_.chain = nullptr;
    }
    video::VideoInput device() const override { return device_; }
    void set_device(const video::VideoInput& input) override
    {
        log_.add("set_device:" + input.id.toHex().toStdString());
        device_ = input;
    }
    bool is_active() const override { return active_; }
    void start() override
    {
        log_.add("start");
        active_ = true;
        emit active_changed(true);
    }
    void stop() override
    {
        log_.add("stop");
        if (active_) {
            active_ = false;
            emit active_changed(false);
        }
    }
    void set_format(int index) override { log_.add("format:" + std::to_string(index)); }
    QVideoSink* sink() override { return &sink_; }
    void detach() override { log_.add("detach"); }

    // As a camera does when its device goes away; call on the chain's thread.
    void fail(const QString& text)
    {
        active_ = false;
        emit error_occurred(text);
    }

private:
    CameraLog& log_;
    video::VideoInput device_;
    bool active_ = false;
    QVideoSink sink_;
};

inline video::CameraBackend virtual_backend(CameraLog& log, VirtualInputs& inputs)
{
    return video::CameraBackend{[&log] { return std::unique_ptr<video::CameraChain>(new VirtualCameraChain(log)); },
                                &inputs};
}

}  // namespace bl::test
