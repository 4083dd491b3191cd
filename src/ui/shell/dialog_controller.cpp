/*
 * Closes a dialog known only as a QObject, through the methods its meta-object lists. Both slots
 * go through close_dialog, which runs the guard first, checks that the dialog still exists, then
 * calls the operation or close().
 */
#include "ui/shell/dialog_controller.h"

#include "core/errors.h"
#include "core/log_config.h"

#include <QMetaObject>

#include <string>

namespace bl {

namespace {

// Sees signals, slots and Q_INVOKABLE methods, inherited ones included; a plain C++ method does
// not count.
bool offers(const QObject* dialog, const char* operation)
{
    return dialog->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(operation)) >= 0;
}

// Direct, so the guard has finished before close_dialog looks at _dialog again.
void call(QObject* dialog, const char* name) { QMetaObject::invokeMethod(dialog, name, Qt::DirectConnection); }

}  // namespace

DialogController::DialogController(QObject* dialog, QObject* parent)
    : QObject(parent ? parent : dialog), _dialog(dialog)
{}

void DialogController::acceptDialog()
{
    log_config::run_reporting_unhandled([this] { close_dialog("accept"); });
}

void DialogController::rejectDialog()
{
    log_config::run_reporting_unhandled([this] { close_dialog("reject"); });
}

void DialogController::close_dialog(const char* operation)
{
    if (!_dialog)
        return;
    if (offers(_dialog, "prepare_direct_close()"))
        call(_dialog, "prepare_direct_close");
    if (!_dialog)  // a guard that took its dialog down has closed it for good
        return;
    if (offers(_dialog, (std::string(operation) + "()").c_str()))
        call(_dialog, operation);
    else if (offers(_dialog, "close()"))
        call(_dialog, "close");
    else
        throw StateError(std::string("DialogController: the dialog offers neither ") + operation + " nor close");
}

}  // namespace bl
