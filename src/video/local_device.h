#pragma once

// The video inputs (cameras) of the machine, from Qt Multimedia, each with an identifier text that
// stays the same between listings: the lower-case hex of the input's id bytes. The system's list
// is reached through a port so that a virtual list can stand in for it.

#include <QByteArray>
#include <QCameraDevice>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace bl::video {

// One video input as the system lists it.
struct VideoInput {
    QByteArray id;
    QString description;
    bool is_null = false;
    QList<QSize> formats;   // the resolutions of its video formats, in the device's order
    QCameraDevice device;   // null for a virtual input
    bool same_device(const VideoInput& other) const { return is_null == other.is_null && id == other.id; }
};

// Builds the record of a Qt camera device.
VideoInput video_input_of(const QCameraDevice& device);

class VideoInputSource {
public:
    virtual ~VideoInputSource() = default;
    virtual QList<VideoInput> inputs() = 0;
    // A null input when the system has none.
    virtual VideoInput default_input() = 0;
};

// QMediaDevices.
VideoInputSource& system_video_inputs();

struct LocalVideoDeviceInfo {
    QString device_id;
    QString name;
    bool is_default = false;
    bool operator==(const LocalVideoDeviceInfo&) const = default;
};

// Qt Multimedia is linked into the program: always there.
inline constexpr bool QMM_AVAILABLE = true;
bool local_video_is_available();

QString _device_id_to_str(const QByteArray& raw_id);

// Default input first, then by lower-cased name; ties keep the system's order.
std::vector<LocalVideoDeviceInfo> list_local_video_devices(VideoInputSource& source = system_video_inputs());

// By id text, then by name (both ignoring case and surrounding blanks), else the default input;
// absent when the machine has no input at all.
std::optional<VideoInput> find_local_video_input(VideoInputSource& source, const QString& device_id, const QString& name);
std::optional<QCameraDevice> find_local_video_device(const QString& device_id = {}, const QString& name = {});

// Camera permission: Qt asks for it only from 6.5 on and only where the system has one; here it
// is always granted.
QString camera_permission_status();
void request_camera_permission(const std::function<void(const QString& status)>& done);

}  // namespace bl::video
