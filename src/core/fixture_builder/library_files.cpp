/*
 * Turns fixture library files into FixtureDef records and back. Loading runs from read_json_file
 * through collect_fixture_maps to FixtureDef::from_dict; saving runs from to_dict through
 * library_document to write_json_file. A save either edits the file the fixture came from or makes
 * a one-entry file in the user folder, and an export makes a one-entry file at a given path.
 * Nothing is remembered between calls, so a save with a source path reads an existing file afresh
 * before rewriting it.
 */
#include "core/fixture_builder/library_files.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/fixture_builder/safe_file_name.h"
#include "core/loose.h"

#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace bl::fixture_builder {

namespace fs = std::filesystem;
using json::Value;

namespace {

// The maps a picked file offers, by the accepted shapes in order.
std::vector<const Value*> collect_fixture_maps(const Value& doc)
{
    // These pointers lead into `doc`, so the caller must keep it alive and unchanged while using
    // them.
    std::vector<const Value*> out;
    auto take_maps = [&](const Value& list) {
        for (const Value& v : list)
            if (v.is_object())
                out.push_back(&v);
    };
    if (doc.is_object()) {
        // A "fixtures" list wins over "modes": an object holding both gives only the listed maps.
        // When "fixtures" is there but is no list, the object still counts as a single fixture if
        // it has "modes".
        const auto it = doc.find("fixtures");
        if (it != doc.end() && it->is_array())
            take_maps(*it);
        else if (doc.contains("modes"))
            out.push_back(&doc);
    } else if (doc.is_array()) {
        take_maps(doc);
    }
    return out;
}

std::string qt_error_text(const QSaveFile& file) { return file.errorString().toStdString(); }

}  // namespace

json::Value library_document(json::Value entries)
{
    Value doc = Value::object();
    doc["fixtures"] = std::move(entries);
    return doc;
}

json::Value read_json_file(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError::from_errno(errno, path.string());
    std::string bytes;
    char buf[65536];
    for (;;) {
        // One read may give fewer bytes than asked for, so the loop runs until 0 marks the end of
        // the file. A read interrupted by a signal (EINTR) is tried again.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Kept before close, which may overwrite errno.
            const int err = errno;
            ::close(fd);
            throw FileError::from_errno(err, path.string());
        }
    }
    ::close(fd);
    return json::parse(bytes);
}

void write_json_file(const fs::path& path, const json::Value& value, const json::WriteOptions& form)
{
    // The text is made before the file is opened, so a value that fails to convert leaves the disk
    // untouched.
    const std::string text = json::dump(value, form);
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly))
        throw FileError("Cannot write " + path.string() + ": " + qt_error_text(file), path.string());
    const auto size = static_cast<qint64>(text.size());
    // A short count is a failure too. After cancelWriting the new content can no longer be
    // committed, and `path` keeps what it had.
    if (file.write(text.data(), size) != size) {
        const std::string why = qt_error_text(file);
        file.cancelWriting();
        throw FileError("Cannot write " + path.string() + ": " + why, path.string());
    }
    // Only commit puts the new content at `path`. Buffered bytes are flushed here as well, so a
    // full disk may show up only now.
    if (!file.commit())
        throw FileError("Cannot write " + path.string() + ": " + qt_error_text(file), path.string());
}

std::vector<FixtureDef> load_fixture_defs_from_file(const fs::path& path)
{
    Value doc;
    try {
        doc = read_json_file(path);
    } catch (const Error& e) {
        throw DataError(std::string("Cannot read fixture file: ") + e.what(), e.what());
    }
    const std::vector<const Value*> maps = collect_fixture_maps(doc);
    if (maps.empty())
        throw DataError("No fixture definitions found in selected file.");
    std::vector<FixtureDef> out;
    out.reserve(maps.size());
    // One unreadable definition fails the whole load. The index counts the collected maps from 1,
    // not the raw list: in [5, {bad map}] the 5 was skipped earlier, so the message says index 1.
    for (std::size_t i = 0; i < maps.size(); ++i) {
        try {
            out.push_back(FixtureDef::from_dict(*maps[i]));
        } catch (const Error& e) {
            throw DataError("Invalid fixture definition at index " + std::to_string(i + 1) + ": " + e.what(), e.what());
        }
    }
    return out;
}

fs::path save_fixture_file(const FixtureDef& fixture, const std::optional<fs::path>& source_path,
                           const std::optional<std::string>& source_id)
{
    Value entry = fixture.to_dict();
    if (source_path) {
        // Rewriting the file the fixture came from: its other entries stay as they are.
        // A file that cannot be read or parsed is an error, never silently replaced.
        Value entries = Value::array();
        // symlink_status does not follow links, so a dangling link counts as existing and its
        // failed read is reported. When nothing is there, the list stays empty and the file is
        // created with this one entry.
        if (fs::exists(fs::symlink_status(*source_path))) {
            const Value doc = read_json_file(*source_path);
            if (doc.is_object() && doc.contains("fixtures") && doc["fixtures"].is_array())
                entries = doc["fixtures"];
        }
        // The old id finds the entry after a rename: with source_id "spot_a" and a fixture now
        // called "spot_b", the "spot_a" entry is replaced where it stands.
        const std::string& id = source_id ? *source_id : fixture.fixture_type_id;
        bool replaced = false;
        for (Value& e : entries) {
            if (e.is_object() && e.contains("fixture_type_id") && e["fixture_type_id"].is_string() &&
                e["fixture_type_id"].get_ref<const std::string&>() == id) {
                e = entry;
                replaced = true;
                // Only the first entry with the id is replaced.
                break;
            }
        }
        if (!replaced)
            entries.push_back(std::move(entry));
        write_json_file(*source_path, library_document(std::move(entries)), json::ascii_file_form());
        return *source_path;
    }

    const fs::path folder = app_paths::get_user_fixtures_dir();
    // The name is checked before make_dirs runs, so a refused id creates no folder.
    const fs::path target = safe_child_path(folder, fixture.fixture_type_id, ".json");
    app_paths::make_dirs(target.parent_path());
    Value entries = Value::array();
    entries.push_back(std::move(entry));
    write_json_file(target, library_document(std::move(entries)), json::ascii_file_form());
    return target;
}

fs::path export_fixture_file(const FixtureDef& fixture, const fs::path& target_path)
{
    // A bare name such as "spot.json" has an empty parent path, and then there is no folder to
    // create.
    const fs::path folder = target_path.parent_path();
    if (!folder.empty())
        app_paths::make_dirs(folder);
    Value entries = Value::array();
    entries.push_back(fixture.to_dict());
    write_json_file(target_path, library_document(std::move(entries)), json::ascii_file_form());
    return target_path;
}

}  // namespace bl::fixture_builder
