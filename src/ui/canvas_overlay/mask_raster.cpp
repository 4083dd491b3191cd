// The mask layer's rasterizer. Built with -fno-trapping-math (see CMakeLists.txt), so that the
// clamps of the feathered fill's inner loop vectorise.

#include "ui/canvas_overlay/mask_raster.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numbers>

namespace bl::canvas_overlay {

namespace {

// The signed distance from a point at (u, v) in the rectangle's axes to its edge, negative inside.
double edge_distance(const TurnedRect& r, double u, double v)
{
    const double qx = std::abs(u) - r.hw;
    const double qy = std::abs(v) - r.hh;
    if (qx > 0 || qy > 0)
        return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return std::max(qx, qy);
}

// For each row in y_first..y_last, calls row(y, first, last) with the run of the rectangle grown
// by grow_out, then pixel(x, y, u, v) for each pixel of that run outside the rectangle grown by
// grow_in (< 0).
template <typename Row, typename Pixel>
void for_band(const TurnedRect& r, double grow_out, double grow_in, int w, std::pair<int, int> ys, Row&& row,
              Pixel&& pixel)
{
    for (int y = ys.first; y <= ys.second; ++y) {
        const auto [x_first, x_last] = r.run(y, grow_out, w);
        if (x_first > x_last)
            continue;
        row(y, x_first, x_last);
        const auto [skip_first, skip_last] = r.run(y, grow_in, w);
        const double dy = y + 0.5 - r.cy;
        for (int x = x_first; x <= x_last; ++x) {
            if (x == skip_first && skip_first <= skip_last) {
                x = skip_last;
                continue;
            }
            const double dx = x + 0.5 - r.cx;
            pixel(x, y, dx * r.cs + dy * r.sn, -dx * r.sn + dy * r.cs);
        }
    }
}

// The per-pixel loops below are built twice, for AVX2 and for the baseline, and the one the CPU
// runs is picked at load time: eight floats a step instead of four. No FMA, so both give the same
// values.
#if defined(__x86_64__) && defined(__clang__) && defined(__linux__)
// clang refuses noinline beside target_clones, and does not inline a multiversioned function anyway.
#define BL_MASK_KERNEL __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
#define BL_MASK_KERNEL __attribute__((target_clones("avx2", "default"))) __attribute__((noinline))
#else
#define BL_MASK_KERNEL
#endif

// One row's run of a feathered fill: each pixel's transmittance times what the two ramps let through.
BL_MASK_KERNEL void feather_run(float* line, int n, float u0, float v0, float du, float dv, float fhw, float fhh,
                                float kx, float ky, float a)
{
    for (int i = 0; i < n; ++i) {
        const float u = u0 + static_cast<float>(i) * du;
        const float v = v0 + static_cast<float>(i) * dv;
        const float rx = std::min(std::max((fhw - std::abs(u)) * kx, 0.0f), 1.0f);
        const float ry = std::min(std::max((fhh - std::abs(v)) * ky, 0.0f), 1.0f);
        line[i] *= 1.0f - a * rx * ry;
    }
}

// Transmittance to covered share in 0..255, rounded.
BL_MASK_KERNEL void cover_run(const float* t, std::uint8_t* cover, int n)
{
    for (int x = 0; x < n; ++x)
        cover[x] =
            static_cast<std::uint8_t>(static_cast<int>((1.0f - std::min(std::max(t[x], 0.0f), 1.0f)) * 255.0f + 0.5f));
}

// x * a / 255, rounded, on each 8-bit channel of a premultiplied pixel, two channels at a time.
quint32 byte_mul(quint32 x, quint32 a)
{
    quint32 lo = (x & 0xff00ffu) * a;
    lo = ((lo + ((lo >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    quint32 hi = ((x >> 8) & 0xff00ffu) * a;
    hi = (hi + ((hi >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return hi | lo;
}

// Lays `colour` over the pixel at the coverage (clamped to 0..1) times its alpha.
void blend(quint32& dst, const QColor& colour, double coverage)
{
    const auto a = static_cast<quint32>(colour.alpha() * std::clamp(coverage, 0.0, 1.0) + 0.5);
    if (a != 0)
        dst = byte_mul(qRgb(colour.red(), colour.green(), colour.blue()), a) + byte_mul(dst, 255 - a);
}

}  // namespace

// ---------------------------------------------------------------- TurnedRect

std::optional<TurnedRect> TurnedRect::make(double cx, double cy, double hw, double hh, double rotation_deg)
{
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(hw) || !std::isfinite(hh) ||
        !std::isfinite(rotation_deg))
        return std::nullopt;
    const double t = rotation_deg * std::numbers::pi / 180.0;
    return TurnedRect{cx, cy, hw, hh, std::cos(t), std::sin(t)};
}

std::pair<int, int> TurnedRect::rows(double grow, int h) const
{
    const double reach = std::abs((hw + grow) * sn) + std::abs((hh + grow) * cs);
    return {static_cast<int>(std::max(0.0, std::floor(cy - reach))),
            static_cast<int>(std::min(h - 1.0, std::ceil(cy + reach)))};
}

std::pair<int, int> TurnedRect::run(int y, double grow, int w) const
{
    const double gw = hw + grow;
    const double gh = hh + grow;
    if (gw <= 0 || gh <= 0)
        return {0, -1};
    // In the rectangle's axes a point lies at u = dx cos + dy sin, v = -dx sin + dy cos from the
    // centre; |u| < gw and |v| < gh bound dx from both sides.
    const double dy = y + 0.5 - cy;
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    const auto keep = [&](double k, double b, double limit) {
        if (std::abs(k) < 1e-12) {
            if (std::abs(b) >= limit)
                lo = hi;
            return;
        }
        double a1 = (-limit - b) / k;
        double a2 = (limit - b) / k;
        if (a1 > a2)
            std::swap(a1, a2);
        lo = std::max(lo, a1);
        hi = std::min(hi, a2);
    };
    keep(cs, dy * sn, gw);
    keep(-sn, dy * cs, gh);
    if (!(lo < hi))
        return {0, -1};
    return {static_cast<int>(std::max(0.0, std::ceil(cx + lo - 0.5))),
            static_cast<int>(std::min(w - 1.0, std::floor(cx + hi - 0.5)))};
}

// ---------------------------------------------------------------- Transmittance

void Transmittance::begin(int w, int y_first, int rows)
{
    w_ = std::max(0, w);
    y0_ = y_first;
    rows_ = std::max(0, rows);
    t_.assign(static_cast<std::size_t>(w_) * rows_, 1.0f);
    touched_.assign(static_cast<std::size_t>(rows_), {0, -1});
}

std::pair<int, int> Transmittance::band_rows(const TurnedRect& r, double grow) const
{
    const auto [first, last] = r.rows(grow, y0_ + rows_);
    return {std::max(first, y0_), last};
}

void Transmittance::touch(int y, int x_first, int x_last)
{
    auto& [first, last] = touched_[static_cast<std::size_t>(y - y0_)];
    if (first > last) {
        first = x_first;
        last = x_last;
        return;
    }
    first = std::min(first, x_first);
    last = std::max(last, x_last);
}

void Transmittance::lay_feathered(const TurnedRect& r, double feather, double alpha)
{
    const double f = std::min(0.5, feather / 2.0);
    if (!(f > 0) || !(r.hw > 0) || !(r.hh > 0))
        return;
    // The distance in from an edge, (h - |u|), times these gives the ramp's value.
    const float kx = static_cast<float>(1.0 / (2.0 * r.hw * f));
    const float ky = static_cast<float>(1.0 / (2.0 * r.hh * f));
    const auto fhw = static_cast<float>(r.hw);
    const auto fhh = static_cast<float>(r.hh);
    const auto du = static_cast<float>(r.cs);
    const auto dv = static_cast<float>(-r.sn);
    const auto a = static_cast<float>(std::clamp(alpha, 0.0, 1.0));
    const auto [y_first, y_last] = band_rows(r, 0.0);
    for (int y = y_first; y <= y_last; ++y) {
        const auto [x_first, x_last] = r.run(y, 0.0, w_);
        if (x_first > x_last)
            continue;
        touch(y, x_first, x_last);
        const double dx0 = x_first + 0.5 - r.cx;
        const double dy = y + 0.5 - r.cy;
        const auto u0 = static_cast<float>(dx0 * r.cs + dy * r.sn);
        const auto v0 = static_cast<float>(-dx0 * r.sn + dy * r.cs);
        feather_run(row(y) + x_first, x_last - x_first + 1, u0, v0, du, dv, fhw, fhh, kx, ky, a);
    }
}

void Transmittance::lay_solid(const TurnedRect& r, double alpha)
{
    const auto a = static_cast<float>(std::clamp(alpha, 0.0, 1.0));
    // Pixels whose centre lies a pixel inside the edge are covered whole; those of the band about
    // the edge by the share of a pixel the distance gives.
    for_band(
        r, 1.0, -1.0, w_, band_rows(r, 1.0),
        [&](int y, int x_first, int x_last) {
            touch(y, x_first, x_last);
            const auto [inner_first, inner_last] = r.run(y, -1.0, w_);
            float* line = row(y);
            for (int x = inner_first; x <= inner_last; ++x)
                line[x] *= 1.0f - a;
        },
        [&](int x, int y, double u, double v) {
            const double cov = std::clamp(0.5 - edge_distance(r, u, v), 0.0, 1.0);
            row(y)[x] *= static_cast<float>(1.0 - a * cov);
        });
}

void Transmittance::lay_outline(const TurnedRect& r, double pen_width, double alpha)
{
    const double a = std::clamp(alpha, 0.0, 1.0);
    const double half = pen_width / 2.0;
    for_band(
        r, half + 1.0, -(half + 1.0), w_, band_rows(r, half + 1.0),
        [&](int y, int x_first, int x_last) { touch(y, x_first, x_last); },
        [&](int x, int y, double u, double v) {
            const double cov = std::clamp(half + 0.5 - std::abs(edge_distance(r, u, v)), 0.0, 1.0);
            row(y)[x] *= static_cast<float>(1.0 - a * cov);
        });
}

void Transmittance::resolve(QImage& out, QRgb colour, QRgb base) const
{
    if (out.width() != w_ || out.height() < y0_ + rows_ || out.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    // By covered share q / 255: colour * q + base * (1 - q), channel by channel.
    std::array<quint32, 256> lut{};
    for (quint32 q = 0; q < 256; ++q)
        lut[q] = byte_mul(colour | 0xff000000u, q) + byte_mul(base, 255 - q);
    std::vector<std::uint8_t> cover(static_cast<std::size_t>(w_));
    for (int i = 0; i < rows_; ++i) {
        auto* line = reinterpret_cast<quint32*>(out.scanLine(y0_ + i));
        const auto [first, last] = touched_[static_cast<std::size_t>(i)];
        if (first > last) {
            std::fill(line, line + w_, base);
            continue;
        }
        std::fill(line, line + first, base);
        std::fill(line + last + 1, line + w_, base);
        // The shares first, a loop that vectorises, then the look-ups.
        const float* t = t_.data() + static_cast<std::size_t>(i) * w_;
        cover_run(t + first, cover.data() + first, last - first + 1);
        for (int x = first; x <= last; ++x)
            line[x] = lut[cover[static_cast<std::size_t>(x)]];
    }
}

// ---------------------------------------------------------------- dashed outline

void composite_dashed_outline(QImage& layer, const TurnedRect& r, double pen_width, const QColor& colour)
{
    if (layer.format() != QImage::Format_ARGB32_Premultiplied || !(pen_width > 0))
        return;
    const double half = pen_width / 2.0;
    const double period = 6.0 * pen_width;
    const double dash_on = 5.0 * pen_width;  // 4 widths, and half a width of cap at each end
    auto* bits = reinterpret_cast<quint32*>(layer.bits());
    const qsizetype stride = layer.bytesPerLine() / 4;
    for_band(
        r, half + 1.0, -(half + 1.0), layer.width(), r.rows(half + 1.0, layer.height()), [](int, int, int) {},
        [&](int x, int y, double u, double v) {
            const double cov = std::clamp(half + 0.5 - std::abs(edge_distance(r, u, v)), 0.0, 1.0);
            if (cov <= 0)
                return;
            // How far along the outline, from the top left corner clockwise on screen.
            const double qx = std::abs(u) - r.hw;
            const double qy = std::abs(v) - r.hh;
            double s = 0;
            if (qx > qy)
                s = u > 0 ? 2 * r.hw + (v + r.hh) : 4 * r.hw + 2 * r.hh + (r.hh - v);
            else
                s = v < 0 ? u + r.hw : 2 * r.hw + 2 * r.hh + (r.hw - u);
            double m = std::fmod(s + half, period);
            if (m < 0)
                m += period;
            const double into = std::max(std::min(m, dash_on - m), m - period);
            blend(bits[stride * y + x], colour, cov * std::clamp(into + 0.5, 0.0, 1.0));
        });
}

// ---------------------------------------------------------------- marks

namespace {

// Calls pixel(dst, x, y) (pixel centre x, y) for every pixel of the picture within the box.
template <typename Pixel>
void for_box(QImage& layer, double x0, double y0, double x1, double y1, Pixel&& pixel)
{
    if (layer.format() != QImage::Format_ARGB32_Premultiplied || !std::isfinite(x0) || !std::isfinite(y0) ||
        !std::isfinite(x1) || !std::isfinite(y1))
        return;
    const int xa = static_cast<int>(std::max(0.0, std::floor(x0)));
    const int xb = static_cast<int>(std::min(layer.width() - 1.0, std::ceil(x1)));
    const int ya = static_cast<int>(std::max(0.0, std::floor(y0)));
    const int yb = static_cast<int>(std::min(layer.height() - 1.0, std::ceil(y1)));
    auto* bits = reinterpret_cast<quint32*>(layer.bits());
    const qsizetype stride = layer.bytesPerLine() / 4;
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x)
            pixel(bits[stride * y + x], x + 0.5, y + 0.5);
}

}  // namespace

void composite_disc(QImage& layer, QPointF centre, double radius, const QColor& fill, const QColor& pen,
                    double pen_width)
{
    const double half = pen_width / 2.0;
    const double reach = radius + half + 1.0;
    for_box(layer, centre.x() - reach, centre.y() - reach, centre.x() + reach, centre.y() + reach,
            [&](quint32& dst, double x, double y) {
                const double d = std::hypot(x - centre.x(), y - centre.y());
                blend(dst, fill, radius - d + 0.5);
                blend(dst, pen, half + 0.5 - std::abs(d - radius));
            });
}

void composite_segment(QImage& layer, QPointF a, QPointF b, double pen_width, const QColor& colour)
{
    const double half = pen_width / 2.0;
    const double reach = half + 1.0;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double len2 = dx * dx + dy * dy;
    for_box(layer, std::min(a.x(), b.x()) - reach, std::min(a.y(), b.y()) - reach, std::max(a.x(), b.x()) + reach,
            std::max(a.y(), b.y()) + reach, [&](quint32& dst, double x, double y) {
                const double t = len2 > 0 ? std::clamp(((x - a.x()) * dx + (y - a.y()) * dy) / len2, 0.0, 1.0) : 0.0;
                const double d = std::hypot(x - (a.x() + t * dx), y - (a.y() + t * dy));
                blend(dst, colour, half + 0.5 - d);
            });
}

void composite_arc(QImage& layer, QPointF centre, double radius, double start_deg, double span_deg, double turn_deg,
                   double pen_width, const QColor& colour)
{
    const double half = pen_width / 2.0;
    const double reach = radius + half + 1.0;
    const double turn = turn_deg * std::numbers::pi / 180.0;
    const double cs = std::cos(turn);
    const double sn = std::sin(turn);
    for_box(layer, centre.x() - reach, centre.y() - reach, centre.x() + reach, centre.y() + reach,
            [&](quint32& dst, double x, double y) {
                // Into the turned frame, then the angle counter-clockwise on screen from its x axis.
                const double ox = x - centre.x();
                const double oy = y - centre.y();
                const double lx = ox * cs + oy * sn;
                const double ly = -ox * sn + oy * cs;
                double angle = std::atan2(-ly, lx) * 180.0 / std::numbers::pi - start_deg;
                angle = std::fmod(angle, 360.0);
                if (angle < 0)
                    angle += 360.0;
                if (angle > span_deg)
                    return;
                blend(dst, colour, half + 0.5 - std::abs(std::hypot(lx, ly) - radius));
            });
}

}  // namespace bl::canvas_overlay
