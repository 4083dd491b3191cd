#include "ui/home_canvas/home_canvas_mask_paint.h"

#include "core/log.h"
#include "core/loose.h"
#include "ui/home_canvas/home_canvas_bridge.h"
#include "ui/home_canvas/home_canvas_bridge_internal.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bl {

namespace {

// The centre of a side as Qt Quick's centring anchors take it: a side of odd whole pixels has it half a
// pixel on, so a child centred in a box sits at the box's centre less its own.
double anchored_centre(double side)
{
    const int whole = static_cast<int>(side);
    return whole % 2 ? (side + 1.0) / 2.0 : side / 2.0;
}

// A Rectangle without radius as Qt Quick's software renderer draws one: on its bounds grown to whole
// pixels, the border as four bands inside them and the fill within those. Turned, it is drawn so,
// smoothed; straight (or upside down), it is a picture of itself set on the nearest whole pixel.
void draw_box(QPainter* p, const QTransform& t, const QSizeF& size, const QColor& fill, const QColor& border)
{
    const QRect local = QRectF(QPointF(0.0, 0.0), size).toAlignedRect();
    QRectF r(local);
    if (t.isRotating()) {
        p->setTransform(t);
        p->setRenderHint(QPainter::Antialiasing, true);
    } else {
        const QRectF placed = t.mapRect(r);
        r = QRectF(QPointF(qRound(placed.left()), qRound(placed.top())), QSizeF(local.size()));
        p->setTransform(QTransform());
        p->setRenderHint(QPainter::Antialiasing, false);
    }
    const double bw = std::min(1.0, r.width() / 2.0);
    const double bh = std::min(1.0, r.height() / 2.0);
    if (border.alpha() > 0) {
        p->fillRect(QRectF(r.left(), r.top(), r.width(), bh), border);
        p->fillRect(QRectF(r.left(), r.bottom() - bh, r.width(), bh), border);
        p->fillRect(QRectF(r.left(), r.top() + bh, bw, r.height() - 2 * bh), border);
        p->fillRect(QRectF(r.right() - bw, r.top() + bh, bw, r.height() - 2 * bh), border);
    }
    const QRectF inside = r.adjusted(bw, bh, -bw, -bh);
    if (fill.alpha() > 0 && inside.width() > 0.0 && inside.height() > 0.0)
        p->fillRect(inside, fill);
}

}  // namespace

HomeCanvasMaskPaint::HomeCanvasMaskPaint(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    // As the box items are drawn: no smoothing of their edges.
    setAntialiasing(false);
    connect(this, &HomeCanvasMaskPaint::lookChanged, this, &HomeCanvasMaskPaint::invalidate);
    connect(this, &QQuickItem::widthChanged, this, &HomeCanvasMaskPaint::invalidate);
    connect(this, &QQuickItem::heightChanged, this, &HomeCanvasMaskPaint::invalidate);
}

QObject* HomeCanvasMaskPaint::bridge() const { return bridge_.data(); }

void HomeCanvasMaskPaint::setBridge(QObject* bridge)
{
    auto* b = qobject_cast<HomeCanvasBridge*>(bridge);
    if (b == bridge_.data())
        return;
    disconnect(masks_changed_);
    bridge_ = b;
    if (b)
        masks_changed_ = connect(b, &HomeCanvasBridge::_masksChanged, this, &HomeCanvasMaskPaint::reload);
    reload();
    emit bridgeChanged();
}

void HomeCanvasMaskPaint::setFrom(int from)
{
    if (from == from_)
        return;
    from_ = from;
    reload();
    emit fromChanged();
}

void HomeCanvasMaskPaint::setTo(int to)
{
    if (to == to_)
        return;
    to_ = to;
    reload();
    emit toChanged();
}

void HomeCanvasMaskPaint::reload()
{
    log::guarded(home_canvas_internal::logger(), "mask painting", [&] {
        std::vector<Shape> next;
        if (bridge_) {
            const json::Value& records = bridge_->mask_records();
            const std::size_t end = std::min<std::size_t>(records.size(), static_cast<std::size_t>(std::max(0, to_)));
            const std::size_t begin = static_cast<std::size_t>(std::max(0, from_));
            if (begin < end)
                next.reserve(end - begin);
            for (std::size_t i = begin; i < end; ++i) {
                const json::Value& rec = records[i];
                next.push_back(Shape{loose::member_float(rec, "cx", 0.5), loose::member_float(rec, "cy", 0.5),
                                     loose::member_float(rec, "width", 0.15), loose::member_float(rec, "height", 0.1),
                                     loose::member_float(rec, "rotation", 0.0),
                                     loose::member_float(rec, "feather", 0.3), loose::member_text(rec, "name", "")});
            }
        }
        // A drag step announces every mask; the run beneath the dragged one stays as painted.
        if (next == shapes_)
            return;
        shapes_ = std::move(next);
        invalidate();
    });
}

namespace {

// A name laid out as a plain-text Text lays out its one line: design metrics, no wrapping, the
// line at the top. Its glyphs, to draw from the label's corner, and its size.
struct Label {
    QList<QGlyphRun> glyphs;
    QSizeF size;
};

Label lay_out(const QString& text, const QFont& font)
{
    Label label;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(std::numeric_limits<int>::max() / 256);
        line.setPosition(QPointF(0.0, 0.0));
        label.size = QSizeF(line.naturalTextWidth(), line.height());
    }
    layout.endLayout();
    label.glyphs = layout.glyphRuns();
    return label;
}

// Above this many masks the picture is painted away from the GUI thread.
constexpr std::size_t PAINTED_WITH_THE_FRAME = 256;

}  // namespace

QImage HomeCanvasMaskPaint::paint_picture(const Job& job)
{
    QImage picture(job.size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QFont font;
    font.fromString(job.font);
    QPainter p(&picture);
    p.setPen(job.text);
    const double vw = job.size.width();
    const double vh = job.size.height();
    for (const Shape& s : job.shapes) {
        if (job.cancelled && job.cancelled->load(std::memory_order_relaxed))
            break;
        // The box item's geometry: its place, its size of at least a pixel, turned about its centre.
        const double w = std::max(1.0, s.width * vw);
        const double h = std::max(1.0, s.height * vh);
        QTransform t;
        t.translate(s.cx * vw, s.cy * vh);
        t.rotate(s.rotation);
        t.translate(-w / 2.0, -h / 2.0);
        draw_box(&p, t, QSizeF(w, h), job.fill, job.border);
        const double fw = w * (1.0 - s.feather);
        const double fh = h * (1.0 - s.feather);
        if (fw > 0.0 && fh > 0.0)
            draw_box(&p,
                     QTransform::fromTranslate(anchored_centre(w) - anchored_centre(fw),
                                               anchored_centre(h) - anchored_centre(fh)) *
                         t,
                     QSizeF(fw, fh), Qt::transparent, job.feather);
        if (s.name.empty())
            continue;
        const Label label = lay_out(QString::fromStdString(s.name), font);
        p.setTransform(t);
        const QPointF at(anchored_centre(w) - anchored_centre(label.size.width()),
                         anchored_centre(h) - anchored_centre(label.size.height()));
        for (const QGlyphRun& run : label.glyphs)
            p.drawGlyphRun(at, run);
    }
    return picture;
}

HomeCanvasMaskPaint::Job HomeCanvasMaskPaint::make_job() const
{
    return Job{shapes_,
               fill_color_,
               border_color_,
               feather_color_,
               text_color_,
               font_.toString(),
               QSize(static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height()))),
               generation_,
               &cancelled_};
}

void HomeCanvasMaskPaint::invalidate()
{
    ++generation_;
    update();
}

void HomeCanvasMaskPaint::start_job()
{
    if (working_)
        return;
    if (worker_.joinable())
        worker_.join();
    working_ = true;
    worker_ = std::thread([this, job = make_job()] {
        Result result{job.generation, QImage(), static_cast<int>(job.shapes.size())};
        try {
            result.picture = paint_picture(job);
        } catch (...) {
            // An empty picture: the masks beneath the items go unpainted rather than the frame failing.
        }
        {
            std::lock_guard lock(result_lock_);
            result_ = std::move(result);
        }
        // The item waits for this thread before it goes, so it is there to take the picture.
        QMetaObject::invokeMethod(this, [this] { take_result(); }, Qt::QueuedConnection);
    });
}

void HomeCanvasMaskPaint::take_result()
{
    std::optional<Result> result;
    {
        std::lock_guard lock(result_lock_);
        result.swap(result_);
    }
    working_ = false;
    if (!result)
        return;
    // Shown even when the masks moved on meanwhile: it is nearer to them than the one before. The
    // next frame starts the picture that is due.
    picture_ = std::move(result->picture);
    shown_generation_ = result->generation;
    shown_count_ = result->count;
    emit paintedCountChanged();
    update();
}

HomeCanvasMaskPaint::~HomeCanvasMaskPaint()
{
    cancelled_ = true;
    if (worker_.joinable())
        worker_.join();
}

void HomeCanvasMaskPaint::paint(QPainter* painter)
{
    log::guarded(home_canvas_internal::logger(), "mask painting", [&] {
        if (shown_generation_ != generation_) {
            if (shapes_.size() <= PAINTED_WITH_THE_FRAME) {
                const Job job = make_job();
                picture_ = job.size.isEmpty() ? QImage() : paint_picture(job);
                shown_generation_ = generation_;
                shown_count_ = static_cast<int>(shapes_.size());
                // Not from within the frame: whoever listens may change what is drawn.
                QMetaObject::invokeMethod(this, [this] { emit paintedCountChanged(); }, Qt::QueuedConnection);
            } else if (!working_) {
                start_job();
            }
        }
        if (!picture_.isNull())
            painter->drawImage(QPointF(0.0, 0.0), picture_);
    });
}

void HomeCanvasMaskPaint::register_type()
{
    static const bool registered = [] {
        qmlRegisterType<HomeCanvasMaskPaint>("Brightloom", 1, 0, "CanvasMaskPaint");
        return true;
    }();
    (void)registered;
}

}  // namespace bl
