#pragma once

// The workspace as the program builds it, in the test process: the real parts, the real main
// window on the offscreen platform from the staged assets, the file dialogs answered by the test,
// and the application's alerts recorded as QML receives them. Shows are written with the project
// container and read back by an independent reader of the format.

#include "core/json_text.h"
#include "core/project_io.h"
#include "core/sections.h"
#include "ui/shell/server_runtime_bridge.h"
#include "ui/shell/server_workspace_bridge.h"
#include "ui/shell/qml_app_engine.h"
#include "ui/shell/registry.h"
#include "ui/shell/settings_page_ports.h"
#include "ui/workspace/workspace.h"
#include "support/event_loop.h"
#include "support/test_env.h"
#include "ui/shell/quick_input.h"

#include <QApplication>
#include <QProcess>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bl::test {

inline QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A remote section that runs the server on 127.0.0.1 at `port`.
inline json::Value loopback_remote_section(int port)
{
    json::Value cfg = default_remote_section();
    cfg["enabled"] = true;
    cfg["control_port"] = port;
    cfg["bind_ip"] = "127.0.0.1";
    return cfg;
}

// A feed of the show at `x` on the canvas: an SRT caller to a closed port on 127.0.0.1.
inline json::Value srt_zone(const std::string& id, const std::string& name, double x)
{
    return json::Value{{"id", id},
                       {"name", name},
                       {"canvas_rect", {{"x", x}, {"y", 0.1}, {"w", 0.45}, {"h", 0.8}}},
                       {"canvas_z", 0},
                       {"crop", sections::zero_crop()},
                       {"rotation_deg", 0.0},
                       {"video_feed",
                        {{"protocol", "srt"}, {"srt", {{"host", "127.0.0.1"}, {"port", 9}, {"mode", "caller"}}}}},
                       {"calibration", json::Value::object()}};
}

// Answers in the order given; an exhausted list answers as a cancelled dialog.
class ScriptedDialogs final : public FileDialogs {
public:
    QString open_file(const QString& caption, const QString& folder, const QString&) override
    {
        asked.push_back(caption + " @ " + folder);
        return next(open_answers);
    }
    QString save_file(const QString& caption, const QString& proposed, const QString&) override
    {
        asked.push_back(caption + " @ " + proposed);
        return next(save_answers);
    }

    std::deque<QString> open_answers;
    std::deque<QString> save_answers;
    std::vector<QString> asked;

private:
    static QString next(std::deque<QString>& answers)
    {
        if (answers.empty())
            return {};
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
};

struct Alert {
    std::string title;
    std::string body;
    std::string severity;
};

class WorkspaceRig {
public:
    // with_window: the main engine and ServerWindow.qml as the program loads them.
    explicit WorkspaceRig(bool with_window = true, WorkspaceParts parts = {})
    {
        QCoreApplication::setApplicationName(QStringLiteral("Brightloom"));
        QCoreApplication::setOrganizationName(QStringLiteral("Brightloom"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        qml_registry::setup();
        workspace = std::make_unique<ServerQmlWorkspace>(static_cast<QApplication*>(QCoreApplication::instance()),
                                                         nullptr, std::move(parts));
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs = d.get();
        workspace->set_file_dialogs(std::move(d));
        QObject::connect(workspace->runtime_bridge(), &ServerRuntimeBridge::alertRequested,
                         [this](const QString& title, const QString& body, const QString& severity) {
                             alerts.push_back({title.toStdString(), body.toStdString(), severity.toStdString()});
                         });
        if (with_window) {
            workspace->build_engine();
            window = qobject_cast<QQuickWindow*>(workspace->window());
        }
    }
    ~WorkspaceRig()
    {
        if (workspace)
            workspace->shutdown();
    }

    // A popup of BLPrompts by object name.
    QObject* popup(const char* name) const
    {
        return window ? window->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
    }
    bool popup_visible(const char* name) const
    {
        QObject* p = popup(name);
        return p && p->property("visible").toBool();
    }
    // Waits for the popup to be fully open (its buttons in place), then clicks the named button.
    ::testing::AssertionResult answer(const char* dialog, const char* button)
    {
        if (!wait_until([&] { return popup_visible(dialog) && popup(dialog)->property("opened").toBool(); }))
            return ::testing::AssertionFailure() << dialog << " never opened";
        if (!at_rest(button))
            return ::testing::AssertionFailure() << button << " never came to rest";
        auto r = click(window, button);
        if (!r)
            return r;
        if (!wait_until([&] { return !popup_visible(dialog); }))
            return ::testing::AssertionFailure() << dialog << " stayed open";
        return ::testing::AssertionSuccess();
    }
    // Waits until the item has stayed in one place for a while: a popup sizes itself after it opens.
    bool at_rest(const char* name) const { return bl::test::at_rest(window, name); }
    // Waits until every item of the named view has its place, so that a click lands where it aims.
    bool settled(const char* first, const char* last) const
    {
        return wait_until([&] {
            QQuickItem* a = find_item(window, first);
            QQuickItem* b = find_item(window, last);
            return a && b && a->isVisible() && b->isVisible() && a->width() > 0 &&
                   a->mapToScene({0, 0}) != b->mapToScene({0, 0});
        });
    }
    // Open and Save As, the dialog answered with `file`.
    bool open(const std::filesystem::path& file)
    {
        dialogs->open_answers.push_back(qpath(file));
        return workspace->fileOpen();
    }
    bool save_as(const std::filesystem::path& file)
    {
        dialogs->save_answers.push_back(qpath(file));
        return workspace->fileSaveAs();
    }
    bool has_alert(const std::string& title) const
    {
        for (const auto& a : alerts)
            if (a.title == title)
                return true;
        return false;
    }
    const Alert* alert(const std::string& title) const
    {
        for (const auto& a : alerts)
            if (a.title == title)
                return &a;
        return nullptr;
    }

    std::unique_ptr<ServerQmlWorkspace> workspace;
    ScriptedDialogs* dialogs = nullptr;
    QQuickWindow* window = nullptr;
    std::vector<Alert> alerts;
};

// A feeds dialog that refuses its current feed (`refusal`) or fails its shutdown, where a test
// needs a dialog that misbehaves.
class TestFeedHost final : public VideoFeedHostPort {
public:
    explicit TestFeedHost(QObject* parent) : VideoFeedHostPort(parent), bridge_(new VideoFeedBridge(this)) {}
    VideoFeedBridge* bridge() const override { return bridge_; }
    void set_feed_manager(video::VideoFeedManager*) override {}
    void set_zones(const json::Value&) override {}
    void auto_refresh_ndi() override {}
    void release_runtime() override {}
    void release_warm_pool() override {}
    void resume_preview() override {}
    std::optional<std::string> validation_error() const override { return refusal; }
    void save() override { ++saves; }
    void shutdown() override
    {
        if (failing_shutdown)
            throw std::runtime_error("discovery thread gone astray");
    }

    std::optional<std::string> refusal;
    bool failing_shutdown = false;
    int saves = 0;

private:
    VideoFeedBridge* bridge_;
};

// A show written with the project container: the sections given over a new project's.
inline void write_show(const std::filesystem::path& file, const json::Value& sections)
{
    Project p = Project::new_empty();
    for (const auto& [key, value] : sections.items())
        p.set_section(key, value);
    p.save(file);
}

// The show file as an independent reader of the format sees it: python's zlib and json after the
// four signature bytes and the format byte. Null when the reader refuses the file.
inline json::Value read_show_independently(const std::filesystem::path& file)
{
    static const char* const reader = R"(
import json, sys, zlib
data = open(sys.argv[1], "rb").read()
if data[:4] != b"BLM\x01" or data[4] != 1:
    sys.exit("bad signature")
doc = json.loads(zlib.decompress(data[5:]).decode("utf-8"))
sys.stdout.write(json.dumps(doc))
)";
    QProcess py;
    py.start(QStringLiteral(BL_PYTHON3),
             {QStringLiteral("-c"), QString::fromLatin1(reader), QString::fromStdString(file.string())});
    if (!py.waitForFinished(60000) || py.exitCode() != 0) {
        ADD_FAILURE() << "reader refused " << file << ": " << py.readAllStandardError().toStdString();
        return json::Value();
    }
    return json::parse(py.readAllStandardOutput().toStdString());
}

}  // namespace bl::test

// The names the workspace tests share.
namespace workspace_test {
namespace fs = std::filesystem;
using bl::json::Value;
using bl::test::qpath;
using bl::test::TempDir;
using bl::test::WorkspaceRig;
using bl::test::wait_until;
}  // namespace workspace_test
