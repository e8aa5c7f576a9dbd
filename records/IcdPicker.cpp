#include "records/IcdPicker.h"

#include "db/MainData.h"

namespace osvika::records {

const QString IcdPicker::kTickedFilter = QStringLiteral("sfxz=true");

IcdPicker::IcdPicker(db::MainData& data, db::DataSet& target)
    : m_source(data.zdmicd10()), m_target(target), m_data(data) {}

void IcdPicker::showAll() {
    m_source.close();
    m_source.setSql(QStringLiteral("select * from zdmicd10"));
    m_source.open();
    // addTicked() leaves its filter switched on; without this the full dictionary would show
    // ticked rows only.
    m_source.setFiltered(false);
    m_source.first();
}

// " ab " is bound as "%ab%". Empty text gives "%%", which matches each row whose zdmpy is not
// NULL.
void IcdPicker::search(const QString& text) {
    m_source.close();
    m_source.setSql(QStringLiteral("select * from zdmicd10 where zdmpy like :zdmpy"));
    m_source.setParam(QStringLiteral("zdmpy"), u'%' + text.trimmed() + u'%');
    m_source.open();
}

void IcdPicker::setAllTicks(bool ticked) {
    if (!m_source.isActive() || m_source.isEmpty()) return;
    const int sfxz = m_source.requireField(QStringLiteral("sfxz"));
    if (m_source.isEditing()) m_source.post();
    // A post may move its row or take it out of a filtered view, so the walk
    // goes by what each place holds, not by first/next: every row before `at`
    // holds the flag, and a post gives one more row the flag, so the walk
    // reaches every row however they move.
    for (int at = 0; at < m_source.recordCount();) {
        const QVariant flag = m_source.value(at, sfxz);
        if (!flag.isNull() && flag.toBool() == ticked) {
            ++at;
            continue;
        }
        m_source.moveTo(at);
        m_source.setValue(sfxz, ticked);
        m_source.post();
    }
    m_source.last();
    m_source.next();
}

void IcdPicker::addCurrent() {
    if (!m_source.isActive() || m_source.isEmpty()) return;
    appendFromCurrent();
}

int IcdPicker::addTicked() {
    if (!m_source.isActive()) m_source.open();
    // Setting the filter posts a tick still pending on the current row first.
    m_source.setFilter(kTickedFilter);
    m_source.setFiltered(true);
    int added = 0;
    for (m_source.first(); !m_source.eof(); m_source.next()) {
        if (m_source.isEmpty()) break;
        appendFromCurrent();
        ++added;
    }
    return added;
}

void IcdPicker::appendFromCurrent() {
    const db::AppState& s = m_data.state();
    const QVariant name = m_source.value(QStringLiteral("zdm"));
    const QVariant code = m_source.value(QStringLiteral("zdmbm"));
    const QVariant initials = m_source.value(QStringLiteral("zdmpy"));
    // An edit still open in the target is stored first, so it stays separate from the row added
    // next.
    if (m_target.isEditing()) m_target.post();
    // Lives until the function returns, so the lift covers this one row, its post included.
    const db::InsertGuardLift lift(m_target);
    m_target.append();
    m_target.setValue(QStringLiteral("ksmid"), s.itemId);
    m_target.setValue(QStringLiteral("ksmpy"), s.deptCode);
    m_target.setValue(QStringLiteral("xml"), name);
    m_target.setValue(QStringLiteral("xms"), code);
    m_target.setValue(QStringLiteral("xmpy"), initials);
    m_target.post();
}

}  // namespace osvika::records
