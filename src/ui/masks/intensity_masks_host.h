#pragma once

// QmlIntensityMasksHost: the intensity masks window as the workspace drives it. It owns the masks
// bridge and the window "IntensityMasksWindow.qml" (a secondary Quick window with its own engine,
// the bridge published there as "intensityMasksBridge"). While the window is shown the home canvas
// is in mask-edit mode, so masks are dragged on the canvas and tuned in the window at once: show()
// turns the mode on, and every way the window goes away (OK, Cancel, its close control, a hide
// from anywhere) turns it off before the owner hears accepted or rejected. Built once, shown and
// closed any number of times. GUI thread only.
//
// A Qt object has one QObject base: the host is the workspace's IntensityMasksHostPort, and the
// window side (the page's "quickDialogHost") is a window host it owns.

#include "ui/shell/quick_window_host.h"
#include "ui/shell/workspace_ports.h"

#include <QPointer>

#include <functional>
#include <vector>

namespace bl {

class IntensityMasksBridge;

// The window side: runs the owner's hook right before the window closes.
class IntensityMasksWindowHost final : public QmlQuickWindowHost {
    Q_OBJECT
public:
    IntensityMasksWindowHost(std::function<void()> before_close, QObject* parent);

protected:
    void _before_close() override;

private:
    std::function<void()> before_close_;
};

class QmlIntensityMasksHost final : public IntensityMasksHostPort {
    Q_OBJECT
public:
    // Loads the window at once (hidden); a page that does not load fails the constructor. The
    // bridge hands the canvas its copies of `masks` and the selection -1 straight away.
    explicit QmlIntensityMasksHost(const std::vector<intensity_masks::IntensityMask>& masks = {},
                                   home::HomeCanvasModel* overlay = nullptr, QObject* parent = nullptr);
    // The window and its engine go before the bridge its page binds to.
    ~QmlIntensityMasksHost() override;

    void set_masks(const std::vector<intensity_masks::IntensityMask>& masks) override;
    // The bridge reloaded; the overlay replaced, also by none (then the canvas's mode is left alone).
    void reload(const std::vector<intensity_masks::IntensityMask>& masks, home::HomeCanvasModel* overlay = nullptr);
    void show() override;
    void raise_() override;
    void activateWindow() override;
    // The window's rows, in order.
    std::vector<intensity_masks::IntensityMask> result_masks() const override;

    IntensityMasksBridge* bridge() const { return bridge_; }
    IntensityMasksWindowHost* window_host() const { return window_; }

private:
    void _stop_edit();
    void _on_accept();
    void _on_reject();

    QPointer<home::HomeCanvasModel> overlay_;
    IntensityMasksBridge* bridge_;
    IntensityMasksWindowHost* window_;
};

}  // namespace bl
