#pragma once

// The mask layer's own rasterizer: turned rectangles (feathered or hard-edged fills, outlines)
// laid on a pixel grid by coverage at each pixel centre. Fills and red outlines share one colour,
// so they are gathered as a transmittance per pixel (what still shows through of what lies under
// it) and turned into colour once; the painter would hand each large fill or long stroke to its
// thread pool and wait for it, which on a busy machine costs far more than the pixels. Plain
// arithmetic on memory, one thread, no painter.

#include <QColor>
#include <QImage>
#include <QPointF>

#include <optional>
#include <utility>
#include <vector>

namespace bl::canvas_overlay {

// A turned rectangle in picture pixels: centre, half sizes along its own axes, and the turn
// (positive turns its x axis towards picture y, as QPainter::rotate does).
struct TurnedRect {
    double cx = 0;
    double cy = 0;
    double hw = 0;
    double hh = 0;
    double cs = 1;
    double sn = 0;

    // None for a value that is not finite.
    static std::optional<TurnedRect> make(double cx, double cy, double hw, double hh, double rotation_deg);
    // The rows the rectangle grown by `grow` on each side can touch, within 0..h-1.
    std::pair<int, int> rows(double grow, int h) const;
    // The pixels of row y whose centres lie inside the rectangle grown by `grow` (which may be
    // negative), within 0..w-1; first > last when there are none.
    std::pair<int, int> run(int y, double grow, int w) const;
};

// Per pixel of a band of rows, the fraction of what lies under it that still shows through after
// fills and strokes of one colour were laid over it (1: untouched). A picture is drawn band by band
// so that what each layer reads and writes stays in the cache.
class Transmittance {
public:
    // The rows y_first .. y_first + rows - 1 of a picture w pixels wide, all clear.
    void begin(int w, int y_first, int rows);
    int y_first() const { return y0_; }
    int rows() const { return rows_; }

    // A fill of `alpha` (0..1) fading out along each of the rectangle's axes: the ramp a linear
    // gradient with the stops 0 clear, f opaque, 1 - f opaque and 1 clear gives (f: `feather` over
    // 2, at most a half), the two ramps multiplied. Rows outside the band are left out.
    void lay_feathered(const TurnedRect& r, double feather, double alpha);
    // A hard-edged fill, its edge pixels covered by their share of the rectangle.
    void lay_solid(const TurnedRect& r, double alpha);
    // A pen of `pen_width` centred on the rectangle's edges.
    void lay_outline(const TurnedRect& r, double pen_width, double alpha);

    // The band's rows of `out` (premultiplied ARGB32, w wide): `colour` (opaque) over `base`
    // (premultiplied) as far as each pixel lets it through.
    void resolve(QImage& out, QRgb colour, QRgb base) const;

private:
    void touch(int y, int x_first, int x_last);
    float* row(int y) { return t_.data() + static_cast<std::size_t>(y - y0_) * w_; }
    std::pair<int, int> band_rows(const TurnedRect& r, double grow) const;

    int w_ = 0;
    int y0_ = 0;
    int rows_ = 0;
    std::vector<float> t_;
    // Per row of the band, the touched pixels [first, last]; first > last: none.
    std::vector<std::pair<int, int>> touched_;
};

// A dashed pen of `pen_width` on the rectangle's edges, composited over a premultiplied ARGB32
// picture, dashed as the painter dashes a DashLine pen: 4 pen widths on and 2 off, square caps, the
// pattern running clockwise on screen from the top left corner.
void composite_dashed_outline(QImage& layer, const TurnedRect& r, double pen_width, const QColor& colour);

// Marks over the masks, in picture pixels, as the painter would stroke and fill them:
// a disc of `fill` with a ring of `pen` (pen_width) on its edge, the pen over the fill;
void composite_disc(QImage& layer, QPointF centre, double radius, const QColor& fill, const QColor& pen,
                    double pen_width);
// a line of `pen_width` with round ends;
void composite_segment(QImage& layer, QPointF a, QPointF b, double pen_width, const QColor& colour);
// a circle's arc from start_deg counter-clockwise on screen over span_deg, the angles measured in a
// frame turned by turn_deg (clockwise on screen).
void composite_arc(QImage& layer, QPointF centre, double radius, double start_deg, double span_deg, double turn_deg,
                   double pen_width, const QColor& colour);

}  // namespace bl::canvas_overlay
