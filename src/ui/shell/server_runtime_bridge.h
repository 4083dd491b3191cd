/*
 * Lets QML read four runtime flags, switch two of them and answer dialogs, while the application
 * supplies all behaviour as std::function objects. The flags are not stored: a property read goes
 * straight to its getter, and stateChanged tells QML to read again. Dialog signals carry only
 * texts, and the callbacks stay in the bridge until an answer arrives.
 */
#pragma once

// The status bar's runtime state and the application's own dialog channel: alerts, one pending
// confirmation and one pending three-way choice, answered by QML through the handle* slots.

#include <QObject>
#include <QString>

#include <functional>

namespace bl {

struct RuntimeConfirmOptions {
    QString confirm_label = QStringLiteral("Confirm");
    QString severity = QStringLiteral("warning");
    // Either callback may be left empty; that answer then just closes the request.
    std::function<void()> on_accept;
    std::function<void()> on_cancel;
};

struct RuntimeChoiceOptions {
    QString severity = QStringLiteral("warning");
    std::function<void()> on_accept;
    std::function<void()> on_alternate;
    std::function<void()> on_cancel;
};

class ServerRuntimeBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dmxInEnabled READ dmxInEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool dmxOutEnabled READ dmxOutEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool showModeEnabled READ showModeEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool releaseEnabled READ releaseEnabled NOTIFY stateChanged)
public:
    using Getter = std::function<bool()>;
    using Toggled = std::function<void(bool)>;
    using Callback = std::function<void()>;

    // The four getters and two toggle handlers are called without a check for empty, and calling
    // an empty std::function throws std::bad_function_call, so fill in all six. The two DMX flags
    // have no handler because QML can only read them.
    struct Callbacks {
        Getter show_mode_getter;
        Getter release_getter;
        Getter dmx_in_getter;
        Getter dmx_out_getter;
        Toggled on_show_mode_toggled;
        Toggled on_release_toggled;
    };

    using ConfirmOptions = RuntimeConfirmOptions;
    using ChoiceOptions = RuntimeChoiceOptions;

    explicit ServerRuntimeBridge(Callbacks callbacks, QObject* parent = nullptr);

    bool dmxInEnabled() const { return _dmx_in_getter(); }
    bool dmxOutEnabled() const { return _dmx_out_getter(); }
    bool showModeEnabled() const { return _show_mode_getter(); }
    bool releaseEnabled() const { return _release_getter(); }

    // Call it after any of the four flags has changed in the application; the one signal notifies
    // all four properties.
    void refresh();
    void show_alert(const QString& title, const QString& body, const QString& severity = QStringLiteral("warning"));
    void request_confirm(const QString& title, const QString& body, ConfirmOptions options = {});
    void request_choice(const QString& title, const QString& body, const QString& accept_label,
                        const QString& alternate_label, ChoiceOptions options = {});

public slots:
    void handleConfirmAccepted();
    void handleConfirmRejected();
    void handleChoiceAccepted();
    void handleChoiceAlternate();
    void handleChoiceRejected();
    void toggleShowMode();
    void toggleRelease();

signals:
    void stateChanged();
    void alertRequested(const QString&, const QString&, const QString&);
    // The arguments are title, body, confirm label and severity, in that order.
    void confirmRequested(const QString&, const QString&, const QString&, const QString&);
    // The arguments are title, body, accept label, alternate label and severity, in that order.
    void choiceRequested(const QString&, const QString&, const QString&, const QString&, const QString&);

private:
    void answer_confirm(bool accepted);
    void answer_choice(int which);

    Getter _show_mode_getter;
    Getter _release_getter;
    Getter _dmx_in_getter;
    Getter _dmx_out_getter;
    Toggled _on_show_mode_toggled;
    Toggled _on_release_toggled;
    // Filled by request_confirm; either answer empties both, so a callback runs at most once per
    // request.
    Callback _pending_confirm;
    Callback _pending_confirm_cancel;
    Callback _pending_choice_accept;
    Callback _pending_choice_alternate;
    Callback _pending_choice_cancel;
};

}  // namespace bl
