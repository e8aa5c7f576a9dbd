/*
 * Draws a tilted pie with a side wall, a boxed mark with a leader line for each slice, and an
 * optional legend. layoutIn() does the geometry in units of a reference width and paintChart()
 * scales the painter to the target, so a chart keeps its proportions at different output sizes.
 * paintPie(), paintMarks() and paintLegend() then draw from the finished Layout, which refers to
 * m_slices by index; the slices must not change in between. The widget and toImage() share this
 * path, and layoutFor() gives the same kind of layout in target coordinates.
 */
#include "widgets/PieChart.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace osvika::widgets {

namespace {

constexpr double kTitlePx = 24;
constexpr double kMargin = 10;
constexpr double kTilt = 0.5;    // height of the top face over its width
constexpr double kDepth = 0.14;  // the side wall over the half width
// Twelve o'clock. Angles grow counter-clockwise as in Qt, so the slices get negative spans to run
// clockwise.
constexpr double kStartAngle = 90;
constexpr double kLeaderGap = 18;  // between the rim and the marks' column
constexpr double kMarkSpacing = 3;
constexpr double kMarkPadding = 4;
constexpr int kLargestMarkPx = 12;
constexpr int kSmallestMarkPx = 6;
constexpr int kLegendPx = 12;
constexpr int kSmallestLegendPx = 7;

const QColor kPalette[] = {{230, 60, 50},   {70, 170, 70},   {250, 200, 40},  {60, 110, 220},
                           {245, 140, 30},  {170, 70, 180},  {30, 180, 190},  {160, 90, 50},
                           {240, 110, 170}, {130, 130, 30},  {60, 210, 140},  {30, 140, 240},
                           {200, 30, 70},   {150, 200, 50},  {190, 110, 220}, {240, 170, 110},
                           {40, 160, 150},  {120, 135, 155}, {250, 150, 120}, {110, 90, 200}};
constexpr int kPaletteSize = int(sizeof(kPalette) / sizeof(kPalette[0]));

// Rounds to whole pixels and stays at 1 or more, since Qt rejects a pixel size of 0.
QFont pixelFont(const QString& family, double px, bool bold = false) {
    QFont f(family);
    f.setPixelSize(std::max(1, int(std::lround(px))));
    f.setBold(bold);
    return f;
}

QString numberText(double v) {
    // Whole numbers print without an exponent: 2500000 stays 2500000. Below 1e15 a double holds
    // them exactly and the cast to qint64 cannot overflow.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return QString::number(qint64(v));
    return QString::number(v, 'g', 10);
}

// A point on the rim of ellipse `r` at parametric angle `deg` (Qt's sense).
QPointF rimPoint(const QRectF& r, double deg) {
    // The y term is subtracted because screen coordinates grow downwards.
    const double a = qDegreesToRadians(deg);
    return {r.center().x() + r.width() / 2 * std::cos(a),
            r.center().y() - r.height() / 2 * std::sin(a)};
}

double normalised(double deg) {
    // fmod keeps the sign of its argument, so -45 needs a full turn added to become 315.
    double d = std::fmod(deg, 360.0);
    if (d < 0) d += 360.0;
    return d;
}

// Whether the segment from `a` to `b` passes over the pie (top face, side
// wall or bottom rim), which a leader line must not do.
bool crossesPie(const QPointF& a, const QPointF& b, const QRectF& top, double depth) {
    // Shrunk by 2 so that a line which merely touches the rim does not count as crossing.
    const QRectF inner = top.adjusted(2, 2, -2, -2);
    const auto inside = [&](const QPointF& q) {
        const double x = (q.x() - inner.center().x()) / (inner.width() / 2);
        if (std::fabs(x) >= 1) return false;
        // Half the height of the ellipse at this x. The pie covers the span from the upper edge of
        // the top face to the lower edge of the same ellipse moved down by `depth`.
        const double half = inner.height() / 2 * std::sqrt(1 - x * x);
        return q.y() > inner.center().y() - half && q.y() < inner.center().y() + depth + half;
    };
    constexpr int kSteps = 48;
    // Tests 47 points between the ends, not the ends themselves, because a leader starts close to
    // the rim.
    for (int i = 1; i < kSteps; ++i) {
        if (inside(a + (b - a) * (double(i) / kSteps))) return true;
    }
    return false;
}

// A mark waiting for its place. `part` is its index in Layout::parts, needed because sorting and
// moving between sides lose the order; `desired` is the wished y of the box's centre.
struct Candidate {
    int part = 0;
    double angle = 0;  // mid angle, degrees in [0, 360)
    double desired = 0;
    QSizeF size;
};

// Stacks the boxes of one side in the order of their wished centres,
// pushing them apart and into [top, bottom].
void stack(std::vector<Candidate>& side, std::vector<double>& tops, double top, double bottom) {
    std::sort(side.begin(), side.end(),
              [](const Candidate& a, const Candidate& b) { return a.desired < b.desired; });
    tops.assign(side.size(), 0);
    // The first pass pushes boxes down, the second pulls them up from the bottom. Two boxes 28
    // high with centres wished at 50 and 60 get tops 36 and 67; with a bottom of 90 the second
    // moves to 62 and the first to 31. The bottom bound wins when both cannot be kept.
    double next = top;
    for (size_t i = 0; i < side.size(); ++i) {
        tops[i] = std::max(side[i].desired - side[i].size.height() / 2, next);
        next = tops[i] + side[i].size.height() + kMarkSpacing;
    }
    double limit = bottom;
    for (size_t i = side.size(); i-- > 0;) {
        tops[i] = std::min(tops[i], limit - side[i].size.height());
        limit = tops[i] - kMarkSpacing;
    }
}

}  // namespace

const QColor PieChart::kBackground(255, 251, 222);

// After the 20 palette colours a darker round follows, then the plain one again: slice 23 is a
// darker copy of slice 3, and slice 40 looks like slice 0.
QColor PieChart::sliceColor(int n) {
    const QColor c = kPalette[n % kPaletteSize];
    return (n / kPaletteSize) % 2 ? c.darker(130) : c;
}

PieChart::PieChart(QWidget* parent) : QWidget(parent) {
    // Holds because paintChart() fills the whole widget with the background; Qt then skips its own
    // erasing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(240, 200);
}

void PieChart::setTitle(const QString& title) {
    m_title = title;
    update();
}

void PieChart::setSlices(QList<Slice> slices) {
    m_slices = std::move(slices);
    update();
}

void PieChart::setLegendVisible(bool on) {
    m_legend = on;
    update();
}

// Lays out at the reference width and maps the result. With a reference of 400, a target of 800 x
// 600 is laid out as 400 x 300 and doubled. The cast is needed because QFontMetricsF takes a
// non-const device, which is used here for font metrics.
PieChart::Layout PieChart::layoutFor(const QRectF& target, double referenceWidth) const {
    const double ref = referenceWidth > 0 ? referenceWidth : target.width();
    const double scale = target.width() / ref;
    Layout l = layoutIn(QRectF(0, 0, ref, target.height() / scale), const_cast<PieChart*>(this));
    // Into the target's coordinates.
    const auto map = [&](const QRectF& r) {
        return QRectF(target.topLeft() + r.topLeft() * scale, r.size() * scale);
    };
    l.title = map(l.title);
    l.pie = map(l.pie);
    // An empty rectangle means no legend and must stay empty, without the target's offset.
    l.legend = l.legend.isEmpty() ? QRectF() : map(l.legend);
    l.depth *= scale;
    l.markFontPx *= scale;
    for (auto& part : l.parts) part.mark = map(part.mark);
    return l;
}

// Works from the outside in: title, then legend, then the width of the mark columns, and the pie
// gets what is left. `body` is the space still free. Text is measured for `device`, so the sizes
// suit the surface that is drawn on.
PieChart::Layout PieChart::layoutIn(const QRectF& area, QPaintDevice* device) const {
    Layout l;
    const QFontMetricsF titleFm(pixelFont(QStringLiteral("黑体"), kTitlePx, true), device);
    const QSizeF titleSize(titleFm.horizontalAdvance(m_title) + 28, titleFm.height() + 10);
    l.title = QRectF(area.center().x() - titleSize.width() / 2, area.top() + kMargin,
                     titleSize.width(), titleSize.height());
    QRectF body =
        area.adjusted(kMargin, l.title.bottom() + kMargin - area.top(), -kMargin, -kMargin);

    double total = 0;
    for (const Slice& s : m_slices) {
        // Must match the test in the loop below, or the spans would not add up to a full turn.
        // Zero and negative values take no part.
        if (s.value > 0) total += s.value;
    }
    double angle = kStartAngle;
    for (int i = 0; i < m_slices.size(); ++i) {
        // Written as a negation so that NaN is skipped as well.
        if (!(m_slices[i].value > 0)) continue;
        Layout::Part part;
        part.index = i;
        part.start = angle;
        // Values 30 and 10 give spans of -270 and -90. The first slice runs from 90 to -180, and
        // its middle of -45 becomes a mark angle of 315.
        part.span = -360.0 * m_slices[i].value / total;
        // Counts drawn slices, so a skipped value uses up no colour.
        part.color = sliceColor(int(l.parts.size()));
        // The whole pie's mark goes beside it, not under it.
        part.markAngle = part.span <= -359.999 ? 0 : normalised(part.start + part.span / 2);
        angle += part.span;
        l.parts << part;
    }
    const int n = int(l.parts.size());

    if (m_legend && n > 0) {
        // Takes the largest font at which all rows fit, with 1.3 line heights a row and 6 pixels
        // above and below. paintChart() repeats this search, so the two must change together.
        int px = kLegendPx;
        for (; px > kSmallestLegendPx; --px) {
            if (QFontMetricsF(pixelFont(QStringLiteral("宋体"), px), device).height() * 1.3 * n +
                    12 <=
                body.height())
                break;
        }
        const QFontMetricsF fm(pixelFont(QStringLiteral("宋体"), px), device);
        double labels = 0;
        double values = 0;
        for (const auto& part : l.parts) {
            labels = std::max(labels, fm.horizontalAdvance(m_slices[part.index].label));
            values = std::max(values, fm.horizontalAdvance(numberText(m_slices[part.index].value)));
        }
        const double swatch = fm.height();
        // Never wider than 30 % of the body; paintLegend() then cuts the labels.
        const double width = std::min(swatch + 6 + labels + 12 + values + 16, body.width() * 0.3);
        const double height = std::min(fm.height() * 1.3 * n + 12, body.height());
        l.legend = QRectF(body.right() - width, body.center().y() - height / 2, width, height);
        // The pie and its marks are centred in what the legend leaves.
        body.setRight(l.legend.left() - kMargin);
    }

    // The largest mark text for which the marks fit, each side in one column.
    std::vector<Candidate> all;
    double column = 0;
    double lineHeight = 0;
    for (int px = kLargestMarkPx; px >= kSmallestMarkPx; --px) {
        const QFontMetricsF fm(pixelFont(QStringLiteral("宋体"), px), device);
        lineHeight = fm.height();
        const double boxHeight = 2 * lineHeight + kMarkPadding;
        // The last box needs no gap below it, hence the added spacing. A body of 300 with boxes of
        // 32 holds 303 / 35 = 8 in a column.
        const int capacity = int((body.height() + kMarkSpacing) / (boxHeight + kMarkSpacing));
        // The per cent line is never cut; a long label is, to the column.
        const double share = fm.horizontalAdvance(QStringLiteral("100.0%"));
        column = 0;
        for (const auto& part : l.parts)
            column = std::max(column, fm.horizontalAdvance(m_slices[part.index].label));
        // The longest label sets the width up to 24 % of the body, but the column is never
        // narrower than the per cent text.
        column = std::max(std::min(column, body.width() * 0.24), share) + 2 * kMarkPadding;
        l.markFontPx = px;
        // Both columns together must hold all marks. The smallest size is taken even when they do
        // not fit.
        if (n <= 2 * capacity || px == kSmallestMarkPx) break;
    }
    const QFontMetricsF markFm(pixelFont(QStringLiteral("宋体"), l.markFontPx), device);
    for (int i = 0; i < n; ++i) {
        auto& part = l.parts[i];
        const QString label = markFm.elidedText(m_slices[part.index].label, Qt::ElideRight,
                                                column - 2 * kMarkPadding);
        // Divides by the same total as the spans, so text and angle agree.
        const double share = 100.0 * m_slices[part.index].value / total;
        part.markText = label + u'\n' + QString::number(share, 'f', 1) + u'%';
        const double w = std::max(markFm.horizontalAdvance(label),
                                  markFm.horizontalAdvance(part.markText.section(u'\n', 1)));
        // Pushed in the order of l.parts. The box is as wide as its own text, which may be less
        // than the column.
        all.push_back({.part = i,
                       .angle = part.markAngle,
                       .desired = 0,
                       .size = QSizeF(w + 2 * kMarkPadding, 2 * lineHeight + kMarkPadding)});
    }

    // The pie between the two columns of marks, as large as the height lets it be.
    const double sideRoom = n > 0 ? column + kLeaderGap : 0;
    double a = (body.width() - 2 * sideRoom) / 2;
    // The pie with its wall is a * (2 * kTilt + kDepth) high, so this limits it to 86 % of the
    // body: a height of 300 allows a = 258 / 1.14 = 226.
    a = std::min(a, body.height() * 0.86 / (2 * kTilt + kDepth));
    // The lower bound keeps the ellipse larger than the inset in crossesPie(), which divides by
    // its size.
    a = std::max(a, 10.0);
    const double b = a * kTilt;
    l.depth = a * kDepth;
    // Raised by half the wall, so that face and wall together sit in the middle.
    const QPointF centre(body.center().x(), body.top() + (body.height() - l.depth) / 2);
    l.pie = QRectF(centre.x() - a, centre.y() - b, 2 * a, 2 * b);
    // From here on `all` has at least one entry, which all.front() relies on.
    if (n == 0) return l;

    // Right side: mid angles within 90° of three o'clock. A side holding
    // more than its column takes gives away the mark nearest to the top or
    // bottom of the pie, where both columns are as near.
    const double boxHeight = all.front().size.height();
    // At least 1, so that even a very low chart can place a mark on each side.
    const int capacity =
        std::max(1, int((body.height() + kMarkSpacing) / (boxHeight + kMarkSpacing)));
    std::vector<Candidate> right;
    std::vector<Candidate> left;
    for (const Candidate& c : all) {
        const bool east = std::cos(qDegreesToRadians(c.angle)) >= 0;
        (east ? right : left).push_back(c);
    }
    // 0 at the top and bottom of the pie, 1 at its sides: 85° gives 0.09 and 10° gives 0.98, so
    // the mark at 85° moves first.
    const auto verticality = [](const Candidate& c) {
        return std::fabs(std::cos(qDegreesToRadians(c.angle)));
    };
    // Stops when the receiving side is full, so marks that fit on neither side stay where they
    // are. For the same reason the second call cannot undo the first.
    const auto giveAway = [&](std::vector<Candidate>& from, std::vector<Candidate>& to) {
        while (int(from.size()) > capacity && int(to.size()) < capacity) {
            const auto it = std::min_element(from.begin(), from.end(),
                                             [&](const Candidate& x, const Candidate& y) {
                                                 return verticality(x) < verticality(y);
                                             });
            to.push_back(*it);
            from.erase(it);
        }
    };
    giveAway(right, left);
    giveAway(left, right);

    for (auto* side : {&right, &left}) {
        for (Candidate& c : *side) {
            const double s = std::sin(qDegreesToRadians(c.angle));
            // Level with the slice's middle on the rim, pushed out by up to 12 pixels. In the
            // lower half the wall lies below the rim, so its depth is added.
            c.desired = centre.y() - (b + 12) * s + (s < 0 ? l.depth : 0);
        }
        std::vector<double> tops;
        stack(*side, tops, body.top(), body.bottom());
        for (size_t i = 0; i < side->size(); ++i) {
            const Candidate& c = (*side)[i];
            // Boxes on the left end at the gap and boxes on the right start there, so the edges
            // facing the pie line up.
            const double x = side == &right ? l.pie.right() + kLeaderGap
                                            : l.pie.left() - kLeaderGap - c.size.width();
            l.parts[c.part].mark = QRectF(QPointF(x, tops[i]), c.size);
        }
    }
    return l;
}

// Everything after p.scale() is in reference units, including fonts and pen widths. save() and
// restore() give the caller's painter back with its own state.
void PieChart::paintChart(QPainter& p, const QRectF& target, double referenceWidth) const {
    const double ref = referenceWidth > 0 ? referenceWidth : target.width();
    const double scale = target.width() / ref;
    const QRectF area(0, 0, ref, target.height() / scale);
    const Layout l = layoutIn(area, p.device());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(target.topLeft());
    p.scale(scale, scale);
    p.setClipRect(area);
    p.fillRect(area, kBackground);

    p.setPen(QPen(QColor(90, 90, 90), 1.2));
    p.setBrush(QColor(255, 255, 245));
    p.drawRoundedRect(l.title, 9, 9);
    p.setFont(pixelFont(QStringLiteral("黑体"), kTitlePx, true));
    p.setPen(Qt::black);
    p.drawText(l.title, Qt::AlignCenter, m_title);

    if (!l.parts.isEmpty()) {
        paintPie(p, l);
        paintMarks(p, l);
        if (!l.legend.isEmpty()) {
            // Layout does not carry the legend's font size, so it is found again from the legend's
            // height. The extra 0.5 absorbs rounding that would otherwise pick a smaller size.
            int px = kLegendPx;
            for (; px > kSmallestLegendPx; --px) {
                if (QFontMetricsF(pixelFont(QStringLiteral("宋体"), px), p.device()).height() *
                            1.3 * double(l.parts.size()) +
                        12 <=
                    l.legend.height() + 0.5)
                    break;
            }
            paintLegend(p, l, px);
        }
    }
    p.restore();
}

// Walls go first, so that the top faces cover their upper edges.
void PieChart::paintPie(QPainter& p, const Layout& l) const {
    const QRectF top = l.pie;
    const QRectF bottom = top.translated(0, l.depth);
    // Side walls of the near half (angles 180°..360°), each slice's share of it.
    for (const auto& part : l.parts) {
        const double from = part.start + part.span;  // the slice runs [from, start]
        // Slice angles run from 90 down to -270, so they are shifted by whole turns to compare
        // them with 180..360. A slice over [-180, 90] becomes [180, 450] and is cut to [180, 360],
        // the whole visible wall.
        for (double shift : {-360.0, 0.0, 360.0}) {
            const double a1 = std::max(from + shift, 180.0);
            const double a2 = std::min(part.start + shift, 360.0);
            if (a2 <= a1) continue;
            // The outline follows the top rim, drops to the bottom one and runs back along it.
            QPainterPath wall;
            wall.moveTo(rimPoint(top, a1));
            wall.arcTo(top, a1, a2 - a1);
            wall.lineTo(rimPoint(bottom, a2));
            wall.arcTo(bottom, a2, a1 - a2);
            wall.closeSubpath();
            // Spans the whole pie and not one slice, so the separate walls shade like a single
            // cylinder.
            QLinearGradient shade(top.left(), 0, top.right(), 0);
            shade.setColorAt(0, part.color.darker(190));
            shade.setColorAt(0.45, part.color.darker(125));
            shade.setColorAt(1, part.color.darker(200));
            p.setPen(QPen(part.color.darker(220), 0.8));
            p.setBrush(shade);
            p.drawPath(wall);
        }
    }
    for (const auto& part : l.parts) {
        QPainterPath face;
        // A single slice is drawn as an ellipse, since a pie path would show a line from the
        // centre to the rim. The limit allows for rounding in the span.
        if (part.span <= -359.999) {
            face.addEllipse(top);
        } else {
            face.moveTo(top.center());
            face.arcTo(top, part.start, part.span);
            face.closeSubpath();
        }
        // The light sits up and to the left at the same point for all slices, which makes the face
        // look like one surface.
        QRadialGradient light(top.center() - QPointF(top.width() * 0.18, top.height() * 0.3),
                              top.width() * 0.75);
        light.setColorAt(0, part.color.lighter(135));
        light.setColorAt(1, part.color);
        p.setPen(QPen(part.color.darker(170), 0.8));
        p.setBrush(light);
        p.drawPath(face);
    }
}

void PieChart::paintMarks(QPainter& p, const Layout& l) const {
    const QRectF top = l.pie;
    p.setFont(pixelFont(QStringLiteral("宋体"), l.markFontPx));
    for (const auto& part : l.parts) {
        const double mid = part.markAngle;
        const double s = std::sin(qDegreesToRadians(mid));
        QPointF rim = rimPoint(top, mid);
        // In the lower half the leader starts at the foot of the wall, not across it.
        if (s < 0) rim.ry() += l.depth;
        const double c = std::cos(qDegreesToRadians(mid));
        const QPointF elbow = rim + QPointF(8 * c, -6 * s);
        // Taken from the mark's place and not from the angle, because layoutIn() may have moved
        // the mark to the other side.
        const bool onRight = part.mark.left() > top.center().x();
        const QPointF end(onRight ? part.mark.left() : part.mark.right(), part.mark.center().y());
        QList<QPointF> leader{rim, elbow, end};
        if (crossesPie(elbow, end, top, l.depth)) {
            // Around the pie: off the rim away from it, out to the gap
            // beside it, along the gap to the mark.
            const double clear = s >= 0 ? top.top() - 6 : top.bottom() + l.depth + 6;
            // The middle of the gap between pie and marks, where the vertical stretch touches
            // neither.
            const double gap = onRight ? top.right() + kLeaderGap / 2 : top.left() - kLeaderGap / 2;
            leader = {rim, QPointF(rim.x(), clear), QPointF(gap, clear), QPointF(gap, end.y()),
                      end};
        }
        p.setPen(QPen(QColor(70, 70, 70), 0.9));
        p.drawPolyline(leader);
        p.setPen(QPen(QColor(120, 120, 120), 0.8));
        p.setBrush(QColor(255, 255, 228));
        p.drawRect(part.mark);
        p.setPen(Qt::black);
        p.drawText(part.mark, Qt::AlignCenter, part.markText);
    }
}

// The value column is as wide as the widest number and is never cut; the label gets the rest of
// the row and is shortened to fit.
void PieChart::paintLegend(QPainter& p, const Layout& l, double fontPx) const {
    const QFont font = pixelFont(QStringLiteral("宋体"), fontPx);
    const QFontMetricsF fm(font, p.device());
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawRect(l.legend);
    p.setFont(font);
    const double line = fm.height() * 1.3;
    const double swatch = fm.height() * 0.8;
    double values = 0;
    for (const auto& part : l.parts)
        values = std::max(values, fm.horizontalAdvance(numberText(m_slices[part.index].value)));
    double y = l.legend.top() + 6;
    for (const auto& part : l.parts) {
        const QRectF row(l.legend.left() + 6, y, l.legend.width() - 12, line);
        p.setPen(QPen(part.color.darker(170), 0.8));
        p.setBrush(part.color);
        p.drawRect(QRectF(row.left(), row.center().y() - swatch / 2, swatch, swatch));
        p.setPen(Qt::black);
        const QRectF valueRect(row.right() - values, row.top(), values, line);
        const QRectF labelRect(row.left() + swatch + 6, row.top(),
                               valueRect.left() - 8 - (row.left() + swatch + 6), line);
        p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(m_slices[part.index].label, Qt::ElideRight, labelRect.width()));
        p.drawText(valueRect, Qt::AlignRight | Qt::AlignVCenter,
                   numberText(m_slices[part.index].value));
        y += line;
    }
}

// Same drawing as on screen, with text measured for the image and not for the widget.
QImage PieChart::toImage(const QSize& size) const {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    paintChart(p, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

void PieChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintChart(p, QRectF(rect()));
}

}  // namespace osvika::widgets
