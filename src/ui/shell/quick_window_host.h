#pragma once

// The base of every secondary window: one QML page from assets/qml/brightloom/pages shown as a Qt
// Quick window of its own, in an engine of its own, with the result protocol of a modal dialog.
// accept() or reject() (each subject to a veto hook) closes the window; once it has gone from shown
// to hidden the host emits accepted then finished(1), or rejected then finished(0). A hide with no
// result pending (the title-bar close, code hiding the window) reports rejected. The page is loaded
// once and kept for the host's whole life: closing only hides the window.
//
// The page's engine carries "dialogController", "quickDialogHost" (this host) and "uiTypography",
// then the host's own names. GUI thread only.

#include "ui/shell/context_properties.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QQmlApplicationEngine;
class QQuickWindow;
class QWindow;

namespace bl {

class DialogController;

class QmlQuickWindowHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool closeDirect READ closeDirect NOTIFY _closeDirectChanged)
public:
    // Asked for a transient parent at each show() while no explicit parent is set.
    using ParentWindowGetter = std::function<QWindow*()>;

    // Without a page: a subclass creates its own objects, then calls load_window.
    explicit QmlQuickWindowHost(QObject* parent = nullptr, ParentWindowGetter parent_window_getter = {});
    // Loads `qml_filename` at once; a failed load fails the constructor.
    QmlQuickWindowHost(const QString& qml_filename, const ContextProperties& context_props, QObject* parent = nullptr,
                       ParentWindowGetter parent_window_getter = {});
    ~QmlQuickWindowHost() override;

    // Publishes the context objects, then loads the page. Throws StateError "Quick window already
    // loaded", "Failed to load <file>" or "<file> root is not a QQuickWindow"; after the last two a
    // later call may try again.
    void load_window(const QString& qml_filename, const ContextProperties& context_props = {});

    QQuickWindow* window() const;
    QQmlApplicationEngine* engine() const { return _engine.get(); }
    DialogController* dialog_controller() const { return _dialog_controller; }

    // Takes effect at the next show(); null clears it.
    void set_parent_window(QWindow* window);
    // True only while a window is loaded and reports itself visible.
    bool isVisible() const;
    bool closeDirect() const { return _close_direct; }

    // Callers bring a window up with show(), raise_(), activateWindow(), in that order; each does
    // nothing without a window. Overriders of show() call this one.
    virtual void show();
    void raise_();
    void activateWindow();

    // Found by name by the dialog controller. Without a shown window they run the veto and close
    // nothing: no result is kept for a later hide to report. Hook failures reach the caller.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void reject();
    Q_INVOKABLE void close();
    // Guards the page keeps on its own side; the dialog controller calls it right before accept or
    // reject, the host never does. Nothing here.
    Q_INVOKABLE virtual void prepare_direct_close() {}

public slots:
    // The page asks to close (a title-bar close it held while closeDirect was false): reject().
    void requestClose();

signals:
    void accepted();
    void rejected();
    void finished(int result);
    // isVisible() already answers with the new state.
    void visibleChanged();
    void _closeDirectChanged();

protected:
    virtual bool _can_accept() { return true; }
    // Also the veto of close() and requestClose().
    virtual bool _can_reject() { return true; }
    // After the veto passed, right before the window closes.
    virtual void _before_close() {}

private:
    void _close_with(int result);
    void _set_close_direct(bool value);
    void _close_window();
    QWindow* _resolve_parent_window();
    void _on_window_visible_changed();
    void _finalize_closed();

    ParentWindowGetter _parent_window_getter;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    DialogController* _dialog_controller = nullptr;
    QPointer<QQuickWindow> _window;
    bool _visible = false;
    std::optional<int> _pending_result;
    bool _close_direct = false;
    QPointer<QWindow> _explicit_parent_window;
};

}  // namespace bl
