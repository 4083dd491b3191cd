#include "dmx/engine/frame_builder.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/numeric.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace bl::dmx::engine {

namespace {

log::Logger& logger() { return log::get_logger("dmx.engine"); }

std::int64_t clamp_value(std::int64_t v, std::int64_t max_value) { return std::max<std::int64_t>(0, std::min(v, max_value)); }

void write_value(Frame& frame, std::int64_t start_ch, const ModeAttribute& a, std::int64_t v)
{
    if (a.fine) {
        if (a.coarse) {
            const std::int64_t i = start_ch + *a.coarse - 1;
            if (i >= 0 && i < 512)
                frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((v >> 8) & 255);
        }
        const std::int64_t j = start_ch + *a.fine - 1;
        if (j >= 0 && j < 512)
            frame[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(v & 255);
    } else if (a.coarse) {
        const std::int64_t i = start_ch + *a.coarse - 1;
        if (i >= 0 && i < 512)
            frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 255);
    }
}

std::uint8_t byte_at(const Frame& frame, std::int64_t i)
{
    return (i >= 0 && i < 512) ? frame[static_cast<std::size_t>(i)] : 0;
}

// The console's value on an attribute's channels.
std::int64_t input_value(const Frame& frame, std::int64_t start_ch, const ModeAttribute& a)
{
    const std::int64_t ci = a.coarse ? start_ch + *a.coarse - 1 : -1;
    if (a.fine)
        return (std::int64_t{byte_at(frame, ci)} << 8) | byte_at(frame, start_ch + *a.fine - 1);
    return byte_at(frame, ci);
}

}  // namespace

std::int64_t control_raw_value(const json::Value& v)
{
    if (v.is_number_integer() || v.is_boolean())
        return loose::to_int(v).value_or(0);
    if (const auto i = loose::to_int(v))
        return *i;
    const auto f = loose::to_float(v);
    if (!f || std::isnan(*f))
        return 0;
    if (*f >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (*f <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(*f));
}

FrameBuilder::FrameBuilder() = default;

void FrameBuilder::set_patch(const json::Value& patch)
{
    commit_last_output();
    std::vector<PatchRow> rows = patch_rows(patch);
    std::unordered_map<std::string, std::int64_t> universes;
    for (const PatchRow& r : rows)
        if (!r.fixture_id.empty() && r.valid)
            universes[r.fixture_id] = r.patch_universe;
    rows_ = std::move(rows);
    fixture_universes_ = std::move(universes);
    patch_empty_ = !patch.is_object() || patch.empty();
    warned_.clear();
    if (patch_empty_) {
        fades_.clear();
        last_output_.clear();
    } else {
        std::unordered_set<std::string> ids;
        for (const PatchRow& r : rows_)
            ids.insert(r.fixture_id);
        std::erase_if(fades_, [&](const auto& kv) { return !ids.count(kv.first); });
        std::erase_if(last_output_, [&](const auto& kv) { return !ids.count(kv.first); });
    }
    rebind_all();
}

void FrameBuilder::set_catalog(TypedCatalog catalog)
{
    commit_last_output();
    catalog_ = std::move(catalog);
    warned_.clear();
    rebind_all();
}

namespace {

// A member by key without making a key string: these run for every attribute of every update.
const json::Value* member(const json::Value& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    for (const auto& [k, v] : object.get_ref<const json::Value::object_t&>())
        if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0)
            return &v;
    return nullptr;
}

const json::Value* attrs_of(const json::Value& entry)
{
    const json::Value* attrs = member(entry, "attrs");
    return attrs && attrs->is_object() ? attrs : nullptr;
}

std::int64_t control_value_of(const json::Value& ctl)
{
    const json::Value* v = member(ctl, "value");
    if (!v)
        return 0;
    if (const auto* i = v->get_ptr<const json::Value::number_integer_t*>())
        return *i;
    return control_raw_value(*v);
}

}  // namespace

void FrameBuilder::set_fixture_controls(const json::Value& controls)
{
    if (update_controls_in_place(controls))
        return;
    std::vector<ControlFixture> out;
    if (controls.is_object()) {
        out.reserve(controls.size());
        for (const auto& [id, entry] : controls.items()) {
            ControlFixture& f = out.emplace_back();
            f.id = id;
            const json::Value* attrs = attrs_of(entry);
            f.has_attrs = attrs != nullptr;
            if (!attrs)
                continue;
            f.attrs.reserve(attrs->size());
            for (const auto& [name, ctl] : attrs->items())
                f.attrs.push_back(ControlAttr{name, control_value_of(ctl), {}});
        }
    }
    controls_ = std::move(out);
    rebind_values();
}

bool FrameBuilder::update_controls_in_place(const json::Value& controls)
{
    if (!controls.is_object())
        return controls_.empty();
    const auto& fixtures = controls.get_ref<const json::Value::object_t&>();
    if (fixtures.size() != controls_.size())
        return false;
    auto known = controls_.begin();
    for (const auto& [id, entry] : fixtures) {
        ControlFixture& f = *known++;
        if (id != f.id)
            return false;
        const json::Value* attrs = attrs_of(entry);
        if ((attrs != nullptr) != f.has_attrs)
            return false;
        if (!attrs)
            continue;
        const auto& items = attrs->get_ref<const json::Value::object_t&>();
        if (items.size() != f.attrs.size())
            return false;
        auto a = f.attrs.begin();
        for (const auto& [name, ctl] : items) {
            if (name != a->name)
                return false;
            const std::int64_t raw = control_value_of(ctl);
            if (raw != a->raw) {
                a->raw = raw;
                apply_control(*a);
            }
            ++a;
        }
    }
    return true;
}

void FrameBuilder::apply_control(const ControlAttr& a)
{
    for (const auto& [b, k] : a.targets)
        bindings_[b].values[k] = clamp_value(a.raw, resolved_[b].mode->attributes[k].max_value());
}

void FrameBuilder::set_fixture_ownership(const json::Value& ownership)
{
    std::unordered_map<std::string, bool> out;
    if (ownership.is_object())
        for (const auto& [id, owner] : ownership.items())
            out[id] = !(owner.is_string() && owner.get_ref<const std::string&>() == "idle");
    driven_ = std::move(out);
    rebind_driven();
}

void FrameBuilder::set_mask_attenuation(const json::Value& attenuation)
{
    std::unordered_map<std::string, double> out;
    if (attenuation.is_object())
        for (const auto& [id, factor] : attenuation.items())
            out[id] = loose::to_float(factor).value_or(0.0);
    attenuation_ = std::move(out);
    rebind_attenuation();
}

void FrameBuilder::set_show_mode(bool enabled, std::string operating_mode, std::set<std::string> allowed)
{
    show_mode_ = enabled;
    operating_mode_ = std::move(operating_mode);
    allowed_ = std::move(allowed);
    rebind_allowed();
}

void FrameBuilder::rebind_all()
{
    resolved_ = resolve_fixtures(rows_, catalog_);
    bindings_.assign(resolved_.size(), Binding{});
    for (std::size_t i = 0; i < resolved_.size(); ++i) {
        const std::size_t n = resolved_[i].mode ? resolved_[i].mode->attributes.size() : 0;
        bindings_[i].values.assign(n, 0);
        bindings_[i].allowed.assign(n, 0);
        bindings_[i].last.assign(n, 0);
        bindings_[i].last_set.assign(n, 0);
    }
    rebind_values();
    rebind_driven();
    rebind_attenuation();
    rebind_allowed();
}

void FrameBuilder::rebind_values()
{
    // Attribute names are bound to mode slots here, once per patch, catalog or new controls shape.
    controlled_universes_.clear();
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_id;
    for (std::size_t i = 0; i < resolved_.size(); ++i) {
        if (resolved_[i].mode)
            by_id[resolved_[i].row->fixture_id].push_back(static_cast<std::uint32_t>(i));
        std::fill(bindings_[i].values.begin(), bindings_[i].values.end(), 0);
    }
    std::unordered_map<const CatalogMode*, std::unordered_map<std::string_view, std::vector<std::uint32_t>>> slots_by_mode;
    for (ControlFixture& f : controls_) {
        if (const auto u = fixture_universes_.find(f.id); u != fixture_universes_.end())
            controlled_universes_.insert(u->second);
        const auto rows = by_id.find(f.id);
        for (ControlAttr& a : f.attrs) {
            a.targets.clear();
            if (rows == by_id.end())
                continue;
            for (const std::uint32_t b : rows->second) {
                const CatalogMode* mode = resolved_[b].mode;
                auto [names, fresh] = slots_by_mode.try_emplace(mode);
                if (fresh)
                    for (std::size_t k = 0; k < mode->attributes.size(); ++k)
                        names->second[mode->attributes[k].name].push_back(static_cast<std::uint32_t>(k));
                if (const auto ks = names->second.find(a.name); ks != names->second.end())
                    for (const std::uint32_t k : ks->second)
                        a.targets.emplace_back(b, k);
            }
            apply_control(a);
        }
    }
}

void FrameBuilder::rebind_driven()
{
    for (std::size_t i = 0; i < resolved_.size(); ++i) {
        const auto it = driven_.find(resolved_[i].row->fixture_id);
        bindings_[i].driven = it != driven_.end() && it->second;
    }
}

void FrameBuilder::rebind_attenuation()
{
    for (std::size_t i = 0; i < resolved_.size(); ++i) {
        const auto it = attenuation_.find(resolved_[i].row->fixture_id);
        bindings_[i].attenuation = it == attenuation_.end() ? 0.0 : it->second;
    }
}

void FrameBuilder::rebind_allowed()
{
    for (std::size_t i = 0; i < resolved_.size(); ++i) {
        if (!resolved_[i].mode)
            continue;
        const auto& attrs = resolved_[i].mode->attributes;
        for (std::size_t k = 0; k < attrs.size(); ++k)
            bindings_[i].allowed[k] = allowed_.count(attrs[k].name) ? 1 : 0;
    }
}

void FrameBuilder::commit_last_output()
{
    for (std::size_t i = 0; i < resolved_.size(); ++i) {
        Binding& b = bindings_[i];
        if (!b.last_dirty)
            continue;
        LogicalValues& out = last_output_[resolved_[i].row->fixture_id];
        const auto& attrs = resolved_[i].mode->attributes;
        for (std::size_t k = 0; k < attrs.size(); ++k)
            if (b.last_set[k]) {
                out[attrs[k].name] = b.last[k];
                b.last_set[k] = 0;
            }
        b.last_dirty = false;
    }
}

LogicalValues FrameBuilder::last_output(const std::string& fx_id)
{
    commit_last_output();
    const auto it = last_output_.find(fx_id);
    return it == last_output_.end() ? LogicalValues{} : it->second;
}

void FrameBuilder::warn_unresolved(const ResolvedFixture& f)
{
    if (!warned_.insert(f.warn_key).second)
        return;
    const PatchRow& r = *f.row;
    switch (f.status) {
    case ResolvedFixture::Status::MissingType:
        logger().warning("Fixture type %r not in catalog — no DMX output for fixture %r", r.fixture_type_id, r.fixture_id);
        break;
    case ResolvedFixture::Status::MissingMode:
        logger().warning("Mode %r not found in fixture %r — no DMX output for fixture %r", r.mode_name, r.fixture_type_id,
                         r.fixture_id);
        break;
    case ResolvedFixture::Status::BadRow:
        logger().warning("Patch row of fixture %r skipped: %s", r.fixture_id, r.invalid_reason);
        break;
    case ResolvedFixture::Status::Ok:
        break;
    }
}

LocalFrames FrameBuilder::build(const TargetUniverses& targets, bool have_receivers, InputFrameSource& input, double now)
{
    const bool use_merge = show_mode_ && operating_mode_ == "merge" && have_receivers;
    LocalFrames result;
    LocalFrames inputs;
    if (use_merge) {
        inputs = input.get_input_frames();
        for (const auto& [u, f] : inputs)
            if (!targets || targets->count(u))
                result.emplace(u, f);
    }
    if (targets)
        for (std::int64_t u : *targets)
            result.try_emplace(u, zero_frame());
    if (release_control_ && show_mode_)
        return result;
    if (patch_empty_)
        return result;

    std::int64_t cached_universe = 0;
    Frame* frame = nullptr;
    for (std::size_t i = 0; i < resolved_.size(); ++i) {
        const ResolvedFixture& f = resolved_[i];
        const PatchRow& row = *f.row;
        if (f.status == ResolvedFixture::Status::BadRow) {
            warn_unresolved(f);
            continue;
        }
        const std::int64_t universe = row.patch_universe;
        if (targets && !targets->count(universe))
            continue;
        if (!frame || cached_universe != universe) {
            frame = &result.try_emplace(universe, zero_frame()).first->second;
            cached_universe = universe;
        }
        if (!f.mode) {
            warn_unresolved(f);
            continue;
        }
        Binding& b = bindings_[i];
        const auto& attrs = f.mode->attributes;
        const std::int64_t start = f.start_ch;

        if (show_mode_) {
            FadeBook::iterator fade = fades_.end();
            if (!fades_.empty())
                fade = fades_.find(row.fixture_id);
            if (!b.driven && fade == fades_.end())
                continue;
            if (fade != fades_.end()) {
                const double t = fade_progress(fade->second, now);
                if (t >= 1.0) {
                    fades_.erase(fade);
                    continue;
                }
                const double eased = ease_out(t);
                const auto in_it = use_merge ? inputs.find(universe) : inputs.end();
                const Frame in_frame = in_it == inputs.end() ? zero_frame() : in_it->second;
                for (std::size_t k = 0; k < attrs.size(); ++k) {
                    if (!b.allowed[k])
                        continue;
                    const auto snap = fade->second.snapshot.find(attrs[k].name);
                    if (snap == fade->second.snapshot.end())
                        continue;
                    const double snap_val = static_cast<double>(snap->second);
                    const double target = use_merge ? static_cast<double>(input_value(in_frame, start, attrs[k])) : snap_val;
                    const std::int64_t v = fade_value(snap_val, target, eased, attrs[k].max_value());
                    b.last[k] = v;
                    b.last_set[k] = 1;
                    b.last_dirty = true;
                    std::int64_t out = v;
                    if (attrs[k].is_intensity && b.attenuation > 0.0)
                        out = static_cast<std::int64_t>(
                            clamp_nan_high(std::trunc(static_cast<double>(v) * (1.0 - b.attenuation)), 0.0,
                                           static_cast<double>(attrs[k].max_value())));
                    write_value(*frame, start, attrs[k], out);
                }
                continue;
            }
        }

        for (std::size_t k = 0; k < attrs.size(); ++k) {
            if (show_mode_ && !b.allowed[k])
                continue;
            const std::int64_t v = b.values[k];
            b.last[k] = v;
            b.last_set[k] = 1;
            b.last_dirty = true;
            std::int64_t out = v;
            if (attrs[k].is_intensity && b.attenuation > 0.0)
                out = static_cast<std::int64_t>(clamp_nan_high(std::trunc(static_cast<double>(v) * (1.0 - b.attenuation)),
                                                               0.0, static_cast<double>(attrs[k].max_value())));
            write_value(*frame, start, attrs[k], out);
        }
    }
    return result;
}

LogicalValues FrameBuilder::input_logical(const std::string& fx_id, bool have_receivers, InputFrameSource& input) const
{
    LogicalValues out;
    if (operating_mode_ != "merge" || !have_receivers || patch_empty_)
        return out;
    const PatchRow* row = nullptr;
    for (const PatchRow& r : rows_)
        if (r.fixture_id == fx_id) {
            row = &r;
            break;
        }
    if (!row || !row->valid)
        return out;
    ResolvedFixture::Status status;
    const CatalogMode* mode = resolve_mode(*row, catalog_, status);
    if (!mode)
        return out;
    const LocalFrames frames = input.get_input_frames();
    const auto it = frames.find(row->patch_universe);
    const Frame frame = it == frames.end() ? zero_frame() : it->second;
    for (const ModeAttribute& a : mode->attributes) {
        if (!allowed_.count(a.name))
            continue;
        out[a.name] = clamp_value(input_value(frame, row->patch_channel - 1, a), a.max_value());
    }
    return out;
}

}  // namespace bl::dmx::engine
