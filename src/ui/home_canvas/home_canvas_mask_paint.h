#pragma once

// HomeCanvasMaskPaint: a run of the canvas bridge's intensity masks painted in one Qt Quick item,
// for the masks beneath the few the mask layer makes items of. Each mask is drawn as its box item
// draws it, in record order, later ones over earlier ones: the shaded box with its outline, the
// feather outline inside it and the name in the middle, turned about its centre. The layer gives
// the colours and the font so the look has one home, its QML.
//
// A few hundred masks are painted with the frame. More are painted on a thread of their own and
// shown once done, the picture before them shown until then: thousands of smoothed, turned boxes
// cost the software renderer seconds, which the GUI thread, drawing a live show, cannot wait.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QPointer>
#include <QQuickPaintedItem>

#include <QSize>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bl {

class HomeCanvasBridge;

class HomeCanvasMaskPaint : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QObject* bridge READ bridge WRITE setBridge NOTIFY bridgeChanged)
    // The masks painted: record indexes from <= i < to.
    Q_PROPERTY(int from READ from WRITE setFrom NOTIFY fromChanged)
    Q_PROPERTY(int to READ to WRITE setTo NOTIFY toChanged)
    Q_PROPERTY(QColor fillColor MEMBER fill_color_ NOTIFY lookChanged)
    Q_PROPERTY(QColor borderColor MEMBER border_color_ NOTIFY lookChanged)
    Q_PROPERTY(QColor featherColor MEMBER feather_color_ NOTIFY lookChanged)
    Q_PROPERTY(QColor textColor MEMBER text_color_ NOTIFY lookChanged)
    Q_PROPERTY(QFont font MEMBER font_ NOTIFY lookChanged)
    // How many masks the picture shown holds, and whether it is the one of the masks as they are
    // now; for whoever checks what is painted.
    Q_PROPERTY(int paintedCount READ paintedCount NOTIFY paintedCountChanged)
    Q_PROPERTY(bool current READ current NOTIFY paintedCountChanged)
public:
    explicit HomeCanvasMaskPaint(QQuickItem* parent = nullptr);
    ~HomeCanvasMaskPaint() override;

    QObject* bridge() const;
    void setBridge(QObject* bridge);
    int from() const { return from_; }
    void setFrom(int from);
    int to() const { return to_; }
    void setTo(int to);
    int paintedCount() const { return shown_count_; }
    bool current() const { return shown_generation_ == generation_; }

    void paint(QPainter* painter) override;

    // Registers the type as CanvasMaskPaint in the module "Brightloom" 1.0; calls after the first do
    // nothing. GUI thread, before QML loads it.
    static void register_type();

signals:
    void bridgeChanged();
    void fromChanged();
    void toChanged();
    void lookChanged();
    void paintedCountChanged();

private:
    // A mask as painted: its record's numbers and name.
    struct Shape {
        double cx = 0.0, cy = 0.0, width = 0.0, height = 0.0, rotation = 0.0, feather = 0.0;
        std::string name;
        bool operator==(const Shape&) const = default;
    };
    // What a picture is painted from: a copy, for the thread that paints it.
    struct Job {
        std::vector<Shape> shapes;
        QColor fill, border, feather, text;
        QString font;  // QFont::toString(): a font of the thread's own, as fonts are not shared across threads
        QSize size;
        std::uint64_t generation = 0;
        const std::atomic<bool>* cancelled = nullptr;  // set when the item goes
    };
    static QImage paint_picture(const Job& job);

    // Reads the run from the bridge again and repaints when it changed.
    void reload();
    // A new picture is due: the masks, their look or the size changed.
    void invalidate();
    Job make_job() const;
    void start_job();
    void take_result();

    QPointer<HomeCanvasBridge> bridge_;
    QMetaObject::Connection masks_changed_;
    int from_ = 0;
    int to_ = 0;
    std::vector<Shape> shapes_;
    // Which picture is due, which one is shown and how many masks it holds.
    std::uint64_t generation_ = 1;
    std::uint64_t shown_generation_ = 0;
    int shown_count_ = 0;
    QImage picture_;
    // The painting thread, at most one; it hands its picture over under the lock.
    std::thread worker_;
    bool working_ = false;
    std::atomic<bool> cancelled_ = false;
    std::mutex result_lock_;
    struct Result {
        std::uint64_t generation = 0;
        QImage picture;
        int count = 0;
    };
    std::optional<Result> result_;
    QColor fill_color_{0, 0, 0, 89};
    QColor border_color_{Qt::white};
    QColor feather_color_{255, 255, 255, 77};
    QColor text_color_{Qt::white};
    QFont font_;
};

}  // namespace bl
