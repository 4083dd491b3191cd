/*
 * Runs a secondary QML window from load to result. accept() and reject() ask their veto hook,
 * store a result and close the window; the result is reported only when the window's
 * visibleChanged signal shows it going from shown to hidden. _pending_result and _close_direct
 * carry the request across that gap, and _finalize_closed resets both before it emits the outcome.
 * load_window has to succeed before show() can bring anything up.
 */
#include "ui/shell/quick_window_host.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/log_config.h"
#include "ui/shell/dialog_controller.h"
#include "ui/shell/registry.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QUrl>

namespace bl {

namespace {
log::Logger& logger() { return log::get_logger("ui.qml_shell.pages.quick_window_host"); }
}  // namespace

QmlQuickWindowHost::QmlQuickWindowHost(QObject* parent, ParentWindowGetter parent_window_getter)
    : QObject(parent), _parent_window_getter(std::move(parent_window_getter)),
      _engine(std::make_unique<QQmlApplicationEngine>())
{
    qml_registry::configure_engine(_engine.get());
    // The host is both the controller's dialog and its parent, so acceptDialog() in QML comes back
    // to this host's accept() by name.
    _dialog_controller = new DialogController(this, this);
}

QmlQuickWindowHost::QmlQuickWindowHost(const QString& qml_filename, const ContextProperties& context_props,
                                       QObject* parent, ParentWindowGetter parent_window_getter)
    : QmlQuickWindowHost(parent, std::move(parent_window_getter))
{
    // The delegated constructor has finished by now, so a throw from here still runs the
    // destructor.
    load_window(qml_filename, context_props);
}

QmlQuickWindowHost::~QmlQuickWindowHost()
{
    // The window goes with its engine; its last hide must not report into a host half torn down.
    if (_window)
        QObject::disconnect(_window, nullptr, this, nullptr);
    _engine.reset();
}

void QmlQuickWindowHost::load_window(const QString& qml_filename, const ContextProperties& context_props)
{
    if (_window)
        throw StateError("Quick window already loaded");
    QQmlContext* context = _engine->rootContext();
    // Published before the load, since the page's bindings read these names while it is created.
    // The host's own entries come last, so one that reuses a name from here replaces it.
    context->setContextProperty(QStringLiteral("dialogController"), _dialog_controller);
    context->setContextProperty(QStringLiteral("quickDialogHost"), this);
    context->setContextProperty(QStringLiteral("uiTypography"), qml_registry::typography_bridge());
    publish_context_properties(context, context_props);

    // A failed earlier try may have left a root behind: only a root of this load counts.
    const auto before = _engine->rootObjects().size();
    _engine->load(QUrl::fromLocalFile(qml_registry::pages_dir() + "/" + qml_filename));
    const QList<QObject*> roots = _engine->rootObjects();
    if (roots.size() <= before)
        throw StateError("Failed to load " + qml_filename.toStdString());
    // New roots are appended: with one left over, before is 1 and this load's root is at index 1.
    QObject* root = roots.at(before);
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        root->deleteLater();
        throw StateError(qml_filename.toStdString() + " root is not a QQuickWindow");
    }
    _window = window;
    // Taken before connecting: a page that shows itself during the load counts as shown, so its
    // first hide is finalised.
    _visible = window->isVisible();
    connect(window, &QWindow::visibleChanged, this, [this] { _on_window_visible_changed(); });
}

QQuickWindow* QmlQuickWindowHost::window() const { return _window; }

void QmlQuickWindowHost::set_parent_window(QWindow* window) { _explicit_parent_window = window; }

bool QmlQuickWindowHost::isVisible() const { return _window && _window->isVisible(); }

void QmlQuickWindowHost::show()
{
    if (!_window)
        return;
    // Found again at every show, so a window shown again follows the parent of that moment.
    if (QWindow* parent = _resolve_parent_window(); parent && parent != _window) {
        try {
            _window->setTransientParent(parent);
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(),
                               "Failed setting transient parent on quick dialog");
        }
    }
    _window->show();
}

void QmlQuickWindowHost::raise_()
{
    if (_window)
        _window->raise();
}

void QmlQuickWindowHost::activateWindow()
{
    if (_window)
        _window->requestActivate();
}

void QmlQuickWindowHost::accept()
{
    if (_can_accept())
        _close_with(1);
}

void QmlQuickWindowHost::reject()
{
    if (_can_reject())
        _close_with(0);
}

void QmlQuickWindowHost::close() { reject(); }

void QmlQuickWindowHost::requestClose()
{
    log_config::run_reporting_unhandled([this] { reject(); });
}

void QmlQuickWindowHost::_close_with(int result)
{
    // Only a shown window can go from shown to hidden; a result kept without one would be reported
    // by some later, unrelated hide.
    if (!isVisible())
        return;
    _pending_result = result;
    _close_window();
}

void QmlQuickWindowHost::_set_close_direct(bool value)
{
    if (_close_direct == value)
        return;
    _close_direct = value;
    emit _closeDirectChanged();
}

void QmlQuickWindowHost::_close_window()
{
    if (!_window)
        return;
    _before_close();
    // Has to come before close(), because the page's closing handler reads it during that call.
    _set_close_direct(true);
    // The page's closing handler sees closeDirect true and lets the close through; the hide then
    // finalises it.
    _window->close();
}

// The explicit parent wins, then the getter, then the focused window; a getter that throws or
// returns null falls through. The answer can be null or the host's own window, and show() then
// leaves the transient parent as it was.
QWindow* QmlQuickWindowHost::_resolve_parent_window()
{
    if (_explicit_parent_window)
        return _explicit_parent_window;
    if (_parent_window_getter) {
        try {
            if (QWindow* w = _parent_window_getter())
                return w;
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "parent_window_getter failed");
        }
    }
    return QGuiApplication::focusWindow();
}

void QmlQuickWindowHost::_on_window_visible_changed()
{
    log_config::run_reporting_unhandled([this] {
        if (!_window)
            return;
        // The old state is kept aside so that only shown to hidden finalises; a window coming up
        // just emits visibleChanged.
        const bool was = _visible;
        _visible = _window->isVisible();
        emit visibleChanged();
        if (was && !_visible)
            _finalize_closed();
    });
}

void QmlQuickWindowHost::_finalize_closed()
{
    // Taken out before the signals, so a slot that shows the window again starts with no leftover
    // result. With none pending, as after a title-bar close, the comparison with 1 is false and
    // rejected goes out.
    const std::optional<int> result = std::exchange(_pending_result, std::nullopt);
    _set_close_direct(false);
    if (result == 1) {
        emit accepted();
        emit finished(1);
    } else {
        emit rejected();
        emit finished(0);
    }
}

}  // namespace bl
