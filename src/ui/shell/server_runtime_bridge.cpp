/*
 * Turns each dialog request into a signal and the later answer into at most one callback. A
 * request first parks its callbacks in the pending members and then emits the texts to show; the
 * matching handle slot takes out the chosen callback, empties the set and runs it. Confirmations
 * and choices have separate sets, so one of each can wait at the same time.
 */
#include "ui/shell/server_runtime_bridge.h"

#include "core/log_config.h"

// The bridge reports nothing itself: a failing callback is the application's unhandled error,
// reported as such and kept from crossing the slot.

namespace bl {

ServerRuntimeBridge::ServerRuntimeBridge(Callbacks callbacks, QObject* parent)
    : QObject(parent),
      _show_mode_getter(std::move(callbacks.show_mode_getter)),
      _release_getter(std::move(callbacks.release_getter)),
      _dmx_in_getter(std::move(callbacks.dmx_in_getter)),
      _dmx_out_getter(std::move(callbacks.dmx_out_getter)),
      _on_show_mode_toggled(std::move(callbacks.on_show_mode_toggled)),
      _on_release_toggled(std::move(callbacks.on_release_toggled))
{
}

void ServerRuntimeBridge::refresh() { emit stateChanged(); }

void ServerRuntimeBridge::show_alert(const QString& title, const QString& body, const QString& severity)
{
    emit alertRequested(title, body, severity);
}

void ServerRuntimeBridge::request_confirm(const QString& title, const QString& body, ConfirmOptions options)
{
    // Stored before the signal goes out, because a directly connected receiver may answer inside
    // the emit. A request made while another is unanswered replaces both callbacks, and the
    // earlier ones are dropped uncalled.
    _pending_confirm = std::move(options.on_accept);
    _pending_confirm_cancel = std::move(options.on_cancel);
    emit confirmRequested(title, body, options.confirm_label, options.severity);
}

void ServerRuntimeBridge::request_choice(const QString& title, const QString& body, const QString& accept_label,
                                         const QString& alternate_label, ChoiceOptions options)
{
    _pending_choice_accept = std::move(options.on_accept);
    _pending_choice_alternate = std::move(options.on_alternate);
    _pending_choice_cancel = std::move(options.on_cancel);
    emit choiceRequested(title, body, accept_label, alternate_label, options.severity);
}

void ServerRuntimeBridge::answer_confirm(bool accepted)
{
    // The chosen callback is moved out and both members are emptied before it runs, so it can call
    // request_confirm itself without its new callbacks being wiped. A second answer finds nothing
    // to run.
    Callback run = std::exchange(accepted ? _pending_confirm : _pending_confirm_cancel, nullptr);
    _pending_confirm = nullptr;
    _pending_confirm_cancel = nullptr;
    if (run)
        log_config::run_reporting_unhandled(run);
}

void ServerRuntimeBridge::answer_choice(int which)
{
    // The order has to match the numbers the handle slots pass: 0 accept, 1 alternate, 2 cancel.
    Callback* pending[] = {&_pending_choice_accept, &_pending_choice_alternate, &_pending_choice_cancel};
    Callback run = std::exchange(*pending[which], nullptr);
    for (auto* s : pending)
        *s = nullptr;
    if (run)
        log_config::run_reporting_unhandled(run);
}

void ServerRuntimeBridge::handleConfirmAccepted() { answer_confirm(true); }
void ServerRuntimeBridge::handleConfirmRejected() { answer_confirm(false); }
void ServerRuntimeBridge::handleChoiceAccepted() { answer_choice(0); }
void ServerRuntimeBridge::handleChoiceAlternate() { answer_choice(1); }
void ServerRuntimeBridge::handleChoiceRejected() { answer_choice(2); }

void ServerRuntimeBridge::toggleShowMode()
{
    // The callback gets the wanted value, the opposite of the getter's present one: false now
    // means a call with true. No stateChanged is emitted here; that takes a refresh().
    log_config::run_reporting_unhandled([&] { _on_show_mode_toggled(!showModeEnabled()); });
}

void ServerRuntimeBridge::toggleRelease()
{
    log_config::run_reporting_unhandled([&] { _on_release_toggled(!releaseEnabled()); });
}

}  // namespace bl
