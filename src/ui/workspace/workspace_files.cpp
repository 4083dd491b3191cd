// The file commands with the unsaved-changes question, the checks of a loaded show against this
// machine, and the fixture types a show carries with it.

#include "ui/workspace/workspace.h"

#include "core/errors.h"
#include "core/fixture_builder/safe_file_name.h"
#include "core/app_paths.h"
#include "core/fixture_catalog/catalog.h"
#include "core/log_config.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/nic/nic_info.h"
#include "ui/home/home_page.h"
#include "ui/shell/server_runtime_bridge.h"
#include "ui/workspace/workspace_internal.h"
#include "ui/settings/remote_rules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <set>

namespace bl {

namespace fs = std::filesystem;

namespace {

// A lookup that cannot fail: a map that is no object, a missing key or a value that is no array
// all give the same empty array, so callers can loop without checks. The result refers into `map`,
// which must outlive its use; the fallback is static for the same reason.
const json::Value& list_member(const json::Value& map, std::string_view key)
{
    static const json::Value empty = json::Value::array();
    if (map.is_object())
        if (auto it = map.find(key); it != map.end() && it->is_array())
            return *it;
    return empty;
}

// Any row of the universe table that is enabled and, when `direction` is given, goes that way.
bool has_enabled_row(const json::Value& network, const char* direction)
{
    for (const auto& row : list_member(network, "universes")) {
        // A row without "enabled" counts as disabled, and a row that is no object is passed over
        // rather than ending the search.
        if (!row.is_object() || !loose::member_truthy(row, "enabled", false))
            continue;
        if (!direction)
            return true;
        // A row with no direction, or one that is not text, matches only a search without a
        // direction. So an enabled row going "in" counts for null and for "in", but not for "out".
        if (auto it = row.find("direction"); it != row.end() && it->is_string() && *it == direction)
            return true;
    }
    return false;
}

// ".blm" and ".json" stay; any other suffix becomes ".blm", and a name without one gets it.
fs::path project_target(const QString& chosen)
{
    fs::path target = chosen.toStdString();
    // Lower case serves the comparison alone: "Show.BLM" keeps its spelling. "tour" becomes
    // "tour.blm" and "tour.txt" becomes "tour.blm", but so does "tour.v2", because everything
    // after the last dot is taken as the suffix.
    const std::string suffix = loose::lower(target.extension().string());
    if (suffix != ".blm" && suffix != ".json")
        target.replace_extension(".blm");
    return target;
}

}  // namespace

// ---------------------------------------------------------------- alerts and the question

void ServerQmlWorkspace::_show_error(const QString& title, const QString& body)
{
    _runtime_bridge->show_alert(title, body, QStringLiteral("danger"));
}

void ServerQmlWorkspace::_show_info(const QString& title, const QString& body)
{
    _runtime_bridge->show_alert(title, body, QStringLiteral("info"));
}

QString ServerQmlWorkspace::_project_filter() const
{
    return QStringLiteral("Brightloom Project (*.blm);;JSON (*.json);;All Files (*.*)");
}

QString ServerQmlWorkspace::_suggest_default_path() const
{
    return QDir::home().filePath(QStringLiteral("project.blm"));
}

// Returns true when `on_continue` has already run, false when the user has been asked and the
// answer comes later through the options' callbacks. Callers must therefore put all that follows
// into `on_continue` and not after the call. If the question is dismissed without Save or Discard,
// neither callback set here runs.
bool ServerQmlWorkspace::_confirm_discard_if_dirty(std::function<void()> on_continue)
{
    // A tracker move still waiting to be stored is an unsaved change all the same.
    _tracking_store->flush();
    if (!_project.dirty()) {
        on_continue();
        return true;
    }
    RuntimeChoiceOptions options;
    options.severity = QStringLiteral("warning");
    // Runs after this function has returned, hence the copy of `on_continue` and a guard of its
    // own. _save gets the continuation too, for the case where it must first ask about replacing a
    // file: it then returns false and calls it after that answer. When _save returns true it has
    // not called it, so the continuation runs once either way.
    options.on_accept = [this, on_continue] {
        guarded([&] {
            if (_save(on_continue))
                on_continue();
        });
    };
    // Discard writes nothing and leaves the project as it is; the continuation replaces it or
    // quits.
    options.on_alternate = [this, on_continue] { guarded([&] { on_continue(); }); };
    _runtime_bridge->request_choice(QStringLiteral("Unsaved Changes"),
                                    QStringLiteral(
                                        "You have unsaved changes. Do you want to save them before continuing?"),
                                    QStringLiteral("Save"), QStringLiteral("Discard"), std::move(options));
    return false;
}

// ---------------------------------------------------------------- New, Open

bool ServerQmlWorkspace::fileNew()
{
    // Two gates come before the action: leaving the settings, then the unsaved-changes question.
    // Each takes the next step as a callback, since either may have to wait for the user. An
    // exception on the way is reported and gives false.
    return guarded_bool([this] {
        return _leave_settings_then([this] { return _confirm_discard_if_dirty([this] { _do_file_new(); }); });
    });
}

bool ServerQmlWorkspace::fileOpen()
{
    return guarded_bool([this] {
        return _leave_settings_then([this] { return _confirm_discard_if_dirty([this] { _do_file_open(); }); });
    });
}

bool ServerQmlWorkspace::requestQuit()
{
    return guarded_bool([this] {
        // Once a quit has been accepted, a further request is answered at once, with no second
        // question and no second timer.
        if (_quit_requested)
            return true;
        // Quitting from Setup is a way out of it too: its visited pages are saved or asked about first.
        return _leave_settings_then([this] {
            return _confirm_discard_if_dirty([this] {
                // Set before the event loop gets control again, so a close request arriving ahead
                // of the timer already finds it.
                _quit_requested = true;
                // From inside the window's close the quit must wait for the close to finish.
                QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
            });
        });
    });
}

void ServerQmlWorkspace::_do_file_new()
{
    // From the catalog reload to the end of the push the output keeps the show it had: the new one
    // reaches it whole.
    const dmx::DmxEngine::Operation op(_dmx_engine);
    // The last show's embedded fixtures go before the catalogs are read again, so the reload does
    // not run with them still in place. The sections kept beside the project are then reset before
    // the sync, which pushes the new state as a whole.
    fixture_catalog::clear_session_fixtures();
    _reload_fixture_catalogs();
    _project = Project::new_empty();
    _show_mode_cfg = _default_show_mode_section();
    _remote_cfg = _default_remote_section();
    _release_control = false;
    _sync_ui_from_project(true);
    _update_window_title();
    _go_home();
}

void ServerQmlWorkspace::_do_file_open()
{
    const QString chosen =
        _file_dialogs->open_file(QStringLiteral("Open Project"), QDir::homePath(), _project_filter());
    // An empty name means the dialog was cancelled; the current show stays untouched.
    if (chosen.isEmpty())
        return;
    try {
        // If loading throws, the assignment does not happen and the function leaves before the
        // session fixtures or any section are changed, so the show that was open goes on as
        // before.
        _project = Project::load(chosen.toStdString());
    } catch (const std::exception& e) {
        workspace_log().log_error(log::Level::Error, std::current_exception(), "Failed to open project: %s", chosen);
        _show_error(QStringLiteral("Open error"), QString::fromUtf8(e.what()));
        return;
    }
    {
        // From the catalog reload to the end of the push the output keeps the show it had: the
        // opened one reaches it whole, never its controls on the old patch.
        const dmx::DmxEngine::Operation op(_dmx_engine);
        // The opened show's own fixtures, or none when it carries no library, replace the previous
        // show's before the catalogs are reloaded.
        fixture_catalog::set_session_fixtures(section_or(_project, "fixture_library", json::Value::array()));
        _reload_fixture_catalogs();
        _show_mode_cfg = section_or(_project, "show_mode", _default_show_mode_section());
        // Held in the types the runtime reads, so that a hand-edited value cannot stop the remote sync.
        _remote_cfg =
            remote_rules::normalized_remote_section(section_or(_project, "remote", _default_remote_section()));
        _release_control = false;
        _sync_ui_from_project(true);
        _update_window_title();
        _go_home();
    }
    workspace_log().info("Project loaded: %s", chosen);

    std::vector<std::string> issues;
    try {
        // The checks only advise: the show is already open and pushed at this point, so a failure
        // in them is logged as a warning and takes nothing back.
        issues = _validate_project_on_load();
    } catch (...) {
        workspace_log().log_error(log::Level::Warning, std::current_exception(), "Checking the loaded project failed");
        return;
    }
    if (issues.empty())
        return;
    QStringList bullets;
    for (const auto& issue : issues)
        bullets << QStringLiteral("\u2022 ") + QString::fromStdString(issue);
    const QString body = bullets.join(QStringLiteral("\n\n"));
    // With `this` as the timer's context, the alert is dropped if the workspace is destroyed
    // before the delay ends. The text is captured by value because the locals are gone by then.
    QTimer::singleShot(LOAD_ISSUES_DELAY_MS, this, [this, body] {
        _runtime_bridge->show_alert(QStringLiteral("Project loaded with issues"), body, QStringLiteral("warning"));
    });
}

// ---------------------------------------------------------------- Save, Save As

void ServerQmlWorkspace::_store_home_state()
{
    _project.set_section("zones", _home->flush_zones_to_project());
    _store_tracking_now();
    _project.set_section("home_canvas", _home->export_home_canvas_section());
    _update_app_state();
}

bool ServerQmlWorkspace::fileSave()
{
    return guarded_bool([this] { return _save({}); });
}

bool ServerQmlWorkspace::fileSaveAs()
{
    return guarded_bool([this] { return _save_as({}); });
}

// Returns true only when the file has been written. `after_asked` matters just for a project
// without a path, which goes through _save_as; it may be empty.
bool ServerQmlWorkspace::_save(const std::function<void()>& after_asked)
{
    if (!_project.file_path())
        return _save_as(after_asked);
    _store_home_state();
    _embed_fixture_library();
    // No target means the project's own path, which the check above has made sure of.
    return _write_project(std::nullopt);
}

// False covers three cases: cancelled, failed, or waiting for the answer about replacing a file.
// In the last case the write happens later in the accept callback, which then calls `after_asked`;
// on a direct write it is left to the caller, who sees true.
bool ServerQmlWorkspace::_save_as(const std::function<void()>& after_asked)
{
    const QString chosen =
        _file_dialogs->save_file(QStringLiteral("Save Project As"), _suggest_default_path(), _project_filter());
    // Checked before anything is stored, so cancelling leaves the project's sections as they were.
    if (chosen.isEmpty())
        return false;
    _store_home_state();
    _embed_fixture_library();
    const fs::path target = project_target(chosen);
    std::error_code ec;
    // The dialog asked about the name it was given; a file under the name we made of it has not
    // been asked about yet.
    if (target != fs::path(chosen.toStdString()) && fs::exists(target, ec)) {
        RuntimeConfirmOptions options;
        options.confirm_label = QStringLiteral("Replace");
        options.severity = QStringLiteral("warning");
        // Target and continuation are copied, as this function has returned by the time the user
        // answers. A plain Save or Save As passes an empty continuation, so it is tested before
        // the call.
        options.on_accept = [this, target, after_asked] {
            guarded([&] {
                if (_write_project(target) && after_asked)
                    after_asked();
            });
        };
        _runtime_bridge->request_confirm(QStringLiteral("Replace File?"),
                                         QStringLiteral("\"%1\" already exists in %2.\n\nDo you want to replace it?")
                                             .arg(path_text(target.filename()), path_text(target.parent_path())),
                                         std::move(options));
        return false;
    }
    return _write_project(target);
}

// The one place where the project goes to disk. Without a target the project must already have a
// path, since it is dereferenced for the messages. A failure is logged, shown and returned as
// false, not thrown, so callers need only look at the result.
bool ServerQmlWorkspace::_write_project(const std::optional<fs::path>& target)
{
    const fs::path where = target ? *target : *_project.file_path();
    try {
        _project.save(target);
    } catch (const std::exception& e) {
        workspace_log().log_error(log::Level::Error, std::current_exception(),
                                  target ? "Failed to save project as: %s" : "Failed to save project: %s", where);
        _show_error(target ? QStringLiteral("Save As error") : QStringLiteral("Save error"),
                    QString::fromUtf8(e.what()));
        // The sections pulled in before the write may have marked the project modified.
        _update_app_state();
        return false;
    }
    _update_app_state();
    workspace_log().info(target ? "Project saved as: %s" : "Project saved: %s", where);
    return true;
}

// ---------------------------------------------------------------- load validation

bool ServerQmlWorkspace::_has_dmx_output_configured() const
{
    // The section is a temporary that lives to the end of this expression, long enough for the
    // references taken inside the search.
    return has_enabled_row(_project.get_section("network", json::Value()), "out");
}

bool ServerQmlWorkspace::_has_dmx_input_configured() const
{
    return has_enabled_row(_project.get_section("network", json::Value()), "in");
}

// Compares the show with this machine and returns one text per problem, empty when there is none.
// It changes nothing. The three checks are independent: network interface, MIDI input, fixture
// types.
std::vector<std::string> ServerQmlWorkspace::_validate_project_on_load() const
{
    std::vector<std::string> issues;

    const json::Value network = section_or(_project, "network", json::Value::object());
    // The interface matters only when some universe is enabled, whichever way it goes; a show
    // without DMX rows raises no network issue.
    if (has_enabled_row(network, nullptr)) {
        const json::Value bind = member_or(network, "bind_ip", json::Value(""));
        const std::string saved = loose::strip_copy(loose::text_form(bind));
        if (saved.empty()) {
            issues.emplace_back("No network interface selected. Open Network settings to configure DMX output.");
        } else {
            std::set<std::string> present;
            for (const auto& nic : dmx::ipv4_nics())
                present.insert(nic.ip);
            if (!present.contains(saved))
                issues.push_back("Network interface (" + saved +
                                 ") is no longer available. Open Network settings to select a valid interface.");
        }
    }

    // The MIDI input the show's mappings name; a missing MIDI service is no issue of the show's.
    try {
        const json::Value mappings = section_or(_project, "external_mappings", json::Value::object());
        const json::Value midi = member_or(mappings, "midi", json::Value::object());
        const std::string device = loose::text_form(member_or(midi, "device_name", json::Value("")));
        // A device is looked for only when MIDI is enabled and named. If the runtime gives no list
        // of ports, nothing can be said about the device and no issue is added.
        if (loose::member_truthy(midi, "enabled", false) && !device.empty())
            if (const auto ports = _mappings_runtime->midi_input_names())
                if (std::find(ports->begin(), ports->end(), device) == ports->end())
                    issues.push_back("MIDI device \"" + device +
                                     "\" is not connected. Open Controls settings to select a different device.");
    } catch (...) {
    }

    // Named rather than passed as a temporary, because `patch` may refer to it for the rest of the
    // function.
    const json::Value no_patch = json::Value::object();
    const json::Value& patch = section_ref_or(_project, "patch", no_patch);
    const auto catalog = fixture_catalog::build_fixture_catalog();
    // A set, so a type used by many fixtures is reported once and in sorted order: rows with "b",
    // "a", "b" give a count of 2 and the list "a, b".
    std::set<std::string> missing;
    for (const auto& fixture : list_member(patch, "fixtures")) {
        if (!fixture.is_object())
            continue;
        const std::string type_id = loose::text_form(member_or(fixture, "fixture_type_id", json::Value("")));
        if (!type_id.empty() && !catalog.contains(type_id))
            missing.insert(type_id);
    }
    if (!missing.empty()) {
        std::string ids;
        for (const auto& id : missing)
            ids += (ids.empty() ? "" : ", ") + id;
        issues.push_back(std::to_string(missing.size()) +
                         " fixture type(s) referenced in this show are not available here: " + ids +
                         ". Those fixtures will produce no DMX output. Select a missing fixture in the layout to "
                         "import it from the show file.");
    }
    return issues;
}

// ---------------------------------------------------------------- embedded fixture library

void ServerQmlWorkspace::_embed_fixture_library()
{
    const auto catalog = fixture_catalog::build_fixture_catalog();
    const json::Value no_patch = json::Value::object();
    const json::Value& patch = section_ref_or(_project, "patch", no_patch);
    json::Value library = json::Value::array();
    for (const auto& fixture : list_member(patch, "fixtures")) {
        if (!fixture.is_object())
            continue;
        const std::string type_id = loose::text_form(member_or(fixture, "fixture_type_id", json::Value("")));
        if (type_id.empty())
            continue;
        if (auto it = catalog.find(type_id); it != catalog.end())
            library.push_back(it->second);
    }
    _project.set_section("fixture_library", std::move(library));
}

// Refreshes both readers of the catalog, the engine and the info panel, which may not exist. The
// operation is held here as well as by callers, so engine operations nest; a caller that also
// pushes a show needs its own around both steps.
void ServerQmlWorkspace::_reload_fixture_catalogs()
{
    const dmx::DmxEngine::Operation op(_dmx_engine);
    _dmx_engine->reload_catalog();
    if (_home->fixture_info_panel)
        _home->fixture_info_panel->reload_fixture_catalog();
}

// Copies a fixture type carried by the show into the user's library, then reloads the catalogs and
// pushes the show again so that its fixtures can use the type. Each failure returns before the
// home state is stored or anything is reloaded.
void ServerQmlWorkspace::importSessionFixtureToLibrary(const QString& fixture_type_id)
{
    guarded([&] {
        const std::string id = fixture_type_id.toStdString();
        std::optional<fs::path> written;
        try {
            // Two kinds of failure: an exception is an error and is logged, while an empty result
            // means nothing was written and is explained to the user below.
            written = fixture_catalog::save_session_fixture_to_library(id);
        } catch (const std::exception& e) {
            workspace_log().log_error(log::Level::Error, std::current_exception(),
                                      "Failed to import session fixture %r", id);
            _show_error(QStringLiteral("Import failed"), QString::fromUtf8(e.what()));
            return;
        }
        if (!written) {
            QString body = QStringLiteral("No embedded definition found for '%1'.").arg(fixture_type_id);
            if (fixture_catalog::get_session_fixture(id)) {
                // The show has it, but its id cannot name a file in the library.
                try {
                    // Called for its exception alone: the path is not used, but the DataError's
                    // text tells the user more than the general message. If it does not throw, the
                    // general message stands.
                    fixture_builder::safe_child_path(app_paths::get_user_fixtures_dir(), id, ".json");
                } catch (const DataError& e) {
                    body = QString::fromUtf8(e.what());
                }
            }
            _runtime_bridge->show_alert(QStringLiteral("Import failed"), body, QStringLiteral("warning"));
            return;
        }
        // The reload below takes the show from the project: what the home page holds and has not
        // stored yet (the last moves) goes there first, as before a settings save's reload.
        _store_home_state();
        {
            // One operation spans the reload and the sync, as in New and Open, so the output does
            // not run the new catalog with the old push in between.
            const dmx::DmxEngine::Operation op(_dmx_engine);
            _reload_fixture_catalogs();
            _sync_ui_from_project();
        }
        _runtime_bridge->show_alert(QStringLiteral("Fixture imported"),
                                    QStringLiteral("'%1' has been added to your fixture library.").arg(fixture_type_id),
                                    QStringLiteral("info"));
    });
}

}  // namespace bl
