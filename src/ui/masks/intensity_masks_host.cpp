/*
 * Ties the lifetime of the masks window to the canvas's mask-edit mode and passes mask lists
 * between the owner and the bridge. Showing the window turns the mode on; the OK and Cancel
 * handlers, the close hook and the visibility handler all lead to _stop_edit(), which turns it
 * off. The window's accepted and rejected signals are then forwarded to the owner, who reads the
 * edited rows through result_masks().
 */
#include "ui/masks/intensity_masks_host.h"

#include "core/log.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/masks/intensity_masks_bridge.h"

#include <utility>

namespace bl {

namespace {
log::Logger& logger() { return log::get_logger("ui.qml_shell.pages.intensity_masks_host"); }
}  // namespace

IntensityMasksWindowHost::IntensityMasksWindowHost(std::function<void()> before_close, QObject* parent)
    : QmlQuickWindowHost(parent), before_close_(std::move(before_close))
{}

void IntensityMasksWindowHost::_before_close()
{
    if (before_close_)
        before_close_();
}

QmlIntensityMasksHost::QmlIntensityMasksHost(const std::vector<intensity_masks::IntensityMask>& masks,
                                             home::HomeCanvasModel* overlay, QObject* parent)
    : IntensityMasksHostPort(parent), overlay_(overlay)
{
    bridge_ = new IntensityMasksBridge(masks, overlay);
    connect(bridge_, &IntensityMasksBridge::_accepted, this, [this] { _on_accept(); });
    connect(bridge_, &IntensityMasksBridge::_rejected, this, [this] { _on_reject(); });
    bridge_->setParent(this);

    // The hook captures this host, which owns the window and deletes it in its own destructor.
    window_ = new IntensityMasksWindowHost([this] { _stop_edit(); }, this);
    // A window hidden without the close step (code, the window system) leaves the canvas's
    // mask-edit mode too; this runs before the window host reports the close.
    connect(window_, &QmlQuickWindowHost::visibleChanged, this, [this] {
        if (!window_->isVisible())
            _stop_edit();
    });
    connect(window_, &QmlQuickWindowHost::accepted, this, &IntensityMasksHostPort::accepted);
    connect(window_, &QmlQuickWindowHost::rejected, this, &IntensityMasksHostPort::rejected);
    // Loaded last: the page binds to the bridge, so that must exist, and the handlers above are in
    // place before the window can report anything.
    window_->load_window(QStringLiteral("../masks/IntensityMasksWindow.qml"),
                         {{QStringLiteral("intensityMasksBridge"), bridge_}});
}

QmlIntensityMasksHost::~QmlIntensityMasksHost()
{
    // Cuts the lambdas and the forwarded signals first, so a hide or close reported while the
    // window is being deleted does not run handlers of a host that is itself being destroyed.
    disconnect(window_, nullptr, this, nullptr);
    delete window_;
}

void QmlIntensityMasksHost::set_masks(const std::vector<intensity_masks::IntensityMask>& masks)
{
    // Passes the current overlay along, because the bridge's reload() without one would stop
    // sending to the canvas.
    reload(masks, overlay_);
}

void QmlIntensityMasksHost::reload(const std::vector<intensity_masks::IntensityMask>& masks,
                                   home::HomeCanvasModel* overlay)
{
    overlay_ = overlay;
    bridge_->reload(masks, overlay);
}

void QmlIntensityMasksHost::show()
{
    // The mode goes on before the window appears. If the overlay throws, that is logged and the
    // window opens all the same.
    if (overlay_) {
        try {
            overlay_->set_mask_edit(true);
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "overlay.set_mask_edit(True) failed");
        }
    }
    window_->show();
}

void QmlIntensityMasksHost::raise_() { window_->raise_(); }

void QmlIntensityMasksHost::activateWindow() { window_->activateWindow(); }

std::vector<intensity_masks::IntensityMask> QmlIntensityMasksHost::result_masks() const
{
    return bridge_->result_masks();
}

// May run more than once during a single close, for example from _on_accept() and again when the
// window hides; each run sends the same false. Exceptions stay in here, so a failing overlay does
// not keep the window from closing.
void QmlIntensityMasksHost::_stop_edit()
{
    if (!overlay_)
        return;
    try {
        overlay_->set_mask_edit(false);
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "overlay.set_mask_edit(False) failed");
    }
}

void QmlIntensityMasksHost::_on_accept()
{
    log::guarded(logger(), "masks window OK", [this] {
        _stop_edit();
        window_->accept();
    });
}

void QmlIntensityMasksHost::_on_reject()
{
    log::guarded(logger(), "masks window Cancel", [this] {
        _stop_edit();
        window_->reject();
    });
}

}  // namespace bl
