// The fixture builder's way in and out: a new fixture type, imports from a fixture library JSON
// file and from a GDTF file, saving into the user fixture library, exporting a copy, clearing.
// Files are read, checked and written only by the fixture library.

#include "core/app_paths.h"
#include "core/fixture_builder/gdtf_import.h"
#include "core/fixture_builder/library_files.h"
#include "core/fixture_builder/names.h"
#include "core/fixture_builder/validation.h"
#include "core/log.h"
#include "ui/fixture_builder/fixture_builder_bridge.h"
#include "ui/fixture_builder/fixture_modes_model.h"

#include <QDir>

#include <exception>

namespace bl {

namespace fb = fixture_builder;

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.fixture_builder_bridge"); }

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

const QString FIXTURE_FILTER = QStringLiteral("Fixture Library (*.json);;All Files (*.*)");

}  // namespace

void FixtureBuilderBridge::_apply_fixture(fb::FixtureDef fixture)
{
    fixture_ = std::move(fixture);
    // Must follow the assignment: the model is given the address of the value inside fixture_,
    // which only now is the new fixture.
    modes_model_->set_fixture(&*fixture_);
    // An editor opened on the previous fixture would save into a mode of this one.
    if (editing_row_ || attr_model_)
        _close_editor();
    _set_error(QString());
    // Sent last, so that a page reading its properties on this signal finds the modes, the editor
    // and the error text already settled.
    emit _stateChanged();
}

// Replaces a held fixture at once, without the question that the two imports ask first.
void FixtureBuilderBridge::newFixture(const QString& manufacturer, const QString& model)
{
    const QString maker = manufacturer.trimmed();
    const QString name = (model.isEmpty() ? QStringLiteral("New Fixture") : model).trimmed();
    fb::FixtureDef fixture;
    fixture.manufacturer = maker.toStdString();
    fixture.model = name.toStdString();
    // The id is built from the trimmed manufacturer and model, so both must be set before this
    // call.
    fixture.fixture_type_id = fb::build_fixture_id(fixture.manufacturer, fixture.model);
    _apply_fixture(std::move(fixture));
}

void FixtureBuilderBridge::clearFixture()
{
    fixture_.reset();
    // The model is detached and the editor closed before _stateChanged goes out, so the page does
    // not read rows of a fixture that is gone.
    modes_model_->set_fixture(nullptr);
    _close_editor();
    _set_error(QString());
    emit _stateChanged();
}

void FixtureBuilderBridge::importLocal()
{
    // The callback may wait in pending_, which is a member of this object, so the captured pointer
    // is still valid when pending_ runs it.
    _replace_then([this] { _do_import_local(); });
}

void FixtureBuilderBridge::importGdtf()
{
    _replace_then([this] { _do_import_gdtf(); });
}

// Agreeing does not drop the held fixture. It only starts the load, which replaces the fixture
// once a file has been read, so a cancelled picker or a failed read leaves the old one in place.
// Declining needs no callback, as nothing has changed yet.
void FixtureBuilderBridge::_replace_then(std::function<void()> load)
{
    if (!fixture_) {
        load();
        return;
    }
    _confirm(QStringLiteral("Replace Fixture"), QStringLiteral("A fixture is already loaded. Replace it?"),
             std::move(load), QStringLiteral("Replace"));
}

void FixtureBuilderBridge::_do_import_local()
{
    // Declared outside the try block so that the fixture is applied after it. The block covers the
    // folder lookup, the picker and the reading, and a failure in any of them is logged and shown
    // on the page.
    std::vector<fb::FixtureDef> defs;
    try {
        const QString folder = qpath(app_paths::get_user_fixtures_dir());
        const QString path = _dialogs().open_file(QStringLiteral("Import Local Fixture"), folder, FIXTURE_FILTER);
        // An empty path means the picker was cancelled, which is not an error: the fixture and the
        // error text stay as they were.
        if (path.isEmpty())
            return;
        defs = fb::load_fixture_defs_from_file(path.toStdString());
    } catch (const std::exception& e) {
        // std::current_exception gives the exception only while it is being handled, so the
        // logging has to happen inside the catch block.
        logger().log_error(log::Level::Error, std::current_exception(), "Local fixture import failed: %s", e.what());
        _set_error(QString::fromUtf8(e.what()));
        return;
    }
    if (defs.size() > 1) {
        _alert(QStringLiteral("Invalid Fixture File"),
               QStringLiteral("Local fixture import only supports JSON files containing exactly one fixture."),
               QStringLiteral("warning"));
        return;
    }
    _apply_fixture(std::move(defs.front()));
}

void FixtureBuilderBridge::_do_import_gdtf()
{
    std::optional<fb::FixtureDef> fixture;
    try {
        // Starts in the home folder, whereas the local import starts in the user fixture folder.
        const QString path = _dialogs().open_file(QStringLiteral("Import GDTF"), QDir::homePath(),
                                                  QStringLiteral("GDTF Files (*.gdtf);;All Files (*.*)"));
        if (path.isEmpty())
            return;
        fixture = fb::parse_gdtf_fixture(path.toStdString());
    } catch (const std::exception& e) {
        logger().log_error(log::Level::Error, std::current_exception(), "GDTF import failed: %s", e.what());
        _set_error(QString::fromUtf8(e.what()));
        return;
    }
    // Reached only when a file was picked and the parser returned without throwing.
    _apply_fixture(std::move(*fixture));
}

void FixtureBuilderBridge::saveToLibrary()
{
    // A missing fixture is turned into a problem text like any validation failure, so one branch
    // below reports both and the code after it can rely on fixture_ being set.
    std::optional<std::string> problem =
        fixture_ ? fb::validate_library(*fixture_) : std::optional<std::string>("No fixture defined.");
    if (problem) {
        const QString msg = QString::fromStdString(*problem);
        _set_error(msg);
        // A failed save is reported twice: as the page's error text and as a signal carrying the
        // same message. The catch block below does the same.
        emit saveToLibraryFailed(msg);
        return;
    }
    std::filesystem::path written;
    try {
        // The library makes the file name from the id: a plain name inside the user folder, or a
        // refusal, whatever an imported file put there.
        written = fb::save_fixture_file(*fixture_);
    } catch (const std::exception& e) {
        logger().log_error(log::Level::Error, std::current_exception(), "Fixture save failed: %s", e.what());
        const QString msg = QString::fromUtf8(e.what());
        _set_error(msg);
        emit saveToLibraryFailed(msg);
        return;
    }
    logger().info("Fixture saved to library: %s", written.string());
    // Both signals are sent only after the file is written; the second also carries the path the
    // library returned.
    emit librarySaved();
    emit savedToLibrary(qpath(written));
}

// Runs the same validation as a library save, but failures go only to the error text, and
// librarySaved is not sent because the copy goes to a path the user picks.
void FixtureBuilderBridge::exportCopy()
{
    std::optional<std::string> problem =
        fixture_ ? fb::validate_library(*fixture_) : std::optional<std::string>("No fixture defined.");
    if (problem) {
        _set_error(QString::fromStdString(*problem));
        return;
    }
    std::filesystem::path written;
    try {
        // The id only proposes a file name, which the user can change in the picker: "acme_par"
        // suggests acme_par.json in the home folder, and an empty id suggests fixture.json.
        const QString id = fixture_->fixture_type_id.empty() ? QStringLiteral("fixture")
                                                             : QString::fromStdString(fixture_->fixture_type_id);
        const QString proposed = QDir(QDir::homePath()).filePath(id + QStringLiteral(".json"));
        const QString path = _dialogs().save_file(QStringLiteral("Export Fixture"), proposed, FIXTURE_FILTER);
        if (path.isEmpty())
            return;
        written = fb::export_fixture_file(*fixture_, path.toStdString());
    } catch (const std::exception& e) {
        logger().log_error(log::Level::Error, std::current_exception(), "Fixture export failed: %s", e.what());
        _set_error(QString::fromUtf8(e.what()));
        return;
    }
    // Reports the path returned by the export call, not the one picked in the dialog.
    emit exportedCopy(qpath(written));
}

}  // namespace bl
