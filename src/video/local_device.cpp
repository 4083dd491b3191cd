/*
 * Turns the machine's cameras into plain records, lists them for a chooser and finds one again
 * from an id or a name. Listing and lookup read their records through a VideoInputSource, so they
 * work the same on the system's cameras and on a list the caller supplies. The list is asked for
 * anew on each call, so a camera plugged in or removed shows up the next time.
 */
#include "video/local_device.h"

#include <QCameraFormat>
#include <QMediaDevices>

#include <algorithm>
#include <functional>

namespace bl::video {

namespace {

class SystemVideoInputs : public VideoInputSource {
public:
    QList<VideoInput> inputs() override
    {
        QList<VideoInput> out;
        for (const QCameraDevice& d : QMediaDevices::videoInputs())
            out.push_back(video_input_of(d));
        return out;
    }
    VideoInput default_input() override { return video_input_of(QMediaDevices::defaultVideoInput()); }
};

// The common form for comparing ids and names.
QString key(const QString& s) { return s.trimmed().toLower(); }

// Unicode code points of the lower-cased text, so that names order by code point, not by locale.
QList<uint> sort_key(const QString& s) { return s.toLower().toUcs4(); }

}  // namespace

VideoInput video_input_of(const QCameraDevice& device)
{
    VideoInput in;
    in.id = device.id();
    in.description = device.description();
    in.is_null = device.isNull();
    // One entry per format, repeats included, so that an index here is also an index into the
    // device's videoFormats().
    for (const QCameraFormat& f : device.videoFormats())
        in.formats.push_back(f.resolution());
    in.device = device;
    return in;
}

VideoInputSource& system_video_inputs()
{
    // Built on first use and kept until the program ends, so references and pointers to it stay
    // valid.
    static SystemVideoInputs inputs;
    return inputs;
}

bool local_video_is_available() { return QMM_AVAILABLE; }

// Two characters per byte: the id bytes "ca" become "6361". An empty id gives an empty text.
QString _device_id_to_str(const QByteArray& raw_id) { return QString::fromLatin1(raw_id.toHex()); }

std::vector<LocalVideoDeviceInfo> list_local_video_devices(VideoInputSource& source)
{
    if (!local_video_is_available())
        return {};
    const QList<VideoInput> inputs = source.inputs();
    // Empty when there is no default input, and then no entry is marked as default.
    const QString default_key = key(_device_id_to_str(source.default_input().id));
    std::vector<LocalVideoDeviceInfo> out;
    for (const VideoInput& in : inputs) {
        LocalVideoDeviceInfo info;
        info.device_id = _device_id_to_str(in.id);
        info.name = in.description.trimmed();
        // An input without a description shows its id text, and the fixed text only when the id is
        // empty too.
        if (info.name.isEmpty())
            info.name = info.device_id.isEmpty() ? QStringLiteral("Unknown video input") : info.device_id;
        info.is_default = !default_key.isEmpty() && key(info.device_id) == default_key;
        out.push_back(info);
    }
    // With "b" as default among "c", "A" and "b", the order is b, A, c.
    std::stable_sort(out.begin(), out.end(), [](const LocalVideoDeviceInfo& a, const LocalVideoDeviceInfo& b) {
        if (a.is_default != b.is_default)
            return a.is_default;
        return sort_key(a.name) < sort_key(b.name);
    });
    return out;
}

// An id match wins over a name match, even when the name belongs to another input. Both sides go
// through key(), so an id in upper-case hex matches here.
std::optional<VideoInput> find_local_video_input(VideoInputSource& source, const QString& device_id, const QString& name)
{
    if (!local_video_is_available())
        return std::nullopt;
    const QString wanted_id = key(device_id);
    const QString wanted_name = key(name);
    const QList<VideoInput> inputs = source.inputs();
    // A blank id skips this search; otherwise it would match an input whose own id is empty.
    if (!wanted_id.isEmpty())
        for (const VideoInput& in : inputs)
            if (key(_device_id_to_str(in.id)) == wanted_id)
                return in;
    if (!wanted_name.isEmpty())
        for (const VideoInput& in : inputs)
            if (key(in.description) == wanted_name)
                return in;
    if (inputs.isEmpty())
        return std::nullopt;
    return source.default_input();
}

// With both arguments left empty this gives the system's default camera.
std::optional<QCameraDevice> find_local_video_device(const QString& device_id, const QString& name)
{
    const std::optional<VideoInput> in = find_local_video_input(system_video_inputs(), device_id, name);
    if (!in)
        return std::nullopt;
    return in->device;
}

QString camera_permission_status() { return QStringLiteral("granted"); }

// `done` is called before this function returns, so the caller must be ready for the answer by
// then. An empty function is accepted.
void request_camera_permission(const std::function<void(const QString& status)>& done)
{
    if (done)
        done(camera_permission_status());
}

}  // namespace bl::video
