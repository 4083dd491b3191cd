/*
 * Builds DMX frames from the patch, the catalog, control values, ownership, mask factors, show
 * mode and fades. The setters change working members, bind names to numbered slots and publish a
 * snapshot; a build takes one snapshot and reads its settings from that alone. Slot first[row] + k
 * stands for attribute k of a patch row, and the value, allowed and recorded output arrays share
 * this numbering, which holds for one layout only. Builds report back through record_, under its
 * mutex: the values they wrote and the fades they found over, which the main thread's methods take
 * in later.
 */
#include "dmx/engine/frame_builder.h"

#include "core/keyed_hash.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/numeric.h"
#include "core/text_scan.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace bl::dmx::engine {

namespace {

log::Logger& logger() { return log::get_logger("dmx.engine"); }

// A negative value gives 0, and 70000 on a 16-bit attribute gives 65535.
std::int64_t clamp_value(std::int64_t v, std::int64_t max_value)
{
    return std::max<std::int64_t>(0, std::min(v, max_value));
}

// Offsets outside 1..512 were left out at intake: a 16-bit attribute missing one of its two
// offsets writes its other byte alone.
void write_value(Frame& frame, std::int64_t start_ch, const ModeAttribute& a, std::int64_t v)
{
    // The value 4660 (0x1234) puts 18 on the coarse channel and 52 on the fine one. Each index is
    // checked by itself, so a fixture that runs past channel 512 loses only the bytes beyond the
    // end.
    if (a.wide) {
        if (a.coarse) {
            const std::int64_t i = start_ch + *a.coarse - 1;
            if (i >= 0 && i < 512)
                frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((v >> 8) & 255);
        }
        if (a.fine) {
            const std::int64_t j = start_ch + *a.fine - 1;
            if (j >= 0 && j < 512)
                frame[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(v & 255);
        }
    } else if (a.coarse) {
        const std::int64_t i = start_ch + *a.coarse - 1;
        if (i >= 0 && i < 512)
            frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 255);
    }
}

// Callers pass -1 for a missing offset, so an index off the frame has to read as 0 and not touch
// the array.
std::uint8_t byte_at(const Frame& frame, std::int64_t i)
{
    return (i >= 0 && i < 512) ? frame[static_cast<std::size_t>(i)] : 0;
}

// The console's value on an attribute's channels; a byte without an offset in 1..512 reads 0.
std::int64_t input_value(const Frame& frame, std::int64_t start_ch, const ModeAttribute& a)
{
    const std::int64_t ci = a.coarse ? start_ch + *a.coarse - 1 : -1;
    // Coarse 18 and fine 52 read back as 18 * 256 + 52 = 4660.
    if (a.wide)
        return (std::int64_t{byte_at(frame, ci)} << 8) | byte_at(frame, a.fine ? start_ch + *a.fine - 1 : -1);
    return byte_at(frame, ci);
}

// Mask attenuation takes an intensity down, after the value was recorded.
std::int64_t attenuated(std::int64_t v, const ModeAttribute& a, double attenuation)
{
    // Written as a negated comparison so that a NaN factor leaves the value alone, as 0 and
    // negative factors do.
    if (!a.is_intensity || !(attenuation > 0.0))
        return v;
    // 200 with a factor of 0.25 gives 150; a factor above 1 would make the value negative and is
    // brought to 0.
    return static_cast<std::int64_t>(clamp_nan_high(std::trunc(static_cast<double>(v) * (1.0 - attenuation)), 0.0,
                                                    static_cast<double>(a.max_value())));
}

}  // namespace

// The integer reading is tried before the float one, and fractions are cut toward zero. What reads
// as neither, or as NaN, gives 0. The result is not yet in an attribute's range: apply_control
// clamps it for each slot.
std::int64_t control_raw_value(const json::Value& v)
{
    if (v.is_number_integer() || v.is_boolean())
        return loose::to_int(v).value_or(0);
    if (const auto i = loose::to_int(v))
        return *i;
    const auto f = loose::to_float(v);
    if (!f || std::isnan(*f))
        return 0;
    // Casting a double outside the 64-bit range is undefined, so both ends are cut off a little
    // inside the limits of about 9.22e18. Infinities end here too.
    if (*f >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (*f <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(*f));
}

FrameBuilder::FrameBuilder() : catalog_(std::make_shared<const TypedCatalog>())
{
    // An empty layout is bound at once, so that the members and the published arrays agree in size
    // before the first patch arrives.
    rebind_all(std::make_shared<PatchLayout>());
}

void FrameBuilder::set_patch(const json::Value& patch)
{
    // Taken in while layout_ is still the one the latest values were recorded under; the filter
    // below then drops the fixtures that leave the patch.
    commit_last_output();
    std::vector<PatchRow> rows = patch_rows(patch);
    std::unordered_map<std::string, std::int64_t, KeyedHash> universes;
    // When an id stands on several valid rows, the last of them decides its universe. Rows that
    // are not valid give none.
    for (const PatchRow& r : rows)
        if (!r.fixture_id.empty() && r.valid)
            universes[r.fixture_id] = r.patch_universe;
    fixture_universes_ = std::move(universes);
    patch_empty_ = !patch.is_object() || patch.empty();
    auto layout = std::make_shared<PatchLayout>();
    layout->rows = std::move(rows);
    // Published with the new layout below, in one piece.
    take_ended_fades();
    if (patch_empty_) {
        fades_.clear();
        last_output_.clear();
    } else {
        // Every row's id counts here, valid or not, so a fixture whose channel no longer reads as
        // a number keeps its fade and last output.
        std::unordered_set<std::string, KeyedHash> ids;
        for (const PatchRow& r : layout->rows)
            ids.insert(r.fixture_id);
        std::erase_if(fades_, [&](const auto& kv) { return !ids.count(kv.first); });
        std::erase_if(last_output_, [&](const auto& kv) { return !ids.count(kv.first); });
    }
    rebind_all(std::move(layout));
}

void FrameBuilder::set_catalog(TypedCatalog catalog)
{
    commit_last_output();
    // The catalog before stays alive as long as some layout holds it, because that layout's
    // resolved modes point into it.
    catalog_ = std::make_shared<const TypedCatalog>(std::move(catalog));
    // The same rows against the new catalog, with fresh once-only warnings.
    auto layout = std::make_shared<PatchLayout>();
    // Copied and not moved: the resolved entries of a layout point into its own rows, and a build
    // may still be reading the old layout.
    layout->rows = layout_->rows;
    rebind_all(std::move(layout));
}

namespace {

using Object = json::Value::object_t;

// The member under key, looked for first at `hint` (its place when the caller's map walks in step
// with ours), then through the whole object.
const json::Value* member_near(const json::Value& object, std::string_view key, std::size_t hint)
{
    const Object* members = object.get_ptr<const Object*>();
    if (!members)
        return nullptr;
    // The hint may be out of date or past the end. The key is compared before the member is used,
    // and a mismatch falls through to the full walk, so a wrong hint costs time but does not
    // change the result.
    if (hint < members->size()) {
        const auto& [k, v] = *(members->begin() + static_cast<std::ptrdiff_t>(hint));
        if (text_scan::same_short_text(k, key))
            return &v;
    }
    for (const auto& [k, v] : *members)
        if (text_scan::same_short_text(k, key))
            return &v;
    return nullptr;
}

// A member by key without making a key string.
const json::Value* member(const json::Value& object, std::string_view key)
{
    const Object* members = object.get_ptr<const Object*>();
    if (!members)
        return nullptr;
    for (const auto& [k, v] : *members)
        if (text_scan::same_short_text(k, key))
            return &v;
    return nullptr;
}

// Gives null alike for an entry that is not a map, one without "attrs" and one whose "attrs" is
// not a map; callers treat the three as the same shape.
const json::Value* attrs_of(const json::Value& entry)
{
    const json::Value* attrs = member(entry, "attrs");
    return attrs && attrs->is_object() ? attrs : nullptr;
}

// The whole controls map hardly stays in cache from one update to the next, and every entry of it
// is a separate allocation reached through the one before: walked in order, each update waits for
// some 25,000 loads one after another. The walk asks for a batch of fixtures ahead, level by level,
// so that the loads of a level overlap. Only hints: nothing here decides anything.
constexpr std::size_t PREFETCH_BATCH = 16;

void prefetch_members(const json::Value& v)
{
    if (const Object* o = v.get_ptr<const Object*>())
        __builtin_prefetch(o);
}

// Counts on the members lying in one contiguous array, and asks for it in steps of 64 bytes, one
// hint for each cache line of that size.
void prefetch_storage(const json::Value& v)
{
    const Object* o = v.get_ptr<const Object*>();
    if (!o || o->empty())
        return;
    const char* first = reinterpret_cast<const char*>(o->data());
    const char* end = reinterpret_cast<const char*>(o->data() + o->size());
    for (const char* p = first; p < end; p += 64)
        __builtin_prefetch(p);
}

// Each loop reads only what an earlier loop has asked for: the entries' member lists, their
// storage, the attrs maps, then the controls inside them. Joining the loops would read a level
// right after its hint, and the loads would wait for one another again.
void prefetch_fixtures(Object::const_iterator first, Object::const_iterator last)
{
    using It = Object::const_iterator;
    for (It it = first; it != last; ++it)
        prefetch_members(it->second);
    for (It it = first; it != last; ++it)
        prefetch_storage(it->second);
    // Has room for one batch, so the range passed in must not hold more than PREFETCH_BATCH
    // fixtures.
    std::array<const json::Value*, PREFETCH_BATCH> attrs{};
    std::size_t n = 0;
    for (It it = first; it != last; ++it)
        if (const json::Value* a = attrs_of(it->second)) {
            attrs[n++] = a;
            prefetch_members(*a);
        }
    for (std::size_t i = 0; i < n; ++i)
        prefetch_storage(*attrs[i]);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& [name, ctl] : attrs[i]->get_ref<const Object&>())
            prefetch_members(ctl);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& [name, ctl] : attrs[i]->get_ref<const Object&>())
            if (const Object* o = ctl.get_ptr<const Object*>(); o && !o->empty())
                __builtin_prefetch(o->data());
}

std::int64_t control_value_of(const json::Value& ctl)
{
    const json::Value* v = member(ctl, "value");
    // A control that is not a map, or has no "value", counts as 0.
    if (!v)
        return 0;
    if (const auto* i = v->get_ptr<const json::Value::number_integer_t*>())
        return *i;
    return control_raw_value(*v);
}

}  // namespace

// Copies one entry with no targets yet: the fixture has no effect on values_ until bind_fixture
// has run. The attributes keep the order of the map, because in-place updates compare them by
// position.
FrameBuilder::ControlFixture FrameBuilder::read_fixture(const std::string& id, const json::Value& entry)
{
    ControlFixture f;
    f.id = id;
    const json::Value* attrs = attrs_of(entry);
    // A fixture without attributes is still kept. It counts for controlled_universes_ and holds
    // its place, so that the next whole map can be walked in step.
    f.has_attrs = attrs != nullptr;
    if (!attrs)
        return f;
    f.attrs.reserve(attrs->size());
    for (const auto& [name, ctl] : attrs->items())
        f.attrs.push_back(ControlAttr{name, control_value_of(ctl), {}});
    return f;
}

void FrameBuilder::set_fixture_controls(const json::Value& controls)
{
    bool changed = false;
    // An attempt that fails midway may have written some values already. That leaves no trace,
    // because the path below replaces controls_ and fills values_ from zero again.
    if (update_controls_in_place(controls, changed)) {
        if (changed)
            publish(VALUES);
        return;
    }
    std::vector<ControlFixture> out;
    if (controls.is_object()) {
        out.reserve(controls.size());
        for (const auto& [id, entry] : controls.items())
            out.push_back(read_fixture(id, entry));
    }
    controls_ = std::move(out);
    // The index still holds positions in the old vector; index_controls makes it anew when someone
    // next needs it.
    control_index_valid_ = false;
    rebind_values();
    publish(VALUES);
}

void FrameBuilder::update_fixture_controls(const json::Value& controls, const std::vector<std::string>& fixture_ids)
{
    if (take_entries(controls, fixture_ids))
        publish(VALUES);
}

// Brings the listed fixtures in line with the map: one no longer in it is removed, a new one
// appended, one of the same shape updated in place and any other read and bound again. Returns
// whether anything changed and leaves publishing to the caller, so that update_pan_tilt can add
// its own writes to the same publication.
bool FrameBuilder::take_entries(const json::Value& controls, const std::vector<std::string>& fixture_ids)
{
    index_controls();
    bool changed = false;
    bool removed = false;
    for (const std::string& id : fixture_ids) {
        // Our fixtures keep the caller's order, so its entry is where ours is (or, new, at our end):
        // a move over a thousand fixtures does not walk the map once for each.
        const auto at = control_index_.find(id);
        const json::Value* entry =
            member_near(controls, id, at == control_index_.end() ? controls_.size() : at->second);
        if (!entry) {
            if (at == control_index_.end())
                continue;
            // The slots go back to 0 while the targets are still known; once the fixture is
            // erased, nothing leads to them.
            clear_fixture(controls_[at->second]);
            controls_.erase(controls_.begin() + static_cast<std::ptrdiff_t>(at->second));
            control_index_valid_ = false;
            // Every fixture behind the erased one has moved down by one, and the next id in the
            // list is looked up through this index.
            index_controls();
            removed = changed = true;
            continue;
        }
        if (at == control_index_.end()) {
            // New to the map: it joins at the end, where the caller's map appends it too, so that
            // the next whole map still walks in step.
            control_index_.emplace(id, controls_.size());
            controls_.push_back(read_fixture(id, *entry));
            if (const auto u = fixture_universes_.find(id); u != fixture_universes_.end())
                controlled_universes_.insert(u->second);
            bind_fixture(controls_.back());
            changed = true;
            continue;
        }
        ControlFixture& f = controls_[at->second];
        if (!update_fixture_in_place(f, *entry, changed)) {
            // Another shape: the fixture alone is bound again.
            clear_fixture(f);
            // Reads all attributes anew, so it does not matter how far the in-place attempt got.
            // Id and position stay the same, which keeps control_index_ valid.
            f = read_fixture(id, *entry);
            bind_fixture(f);
            changed = true;
        }
    }
    // Several fixtures can share a universe, so a removal cannot simply take its universe out; the
    // set is made again from the fixtures that remain.
    if (removed) {
        controlled_universes_.clear();
        for (const ControlFixture& f : controls_)
            if (const auto u = fixture_universes_.find(f.id); u != fixture_universes_.end())
                controlled_universes_.insert(u->second);
    }
    return changed;
}

// The short way for moves: pan, tilt and the other given attributes are written straight into
// fixtures already held, without reading the map. A fixture that lacks one of them goes through
// take_entries instead. All names are looked up before the first write, so each fixture is taken
// entirely one way or the other. The fixture_id pointers must not be null.
void FrameBuilder::update_pan_tilt(const json::Value& controls, const std::vector<PanTiltWrite>& writes)
{
    bool changed = false;
    std::vector<std::string> otherwise;
    for (const PanTiltWrite& w : writes) {
        const std::string& id = *w.fixture_id;
        ControlFixture* f = nullptr;
        // The position is a hint and counts only if the id there matches; otherwise the index is
        // brought up to date and asked.
        if (w.at < controls_.size() && text_scan::same_short_text(controls_[w.at].id, id)) {
            f = &controls_[w.at];
        } else {
            index_controls();
            if (const auto at = control_index_.find(id); at != control_index_.end())
                f = &controls_[at->second];
        }
        ControlAttr* pan = nullptr;
        ControlAttr* tilt = nullptr;
        if (f)
            for (ControlAttr& a : f->attrs) {
                if (a.name.size() == 3 && a.name == "pan")
                    pan = &a;
                else if (a.name.size() == 4 && a.name == "tilt")
                    tilt = &a;
            }
        // Used only once pan and tilt have been found, which implies that f is set.
        const auto held = [&](const std::string& name) -> ControlAttr* {
            for (ControlAttr& a : f->attrs)
                if (a.name == name)
                    return &a;
            return nullptr;
        };
        bool all_held = pan && tilt;
        if (all_held && w.others)
            for (const auto& other : *w.others)
                if (!held(other.first)) {
                    all_held = false;
                    break;
                }
        if (!all_held) {
            otherwise.push_back(id);
            continue;
        }
        const auto write = [&](ControlAttr& a, std::int64_t raw) {
            // Equal values are passed over, so a move that repeats the held position publishes
            // nothing.
            if (a.raw != raw) {
                a.raw = raw;
                apply_control(a);
                changed = true;
            }
        };
        write(*pan, w.pan);
        write(*tilt, w.tilt);
        if (w.others)
            for (const auto& [name, raw] : *w.others)
                write(*held(name), raw);
    }
    // Those taken from the map go out with the others, in one publication.
    if (!otherwise.empty() && take_entries(controls, otherwise))
        changed = true;
    if (changed)
        publish(VALUES);
}

// Must run before each use of control_index_. Whoever shifts or replaces entries of controls_
// clears the flag; appending keeps it valid, because the new id is added to the index as well.
void FrameBuilder::index_controls()
{
    if (control_index_valid_)
        return;
    control_index_.clear();
    control_index_.reserve(controls_.size());
    for (std::size_t i = 0; i < controls_.size(); ++i)
        control_index_.emplace(controls_[i].id, i);
    control_index_valid_ = true;
}

// Walks the map and controls_ side by side and takes the values as long as ids and attribute names
// agree in the same order. False asks the caller for a full rebuild.
bool FrameBuilder::update_controls_in_place(const json::Value& controls, bool& changed)
{
    // Anything that is not a map means no fixtures, which is already the state when controls_ is
    // empty.
    if (!controls.is_object())
        return controls_.empty();
    const auto& fixtures = controls.get_ref<const Object&>();
    if (fixtures.size() != controls_.size())
        return false;
    auto known = controls_.begin();
    std::size_t n = 0;
    for (auto it = fixtures.begin(); it != fixtures.end(); ++it, ++n) {
        // Runs at fixtures 0, 16, 32 and so on. With 20 fixtures the second batch is min(16, 20 -
        // 16) = 4, which keeps the end iterator inside the map.
        if (n % PREFETCH_BATCH == 0)
            prefetch_fixtures(it, it + static_cast<std::ptrdiff_t>(std::min(PREFETCH_BATCH, fixtures.size() - n)));
        const auto& [id, entry] = *it;
        // Stays within controls_ because the sizes were found equal above.
        ControlFixture& f = *known++;
        if (!text_scan::same_short_text(id, f.id) || !update_fixture_in_place(f, entry, changed))
            return false;
    }
    return true;
}

// Keeps the bound targets, which is right only while the attribute names are the same in number
// and order. A mismatch found partway returns false with the earlier attributes already written.
bool FrameBuilder::update_fixture_in_place(ControlFixture& f, const json::Value& entry, bool& changed)
{
    const json::Value* attrs = attrs_of(entry);
    if ((attrs != nullptr) != f.has_attrs)
        return false;
    if (!attrs)
        return true;
    const auto& items = attrs->get_ref<const Object&>();
    if (items.size() != f.attrs.size())
        return false;
    auto a = f.attrs.begin();
    for (const auto& [name, ctl] : items) {
        if (!text_scan::same_short_text(name, a->name))
            return false;
        const std::int64_t raw = control_value_of(ctl);
        if (raw != a->raw) {
            a->raw = raw;
            apply_control(*a);
            changed = true;
        }
        ++a;
    }
    return true;
}

// Finds the slots each control drives and writes its value there. An id patched on two rows, or a
// mode that lists a name twice, gives several targets for one control. The targets are slot
// numbers of the current layout, so every new layout needs this again.
void FrameBuilder::bind_fixture(ControlFixture& f)
{
    const PatchLayout& layout = *layout_;
    const auto rows = rows_by_id_.find(f.id);
    for (ControlAttr& a : f.attrs) {
        a.targets.clear();
        if (rows != rows_by_id_.end())
            for (const std::uint32_t b : rows->second) {
                // Not null, because rows_by_id_ lists only rows with a mode.
                const CatalogMode* mode = layout.resolved[b].mode;
                // The name table of a mode is filled the first time a fixture needs it and then
                // serves all fixtures of that mode.
                auto [names, fresh] = mode_slots_.try_emplace(mode);
                if (fresh)
                    for (std::size_t k = 0; k < mode->attributes.size(); ++k)
                        names->second[mode->attributes[k].name].push_back(static_cast<std::uint32_t>(k));
                // The control's name is compared as it stands with the catalog's lower-case form.
                // If the row's first slot is 40, its attribute 3 gives slot 43.
                if (const auto ks = names->second.find(a.name); ks != names->second.end())
                    for (const std::uint32_t k : ks->second)
                        a.targets.emplace_back(layout.first[b] + k, mode->attributes[k].max_value());
            }
        apply_control(a);
    }
}

// Puts the fixture's slots back to 0, the value of an attribute that no control names. It works
// from the bound targets, so it has to come before they are replaced.
void FrameBuilder::clear_fixture(const ControlFixture& f)
{
    for (const ControlAttr& a : f.attrs)
        for (const auto& [slot, max_value] : a.targets)
            values_[slot] = 0;
}

// The raw value is kept as given and clamped per target, since one control can drive slots of
// different width: 300 becomes 255 on an 8-bit slot and stays 300 on a 16-bit one.
void FrameBuilder::apply_control(const ControlAttr& a)
{
    for (const auto& [slot, max_value] : a.targets)
        values_[slot] = clamp_value(a.raw, max_value);
}

// Any owner other than the exact text "idle" counts as driven, even one that is not text. A
// fixture missing from the map is not driven.
void FrameBuilder::set_fixture_ownership(const json::Value& ownership)
{
    std::unordered_map<std::string, bool, KeyedHash> out;
    if (ownership.is_object())
        for (const auto& [id, owner] : ownership.items())
            out[id] = !(owner.is_string() && owner.get_ref<const std::string&>() == "idle");
    driven_ = std::move(out);
    rebind_gates();
    publish(GATES);
}

void FrameBuilder::set_mask_attenuation(const json::Value& attenuation)
{
    // Handed over with every move, mostly for the same fixtures: their factors taken in place then,
    // without a map made anew.
    if (attenuation.is_object() && attenuation.size() == attenuation_.size()) {
        // Sizes are equal and keys are unique, so finding every id proves that both maps hold the
        // same fixtures.
        bool same_fixtures = true;
        bool changed = false;
        for (const auto& [id, factor] : attenuation.items()) {
            const auto it = attenuation_.find(id);
            // Factors written before an unknown id turns up are not lost track of: that id makes
            // the new map differ from attenuation_, so the code below replaces the whole map and
            // publishes.
            if (it == attenuation_.end()) {
                same_fixtures = false;
                break;
            }
            // A factor that does not read as a number counts as 0, which is no attenuation.
            const double v = loose::to_float(factor).value_or(0.0);
            if (!(it->second == v)) {
                it->second = v;
                changed = true;
            }
        }
        if (same_fixtures) {
            if (changed) {
                rebind_gates();
                publish(GATES);
            }
            return;
        }
    }
    std::unordered_map<std::string, double, KeyedHash> out;
    if (attenuation.is_object())
        for (const auto& [id, factor] : attenuation.items())
            out[id] = loose::to_float(factor).value_or(0.0);
    // Handed over with every move, mostly as it was.
    if (out == attenuation_)
        return;
    attenuation_ = std::move(out);
    rebind_gates();
    publish(GATES);
}

// Works in two passes: the first finds every id and returns false before anything is written, the
// second writes the factors. The pointers collected in between stay good because nothing is added
// to or removed from the map.
bool FrameBuilder::update_mask_attenuation(const std::vector<std::pair<std::string, double>>& changed)
{
    attenuation_found_.clear();
    for (const auto& [id, factor] : changed) {
        const auto it = attenuation_.find(id);
        if (it == attenuation_.end())
            return false;
        attenuation_found_.push_back(&it->second);
    }
    bool taken = false;
    for (std::size_t k = 0; k < changed.size(); ++k) {
        const auto& [id, factor] = changed[k];
        double& held = *attenuation_found_[k];
        if (held == factor)
            continue;
        held = factor;
        taken = true;
        // The gates of its fixtures with a mode, the only ones a build reads.
        if (const auto rows = rows_by_id_.find(id); rows != rows_by_id_.end())
            for (const std::uint32_t i : rows->second)
                gates_[i].attenuation = factor;
    }
    if (taken)
        publish(GATES);
    return true;
}

// The allowed names are compared with the catalog's normal form, so they have to come trimmed and
// in lower case to match.
void FrameBuilder::set_show_mode(bool enabled, std::string operating_mode, std::set<std::string> allowed)
{
    show_mode_ = enabled;
    operating_mode_ = std::move(operating_mode);
    allowed_ = std::move(allowed);
    rebind_allowed();
    // One publication for both parts, so that no build sees the new mode with the old allowed
    // attributes.
    publish(ALLOWED | FLAGS);
}

void FrameBuilder::set_release_control(bool enabled)
{
    release_control_ = enabled;
    publish(FLAGS);
}

void FrameBuilder::start_fade(const std::string& fx_id, FadeRecord fade)
{
    take_in_fades();
    // Replaces a fade the fixture may already have. Fades are told apart by start time, so a late
    // report that the old one ended does not remove this one as long as the two times differ.
    fades_[fx_id] = std::move(fade);
    publish(FADES);
}

void FrameBuilder::cancel_fade(const std::string& fx_id)
{
    take_in_fades();
    if (fades_.erase(fx_id))
        publish(FADES);
}

void FrameBuilder::cancel_all_fades()
{
    take_in_fades();
    if (fades_.empty())
        return;
    fades_.clear();
    publish(FADES);
}

// Placed means standing on a valid patch row. set_patch keeps the fade of a fixture whose row is
// not valid; this call drops it.
void FrameBuilder::drop_unplaced_fades()
{
    take_in_fades();
    if (std::erase_if(fades_, [&](const auto& kv) { return !fixture_universes_.count(kv.first); }))
        publish(FADES);
}

// Takes ended fades out first, so even this reading call may publish. The reference is to the
// working book, which later calls change.
const FadeBook& FrameBuilder::fades()
{
    take_in_fades();
    return fades_;
}

// Resolves the rows, numbers slots and warnings, makes the layout current and binds controls,
// gates and allowed flags to it. The order matters: the rebind steps index the arrays by the new
// slot numbers, so layout_, the row lookup and the array sizes must be in place before them.
void FrameBuilder::rebind_all(std::shared_ptr<PatchLayout> layout)
{
    // Completed here, once per patch or catalog, and never changed after: builds on other threads read it.
    layout->catalog = catalog_;
    layout->resolved = resolve_fixtures(layout->rows, *catalog_);
    // Running totals, one entry more than there are rows: modes with 3, 0 and 5 attributes give 0,
    // 3, 3, 8. Row i owns the slots from first[i] up to but not including first[i + 1].
    layout->first.assign(1, 0);
    // Keys of the fixtures left out, and of the modes with offsets outside 1..512 (one per type and mode).
    std::unordered_map<std::string, std::int32_t, KeyedHash> keys;
    std::unordered_map<const CatalogMode*, std::int32_t> mode_keys;
    std::int32_t key_count = 0;
    layout->warn_key.assign(layout->resolved.size(), -1);
    for (std::size_t i = 0; i < layout->resolved.size(); ++i) {
        const ResolvedFixture& f = layout->resolved[i];
        layout->ids.insert(f.row->fixture_id);
        const std::size_t n = f.mode ? f.mode->attributes.size() : 0;
        layout->first.push_back(layout->first.back() + static_cast<std::uint32_t>(n));
        // -1 means nothing to warn about. Otherwise a new key takes the current count as its
        // number and moves the count on, while a known key gives its old number back.
        std::pair<std::int32_t, bool> key{-1, false};
        if (f.status != ResolvedFixture::Status::Ok) {
            const auto [it, added] = keys.try_emplace(f.warn_key, key_count);
            key = {it->second, added};
        } else if (!f.mode->offsets_outside.empty()) {
            const auto [it, added] = mode_keys.try_emplace(f.mode, key_count);
            key = {it->second, added};
        }
        layout->warn_key[i] = key.first;
        key_count += key.second;
    }
    layout->warn_keys = static_cast<std::size_t>(key_count);
    layout->warned = std::make_unique<std::atomic<bool>[]>(layout->warn_keys);
    layout_ = std::move(layout);
    // Both tables belong to the layout before: row numbers have changed, and the mode pointers may
    // lead into a catalog that is gone.
    rows_by_id_.clear();
    mode_slots_.clear();
    for (std::size_t i = 0; i < layout_->resolved.size(); ++i)
        if (layout_->resolved[i].mode)
            rows_by_id_[layout_->resolved[i].row->fixture_id].push_back(static_cast<std::uint32_t>(i));

    values_.assign(layout_->slot_count(), 0);
    allowed_flags_.assign(layout_->slot_count(), 0);
    gates_.assign(layout_->resolved.size(), FixtureGate{});
    rebind_values();
    rebind_gates();
    rebind_allowed();
    // Everything goes out together, since arrays numbered for the old layout would be read at the
    // wrong slots under the new one.
    publish(ALL);
}

void FrameBuilder::rebind_values()
{
    // Attribute names are bound to slots here, once per patch, catalog or new controls shape.
    controlled_universes_.clear();
    // Zeroed first, so that a slot whose control has gone does not keep its old value.
    std::fill(values_.begin(), values_.end(), 0);
    for (ControlFixture& f : controls_) {
        if (const auto u = fixture_universes_.find(f.id); u != fixture_universes_.end())
            controlled_universes_.insert(u->second);
        bind_fixture(f);
    }
}

// A fixture without an ownership entry is not driven, and one without a factor is not attenuated.
// Every row with the same id gets the same gate.
void FrameBuilder::rebind_gates()
{
    for (std::size_t i = 0; i < layout_->resolved.size(); ++i) {
        const std::string& id = layout_->resolved[i].row->fixture_id;
        const auto d = driven_.find(id);
        gates_[i].driven = d != driven_.end() && d->second;
        const auto a = attenuation_.find(id);
        gates_[i].attenuation = a == attenuation_.end() ? 0.0 : a->second;
    }
}

void FrameBuilder::rebind_allowed()
{
    for (std::size_t i = 0; i < layout_->resolved.size(); ++i) {
        // A row without a mode owns no slots, so there is nothing to flag.
        if (!layout_->resolved[i].mode)
            continue;
        const auto& attrs = layout_->resolved[i].mode->attributes;
        for (std::size_t k = 0; k < attrs.size(); ++k)
            allowed_flags_[layout_->first[i] + k] = allowed_.count(attrs[k].name) ? 1 : 0;
    }
}

std::shared_ptr<std::vector<std::int64_t>> FrameBuilder::collect_retired()
{
    // A retired snapshot that only this list holds is out of every build's hands (builds take the
    // current one only): it goes here, on the main thread, and its values array serves again.
    std::shared_ptr<std::vector<std::int64_t>> spare;
    std::erase_if(retired_, [&](const std::shared_ptr<const BuildInputs>& r) {
        // A count of 1 is this list's own hold. Any higher and a build is still reading the
        // snapshot, so it waits for a later publication.
        if (r.use_count() != 1)
            return false;
        // A publication without VALUES passes the same array on to the next snapshot, so it may be
        // written again only when this snapshot is its sole holder. Casting the const away is
        // allowed because publish creates these arrays as non-const.
        if (!spare && r->values.use_count() == 1)
            spare = std::const_pointer_cast<std::vector<std::int64_t>>(r->values);
        return true;
    });
    return spare;
}

void FrameBuilder::end_operation()
{
    // Operations nest, and only the end of the outermost one goes on to publish. An end without a
    // matching begin does nothing.
    if (operation_depth_ == 0 || --operation_depth_ > 0)
        return;
    // The call with 0 adds nothing of its own; publish picks up the owed parts itself.
    if (owed_parts_ != 0)
        publish(0);
}

void FrameBuilder::publish(unsigned parts)
{
    // Inside an operation the parts wait: what a build reads stays as it was until the operation ends.
    parts |= owed_parts_;
    if (operation_depth_ > 0) {
        owed_parts_ = parts;
        return;
    }
    // Only the parts that changed are copied; the others are shared with the inputs before. The
    // values change on every move: they are copied into a spare array, so that the 30 Hz intake
    // allocates nothing large (a large allocation may first sort through everything the main thread
    // freed lately).
    std::shared_ptr<std::vector<std::int64_t>> spare = collect_retired();
    const std::shared_ptr<const BuildInputs> before = inputs();
    auto next = before ? std::make_shared<BuildInputs>(*before) : std::make_shared<BuildInputs>();
    if (parts & LAYOUT)
        next->layout = layout_;
    if (parts & VALUES) {
        // Assigning into the spare reuses its storage when that is large enough, which holds as
        // long as the slot count has not grown.
        if (spare)
            spare->assign(values_.begin(), values_.end());
        else
            spare = std::make_shared<std::vector<std::int64_t>>(values_);
        next->values = std::move(spare);
    }
    if (parts & ALLOWED)
        next->allowed = std::make_shared<const std::vector<char>>(allowed_flags_);
    if (parts & GATES)
        next->gates = std::make_shared<const std::vector<FixtureGate>>(gates_);
    if (parts & FADES)
        next->fades = std::make_shared<const FadeBook>(fades_);
    // These plain members are copied each time, so no branch tests FLAGS. The bit still matters
    // inside an operation: it makes owed_parts_ non-zero, so a change of flags alone goes out when
    // the operation ends.
    next->patch_empty = patch_empty_;
    next->show_mode = show_mode_;
    next->merge_mode = operating_mode_ == "merge";
    next->release_control = release_control_;
    std::shared_ptr<const BuildInputs> old;
    {
        std::lock_guard lock(inputs_lock_);
        // Only the exchange happens under the lock, so a build waits no longer than that for its
        // inputs. The snapshot before moves to old and is not destroyed here.
        old = std::exchange(inputs_, std::move(next));
    }
    owed_parts_ = 0;
    // Raised after the exchange and with release order: whoever reads the new count with acquire
    // order and then calls inputs() gets this snapshot or a later one.
    publications_.fetch_add(1, std::memory_order_release);
    // Dropped here later, never by a build on another thread.
    if (old)
        retired_.push_back(std::move(old));
    // Comes last, with inputs_lock_ free again, so the hook can already fetch the new inputs.
    if (publication_hook_)
        publication_hook_();
}

// Holding the returned pointer is what keeps the snapshot and its arrays from being reused while a
// build reads them.
std::shared_ptr<const BuildInputs> FrameBuilder::inputs() const
{
    std::lock_guard lock(inputs_lock_);
    return inputs_;
}

void FrameBuilder::take_in_fades()
{
    if (take_ended_fades())
        publish(FADES);
}

// Removes from fades_ what builds have reported as over and tells whether anything went. The
// caller has to publish, or builds go on seeing the fades.
bool FrameBuilder::take_ended_fades()
{
    std::vector<std::pair<std::string, double>> ended;
    {
        std::lock_guard lock(record_.mutex);
        if (record_.ended.empty())
            return false;
        // Copied, not cleared: a build still working from older inputs must find the entry to know
        // that this fade was already ended. build_from drops it once its inputs no longer hold the
        // fade.
        ended = record_.ended;
    }
    bool changed = false;
    // The start time has to match as well, so that a newer fade of the same fixture is kept.
    for (const auto& [id, start] : ended)
        if (const auto it = fades_.find(id); it != fades_.end() && it->second.start_time == start) {
            fades_.erase(it);
            changed = true;
        }
    return changed;
}

void FrameBuilder::commit_last_output()
{
    std::vector<Record::Last> taken;
    {
        std::lock_guard lock(record_.mutex);
        // The swap keeps the lock short, and the next build starts a fresh record.
        taken.swap(record_.last);
    }
    // Records run from oldest to newest, so for the same attribute the later value wins.
    for (const Record::Last& rec : taken) {
        const PatchLayout& layout = *rec.layout;
        // Values recorded under a patch since replaced count only for fixtures still patched.
        const bool current = rec.layout == layout_;
        for (std::size_t i = 0; i < layout.resolved.size(); ++i) {
            const ResolvedFixture& f = layout.resolved[i];
            if (!f.mode)
                continue;
            const std::uint32_t base = layout.first[i];
            const auto& attrs = f.mode->attributes;
            // Looked up at the first recorded attribute, so that a fixture no build has written
            // does not gain an empty entry.
            LogicalValues* out = nullptr;
            for (std::size_t k = 0; k < attrs.size(); ++k) {
                // Attributes not written since the last commit keep the last output they had.
                if (!rec.set[base + k])
                    continue;
                if (!out) {
                    if (!current && !layout_->ids.count(f.row->fixture_id))
                        break;
                    out = &last_output_[f.row->fixture_id];
                }
                (*out)[attrs[k].name] = rec.value[base + k];
            }
        }
    }
}

LogicalValues FrameBuilder::last_output(const std::string& fx_id)
{
    // Builds leave their values only in record_, so they have to be taken in before the lookup.
    commit_last_output();
    const auto it = last_output_.find(fx_id);
    return it == last_output_.end() ? LogicalValues{} : it->second;
}

void FrameBuilder::clear_warnings()
{
    for (std::size_t k = 0; k < layout_->warn_keys; ++k)
        layout_->warned[k] = false;
}

void FrameBuilder::warn_once(const PatchLayout& layout, std::size_t i) const
{
    const std::int32_t key = layout.warn_key[i];
    // The exchange returns the flag as it was, so of all fixtures sharing a key only the first to
    // arrive here logs.
    if (key < 0 || layout.warned[static_cast<std::size_t>(key)].exchange(true))
        return;
    const ResolvedFixture& f = layout.resolved[i];
    const PatchRow& r = *f.row;
    switch (f.status) {
    case ResolvedFixture::Status::MissingType:
        logger().warning("Fixture type %r not in catalog — no DMX output for fixture %r", r.fixture_type_id,
                         r.fixture_id);
        break;
    case ResolvedFixture::Status::MissingMode:
        logger().warning("Mode %r not found in fixture %r — no DMX output for fixture %r", r.mode_name,
                         r.fixture_type_id, r.fixture_id);
        break;
    case ResolvedFixture::Status::BadRow:
        logger().warning("Patch row of fixture %r skipped: %s", r.fixture_id, r.invalid_reason);
        break;
    // An Ok row has a key only when its mode gives offsets outside 1..512, so the mode is not null
    // here.
    case ResolvedFixture::Status::Ok:
        logger().warning("Fixture type %r mode %r: offsets outside 1..512 are neither sent nor read (%s)",
                         r.fixture_type_id, f.mode->name, f.mode->offsets_outside);
        break;
    }
}

// Meant for the thread that calls the setters, because taking in the ended fades changes fades_
// and may publish. build_from does neither; what it changes in the builder is the record and the
// once-only warning flags.
LocalFrames FrameBuilder::build(const TargetUniverses& targets, bool have_receivers, InputFrameSource& input,
                                double now)
{
    LocalFrames frames = build_from(*inputs(), targets, have_receivers, input, now);
    take_in_fades();
    return frames;
}

// Starts from the console's frames in a merge and from zeros otherwise, then writes the patched
// fixtures over them row by row; where two rows share a channel, the later one wins. With targets
// given, other universes are left out.
LocalFrames FrameBuilder::build_from(const BuildInputs& in, const TargetUniverses& targets, bool have_receivers,
                                     InputFrameSource& input, double now)
{
    // Without receivers a merge behaves as standalone: frames start from zeros and fades hold
    // their snapshot.
    const bool use_merge = in.show_mode && in.merge_mode && have_receivers;
    LocalFrames result;
    // Kept apart from result, whose bytes are overwritten as fixtures are written; a fade needs
    // the console's own bytes as its target.
    LocalFrames inputs;
    if (use_merge) {
        inputs = input.get_input_frames();
        for (const auto& [u, f] : inputs)
            if (!targets || targets->count(u))
                result.emplace(u, f);
    }
    // Each requested universe gets a frame even if nothing is patched there; console frames
    // already placed stay as they are.
    if (targets)
        for (std::int64_t u : *targets)
            result.try_emplace(u, zero_frame());
    // With control released, the console's frames or zeros go out untouched. Nothing is recorded,
    // so the last outputs stay as they were.
    if (in.release_control && in.show_mode)
        return result;
    if (in.patch_empty)
        return result;

    const PatchLayout& layout = *in.layout;
    const std::vector<std::int64_t>& values = *in.values;
    const std::vector<char>& allowed = *in.allowed;
    const std::vector<FixtureGate>& gates = *in.gates;
    const FadeBook& fades = *in.fades;

    // Held to the end of the build, because the loop writes both the record and the list of ended
    // fades. Builds therefore take turns from here on.
    std::lock_guard lock(record_.mutex);
    // Slot numbers mean something only together with their layout, so a build under another layout
    // starts a new record and does not write into the last one.
    if (record_.last.empty() || record_.last.back().layout != in.layout)
        record_.last.push_back(Record::Last{in.layout, std::vector<std::int64_t>(layout.slot_count(), 0),
                                            std::vector<char>(layout.slot_count(), 0)});
    Record::Last& rec = record_.last.back();
    const auto ended_before = [&](const std::string& id, double start) {
        for (const auto& [e, s] : record_.ended)
            if (s == start && e == id)
                return true;
        return false;
    };

    // Saves the lookup while rows in sequence share a universe. The pointer stays good when more
    // frames are added, since a std::map does not move its elements.
    std::int64_t cached_universe = 0;
    Frame* frame = nullptr;
    for (std::size_t i = 0; i < layout.resolved.size(); ++i) {
        const ResolvedFixture& f = layout.resolved[i];
        const PatchRow& row = *f.row;
        // Checked before the universe is used: a row that could not be read may hold the default
        // universe 1, which must not bring a frame into being.
        if (f.status == ResolvedFixture::Status::BadRow) {
            warn_once(layout, i);
            continue;
        }
        const std::int64_t universe = row.patch_universe;
        if (targets && !targets->count(universe))
            continue;
        if (!frame || cached_universe != universe) {
            frame = &result.try_emplace(universe, zero_frame()).first->second;
            cached_universe = universe;
        }
        // The universe already has its frame at this point, so it is part of the result although
        // this fixture writes nothing.
        if (!f.mode) {
            warn_once(layout, i);
            continue;
        }
        if (!f.mode->offsets_outside.empty())
            warn_once(layout, i);
        const FixtureGate& gate = gates[i];
        const auto& attrs = f.mode->attributes;
        const std::int64_t start = f.start_ch;
        const std::uint32_t base = layout.first[i];

        // Outside show mode ownership, fades and allowed flags do not count: every attribute of
        // every resolved row is written. Mask attenuation applies in both cases.
        if (in.show_mode) {
            FadeBook::const_iterator fade = fades.end();
            if (!fades.empty())
                fade = fades.find(row.fixture_id);
            if (fade != fades.end()) {
                const double t = fade_progress(fade->second, now);
                if (t >= 1.0) {
                    // Over: the build that finds it so emits nothing for the fixture; the ones after
                    // build it as if it had no fade.
                    if (!ended_before(row.fixture_id, fade->second.start_time)) {
                        // The start time is noted along with the id, so that later builds on the
                        // same inputs recognise this very fade and do not skip the fixture a
                        // second time.
                        record_.ended.emplace_back(row.fixture_id, fade->second.start_time);
                        continue;
                    }
                    fade = fades.end();
                }
            }
            // Neither driven nor fading: the channels keep the console's bytes, or zeros.
            if (!gate.driven && fade == fades.end())
                continue;
            // A running fade goes before ownership, so even a driven fixture is written from its
            // snapshot until the fade is over.
            if (fade != fades.end()) {
                const double eased = ease_out(fade_progress(fade->second, now));
                const auto in_it = use_merge ? inputs.find(universe) : inputs.end();
                const Frame in_frame = in_it == inputs.end() ? zero_frame() : in_it->second;
                for (std::size_t k = 0; k < attrs.size(); ++k) {
                    if (!allowed[base + k])
                        continue;
                    // An attribute the snapshot does not name is not written, and the console's
                    // byte shows through.
                    const auto snap = fade->second.snapshot.find(attrs[k].name);
                    if (snap == fade->second.snapshot.end())
                        continue;
                    const double snap_val = static_cast<double>(snap->second);
                    const double target =
                        use_merge ? static_cast<double>(input_value(in_frame, start, attrs[k])) : snap_val;
                    // Halfway through, eased is 1 - 0.5 * 0.5 = 0.75, so a snapshot of 200 and a
                    // console value of 100 give 200 - 75 = 125.
                    const std::int64_t v = fade_value(snap_val, target, eased, attrs[k].max_value());
                    rec.value[base + k] = v;
                    rec.set[base + k] = 1;
                    write_value(*frame, start, attrs[k], attenuated(v, attrs[k], gate.attenuation));
                }
                continue;
            }
        }

        for (std::size_t k = 0; k < attrs.size(); ++k) {
            if (in.show_mode && !allowed[base + k])
                continue;
            // Reads 0 for an attribute that no control names, and that 0 is written over the
            // console's byte in a merge.
            const std::int64_t v = values[base + k];
            // Recorded before the mask: with an intensity of 200 and a factor of 0.25, last_output
            // gives 200 while 150 is sent.
            rec.value[base + k] = v;
            rec.set[base + k] = 1;
            write_value(*frame, start, attrs[k], attenuated(v, attrs[k], gate.attenuation));
        }
    }
    // A fade the inputs no longer hold cannot be met again.
    std::erase_if(record_.ended, [&](const auto& e) {
        const auto it = fades.find(e.first);
        return it == fades.end() || it->second.start_time != e.second;
    });
    return result;
}

// Reads the console's values on a fixture's channels, as logical values by attribute name. It
// works from the live members and not from a snapshot, so it belongs on the same thread as the
// setters.
LogicalValues FrameBuilder::input_logical(const std::string& fx_id, bool have_receivers, InputFrameSource& input) const
{
    LogicalValues out;
    if (operating_mode_ != "merge" || !have_receivers || patch_empty_)
        return out;
    const PatchRow* row = nullptr;
    // The first row with this id decides; if it is not valid the result is empty, even when a
    // later row has the same id.
    for (const PatchRow& r : layout_->rows)
        if (r.fixture_id == fx_id) {
            row = &r;
            break;
        }
    if (!row || !row->valid)
        return out;
    ResolvedFixture::Status status;
    const CatalogMode* mode = resolve_mode(*row, *catalog_, status);
    if (!mode)
        return out;
    const LocalFrames frames = input.get_input_frames();
    const auto it = frames.find(row->patch_universe);
    // A universe the console does not send reads as zeros, so the allowed attributes still appear,
    // with the value 0.
    const Frame frame = it == frames.end() ? zero_frame() : it->second;
    for (const ModeAttribute& a : mode->attributes) {
        if (!allowed_.count(a.name))
            continue;
        out[a.name] = clamp_value(input_value(frame, frame_start(row->patch_channel), a), a.max_value());
    }
    return out;
}

}  // namespace bl::dmx::engine
