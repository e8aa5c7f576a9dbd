#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace osvika::widgets {

// A tilted three-dimensional pie on a cream background with its title in a
// rounded frame near the top: one slice per value above zero, each with a
// mark (label and per cent on two lines) beside the pie, the marks of a side
// stacked so none overlaps another; optionally a legend listing the slices
// with their values. Painted with QPainter only, so it prints and exports as
// vectors at any size.
class PieChart : public QWidget {
    Q_OBJECT
public:
    struct Slice {
        QString label;
        double value = 0;
    };
    // Where each part went, in the coordinates of the target painted into.
    struct Layout {
        QRectF title;
        QRectF pie;  // the top face's ellipse
        double depth = 0;
        QRectF legend;  // empty without a legend
        struct Part {
            int index = 0;     // into slices()
            double start = 0;  // degrees, counter-clockwise from three o'clock
            double span = 0;   // negative: the slices run clockwise
            QRectF mark;       // the mark's box
            QString markText;  // its two lines
            QColor color;
            double markAngle = 0;  // where the mark's leader leaves the rim
        };
        QList<Part> parts;
        double markFontPx = 0;
    };

    explicit PieChart(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    const QString& title() const { return m_title; }
    // Values of zero or less get no slice and no mark.
    void setSlices(QList<Slice> slices);
    const QList<Slice>& slices() const { return m_slices; }
    void clear() { setSlices({}); }
    void setLegendVisible(bool on);
    bool legendVisible() const { return m_legend; }

    // Lays the chart out into `target` as if it were `referenceWidth` wide
    // (text sizes are for that width; 0: the target's own width).
    Layout layoutFor(const QRectF& target, double referenceWidth = 0) const;
    // Paints the chart into `target` of any painter (screen, printer, PDF).
    void paintChart(QPainter& p, const QRectF& target, double referenceWidth = 0) const;
    QImage toImage(const QSize& size) const;

    static const QColor kBackground;
    // The colour of the n-th slice.
    static QColor sliceColor(int n);

    QSize sizeHint() const override { return {520, 420}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void paintPie(QPainter& p, const Layout& l) const;
    void paintMarks(QPainter& p, const Layout& l) const;
    void paintLegend(QPainter& p, const Layout& l, double fontPx) const;
    Layout layoutIn(const QRectF& area, QPaintDevice* device) const;

    QString m_title;
    QList<Slice> m_slices;
    bool m_legend = false;
};

}  // namespace osvika::widgets
