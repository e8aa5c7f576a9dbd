#pragma once

#include <QHeaderView>

namespace osvika::widgets {

class DataSetModel;

// Column titles. A title too long for its column loses its inner spaces,
// then goes on a second line (the titles are then two lines high), and only
// then ends in an ellipsis; the sort marker always stays, and a cut title
// shows whole as a tool tip (with its hint, when it has one).
class GridHeader : public QHeaderView {
public:
    // `leader`: the header whose height this one keeps (the frozen part's
    // follows the grid's).
    GridHeader(DataSetModel* model, QWidget* parent, const GridHeader* leader = nullptr);

    QString shownTitle(int logical) const { return fitted(logical, sectionSize(logical)); }

    int lines() const { return m_leader ? m_leader->lines() : m_lines; }
    // Works out whether any title shown needs a second line; true when
    // that changed.
    bool refreshLines();

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* p, const QRect& rect, int logical) const override;
    bool viewportEvent(QEvent* e) override;

private:
    static constexpr int kTitleMargin = 1;

    bool isCut(int logical) const;
    static QString compact(const QString& title) { return title.simplified().remove(u' '); }
    QString fullTitle(int logical) const;
    static int fittingStart(const QString& text, const QFontMetrics& fm, int room,
                            const QString& after = {});
    static QString elided(const QString& text, const QString& marker, const QFontMetrics& fm,
                          int room);
    QString fitted(int logical, int width) const;

    DataSetModel* m_model;
    const GridHeader* m_leader;
    int m_lines = 1;
};

}  // namespace osvika::widgets
