/*
 * Runs the tracker list for QML and the host: adding, renaming, moving, deleting, colouring and
 * hiding, with the data itself kept in the list model. Each operation changes the model first and
 * emits its signals only once that has succeeded. Questions to the user are asynchronous: a
 * callback is stored in _questions, a request signal goes out, and one of the handle slots later
 * brings the answer. Rows may shift in the meantime, so those callbacks hold tracker names and
 * look the row up again when they run.
 */
#include "ui/panels/tracker_list_bridge.h"

#include "core/loose.h"
#include "ui/home/canvas/tracker_palette.h"
#include "ui/panels/tracker_list_model.h"

#include <QColor>
#include <QColorDialog>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

namespace bl {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string trimmed(const QString& text) { return loose::strip_copy(text.toStdString()); }

QString delete_one_body(const std::string& name)
{
    return QStringLiteral("Delete tracker '") + qs(name) +
           QStringLiteral("'?\n\nAssignments using this tracker will be cleared.");
}

}  // namespace

HomeTrackersBridge::HomeTrackersBridge(QObject* parent) : QObject(parent), _model(new HomeTrackersModel(this)) {}

HomeTrackersBridge::~HomeTrackersBridge() = default;

QVariant HomeTrackersBridge::trackerModel() const { return QVariant::fromValue(static_cast<QObject*>(_model)); }

// ---------------------------------------------------------------- the host's operations

void HomeTrackersBridge::load_data(const json::Value& trackers, const json::Value& colors,
                                   const json::Value& visibility)
{
    _model->load_items(trackers, colors, visibility);
}

std::vector<std::string> HomeTrackersBridge::trackers() const { return _model->names(); }
home::TrackerColors HomeTrackersBridge::colors() const { return _model->colors(); }
home::TrackerVisibility HomeTrackersBridge::visibility_map() const { return _model->visibility_map(); }

// A tracker's number is its place in the list counted from 1, so A, B, C give 1, 2, 3, and moving
// C to the front makes it 1 and A 2. Nothing is stored; adding, moving or deleting renumbers by
// itself.
json::Value HomeTrackersBridge::numbers() const
{
    json::Value out = json::Value::object();
    int number = 1;
    for (const auto& name : _model->names())
        out[name] = number++;
    return out;
}

// ---------------------------------------------------------------- dialog requests

void HomeTrackersBridge::_alert(const QString& title, const QString& body, const QString& severity)
{
    emit alertRequested(title, body, severity);
}

void HomeTrackersBridge::_confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                                  const QString& confirm_label, const QString& severity,
                                  std::function<void()> on_cancel)
{
    // Stored before the signal: a directly connected handler may answer before the emit returns,
    // and the callbacks must be in place by then.
    _questions.ask_confirm(std::move(on_accept), std::move(on_cancel));
    emit confirmRequested(title, body, confirm_label, severity);
}

void HomeTrackersBridge::_input(const QString& title, const QString& label, const QString& placeholder,
                                const QString& current_value, std::function<void(const QString&)> on_accept)
{
    // As with a confirmation, the callback has to be there before the request can be answered.
    _questions.ask_input(std::move(on_accept));
    emit inputRequested(title, label, placeholder, current_value);
}

void HomeTrackersBridge::handleConfirmAccepted() { _questions.accept(); }
void HomeTrackersBridge::handleConfirmRejected() { _questions.reject(); }
void HomeTrackersBridge::handleInputConfirmed(const QString& text) { _questions.input_confirmed(text); }
void HomeTrackersBridge::handleInputRejected() { _questions.input_rejected(); }

// ---------------------------------------------------------------- adding

void HomeTrackersBridge::setDraftName(const QString& value)
{
    // An unchanged value signals nothing, so a text field bound both ways does not set off a loop
    // of updates.
    if (value == _draft_name)
        return;
    _draft_name = value;
    emit _nameChanged();
}

// True only when a tracker was added. On a refusal the draft stays as typed, so the user can
// correct it; it is cleared on success alone, before the new list is announced.
bool HomeTrackersBridge::addTracker()
{
    const std::string name = trimmed(_draft_name);
    if (name.empty())
        return false;
    if (_model->contains_name(name)) {
        _alert(QStringLiteral("Duplicate Tracker"), QStringLiteral("Tracker name must be unique."));
        return false;
    }
    // Chosen before the tracker is added, so only the colours of the existing trackers count as
    // taken.
    const home::Rgb rgb = _next_palette_color();
    if (!_model->add_tracker(name, rgb))
        return false;
    setDraftName(QString());
    _emit_order_state();
    return true;
}

home::Rgb HomeTrackersBridge::_next_palette_color() const
{
    // A set, because several trackers may share a colour and the size below must count different
    // colours.
    std::set<std::tuple<int, int, int>> used;
    for (const auto& [name, rgb] : _model->colors())
        used.emplace(rgb.r, rgb.g, rgb.b);
    for (const auto& [r, g, b] : home::TRACKER_PALETTE)
        if (!used.count({r, g, b}))
            return {r, g, b};
    // Every palette colour is taken: go round by the number of distinct colours in use.
    const auto& [r, g, b] = home::TRACKER_PALETTE[used.size() % home::TRACKER_PALETTE.size()];
    return {r, g, b};
}

// Names go out before numbers, and both go together, because a number depends on the order of the
// names.
void HomeTrackersBridge::_emit_order_state()
{
    emit trackersChanged(trackers());
    emit trackerNumbersChanged(numbers());
}

// ---------------------------------------------------------------- reorder

void HomeTrackersBridge::moveTrackerRow(int src, int dst)
{
    if (_model->moveRow(src, dst))
        _emit_order_state();
}

// ---------------------------------------------------------------- rename

bool HomeTrackersBridge::_rename_row(int row, const std::string& clean)
{
    if (_model->contains_name(clean, row)) {
        _alert(QStringLiteral("Duplicate Tracker"), QStringLiteral("Tracker name must be unique."));
        return false;
    }
    auto [changed, old_name] = _model->rename_tracker(row, clean);
    if (!changed)
        return false;
    // The rename goes out before the new list, so a listener can carry over what it holds under
    // the old name before a list without that name arrives.
    emit trackerRenamed(qs(old_name), qs(clean));
    _emit_order_state();
    return true;
}

void HomeTrackersBridge::renameTracker(int row)
{
    const std::string current = _model->name_at(row);
    if (current.empty())
        return;
    // The callback takes the name, not the row: the list may be reordered while the question is
    // open, and the row could then belong to another tracker.
    _input(QStringLiteral("Rename Tracker"), QStringLiteral("Tracker name"), QString(), qs(current),
           [this, current](const QString& text) { _do_rename_tracker(current, text); });
}

void HomeTrackersBridge::_do_rename_tracker(const std::string& name, const QString& new_name)
{
    // The tracker asked about, wherever it is now; renamed or deleted meanwhile, the answer is void.
    const int row = _model->row_of(name);
    if (row < 0)
        return;
    const std::string clean = trimmed(new_name);
    if (clean.empty() || clean == name)
        return;
    _rename_row(row, clean);
}

// Renames at once, with no question in between, so the row can be used directly. False means
// nothing was renamed: no such row, a blank or unchanged name, or a refusal by _rename_row().
bool HomeTrackersBridge::renameTrackerTo(int row, const QString& value)
{
    const std::string old_name = _model->name_at(row);
    const std::string clean = trimmed(value);
    if (old_name.empty() || clean.empty() || clean == old_name)
        return false;
    return _rename_row(row, clean);
}

// ---------------------------------------------------------------- delete

void HomeTrackersBridge::deleteTracker(int row)
{
    const std::string name = _model->name_at(row);
    if (name.empty())
        return;
    // Nothing is removed yet; the name is kept until the user accepts, and its row is looked up
    // then.
    _confirm(
        QStringLiteral("Delete Tracker"), delete_one_body(name), [this, name] { _do_delete_trackers({name}); },
        QStringLiteral("Delete"));
}

// Takes row numbers as QML sends them and asks one question for all of them. The set sorts them
// and drops repeats: 2, 2.7, "0" and -1 leave rows 0 and 2. Rows without a name are passed over,
// and no question is asked if none remain.
void HomeTrackersBridge::deleteTrackerRows(const QVariantList& rows)
{
    std::set<int> clean;
    for (const QVariant& v : rows) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            continue;
        const double row = std::trunc(d);
        // Checked while still a double, because converting one outside the range of int is
        // undefined behaviour.
        if (row >= 0 && row <= static_cast<double>(std::numeric_limits<int>::max()))
            clean.insert(static_cast<int>(row));
    }
    std::vector<std::string> names;
    for (int row : clean) {
        std::string name = _model->name_at(row);
        if (!name.empty())
            names.push_back(std::move(name));
    }
    if (names.empty())
        return;
    const bool many = names.size() > 1;
    const QString title = many ? QStringLiteral("Delete Trackers") : QStringLiteral("Delete Tracker");
    const QString body =
        many ? QStringLiteral("Delete %1 trackers?\n\nAssignments using these trackers will be cleared.")
                   .arg(names.size())
             : delete_one_body(names.front());
    _confirm(
        title, body, [this, names] { _do_delete_trackers(names); }, QStringLiteral("Delete"));
}

// Names that no longer have a row are passed over, so a tracker deleted or renamed while the
// question was open is left out.
void HomeTrackersBridge::_do_delete_trackers(const std::vector<std::string>& names)
{
    // The trackers asked about, where they are now; highest row first, so no removal moves a row
    // still to come. Every removal is done before the first announcement.
    std::vector<int> rows;
    for (const auto& name : names) {
        const int row = _model->row_of(name);
        if (row >= 0 && std::find(rows.begin(), rows.end(), row) == rows.end())
            rows.push_back(row);
    }
    // Sorting through reverse iterators puts the highest first: rows 1, 4, 2 become 4, 2, 1.
    // Removing 1 first would move the tracker at row 2 to row 1.
    std::sort(rows.rbegin(), rows.rend());
    std::vector<std::string> removed;
    for (int row : rows) {
        std::string name = _model->remove_tracker(row);
        if (!name.empty())
            removed.push_back(std::move(name));
    }
    // One signal for each removed tracker, then the list and numbers once for all. A slot that
    // reads trackers() during these signals already gets the final list.
    for (const auto& name : removed)
        emit trackerDeleted(qs(name));
    if (!removed.empty())
        _emit_order_state();
}

// ---------------------------------------------------------------- colour and visibility

void HomeTrackersBridge::pickColor(int row)
{
    const std::string name = _model->name_at(row);
    if (name.empty())
        return;
    // Stands in as the dialog's starting colour if the model has no colour under this name.
    home::Rgb current = HomeTrackersModel::DEFAULT_COLOR;
    for (const auto& [n, rgb] : _model->colors())
        if (n == name)
            current = rgb;
    // Modal: runs a nested event loop until the dialog closes. The bridge's parent is no widget, so
    // the dialog has no parent window.
    const QColor chosen = QColorDialog::getColor(QColor(current.r, current.g, current.b), nullptr,
                                                 QStringLiteral("Color for ") + qs(name));
    // A cancelled dialog returns an invalid colour, and the tracker keeps the one it has.
    if (!chosen.isValid())
        return;
    const home::Rgb rgb{chosen.red(), chosen.green(), chosen.blue()};
    // The list may have changed while the dialog was open: the colour goes to the tracker asked about.
    const std::string changed = _model->set_color(_model->row_of(name), rgb);
    if (!changed.empty())
        emit trackerColorChanged(qs(changed), rgb);
}

void HomeTrackersBridge::setTrackerVisible(int row, bool visible)
{
    const std::string name = _model->set_visible(row, visible);
    // An empty name back means there is no tracker to announce.
    if (name.empty())
        return;
    emit trackerVisibilityChanged(qs(name), visible);
    emit trackerNumbersChanged(numbers());
}

}  // namespace bl
