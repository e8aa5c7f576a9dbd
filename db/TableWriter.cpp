#include "db/TableWriter.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include "db/Connection.h"
#include "db/DbError.h"
#include "db/FieldValue.h"
#include "db/Statement.h"

namespace osvika::db {

TableWriter::TableWriter(Connection& conn, const std::vector<Field>& fields, const QString& table,
                         const QString& keyName, const QString& writeCondition)
    : m_conn(conn),
      m_fields(fields),
      m_table(quoteIdentifier(table)),
      m_keyName(keyName),
      m_keyColumn(quoteIdentifier(keyName)),
      m_key(findField(fields, keyName)),
      m_writeCondition(writeCondition) {}

QString TableWriter::keyCondition() const {
    QString where = m_keyColumn + QStringLiteral(" = :osvika_key");
    if (!m_writeCondition.isEmpty()) where += QStringLiteral(" AND (%1)").arg(m_writeCondition);
    return where;
}

QVariant TableWriter::insert(const Changes& cells, std::optional<LostInsert>& lost) {
    if (lost) {
        const std::optional<QVariant> key = resolveLost(*lost, cells);
        lost.reset();
        if (key) return *key;
    }
    Params params;
    QStringList cols;
    QStringList values;
    for (int c = 0; c < int(m_fields.size()); ++c) {
        if (!cells[size_t(c)]) continue;
        if (c == m_key && cells[size_t(c)]->isNull()) continue;
        const QString p = QStringLiteral("v%1").arg(c);
        cols << quoteIdentifier(m_fields[size_t(c)].name);
        values << u':' + p;
        params.insert(p, *cells[size_t(c)]);
    }
    const bool generatedKey = !cells[size_t(m_key)] || cells[size_t(m_key)]->isNull();
    // Outside a transaction, an insert whose reply is lost may have been
    // committed all the same. Note the largest key and the session, so
    // that the next save can find out (resolveLost).
    const bool guard = generatedKey && !m_conn.inTransaction();
    LostInsert pending;
    if (guard) {
        pending.maxKeyBefore =
            m_conn.scalar({QStringLiteral("SELECT MAX(%1) FROM %2").arg(m_keyColumn, m_table), {}});
        pending.sent = cells;
    }
    Statement st(m_conn, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                             .arg(m_table, cols.join(u','), values.join(u',')));
    pending.sessionLock = m_conn.sessionLock();  // the session the insert goes to
    try {
        st.execute(params);
    } catch (const DbError& e) {
        if (guard && e.isConnectionLost() && st.executeSent()) lost = std::move(pending);
        throw;
    }
    lost.reset();
    return generatedKey ? QVariant(qlonglong(st.insertId())) : QVariant();
}

QVariant heldValue(const RowStore& store, RowStore::Row row, int column) {
    if (store.isNull(row, column)) return {};
    if (isTextual(store.field(column).kind)) return store.rawBytes(row, column);
    return store.value(row, column);
}

// The column still holds `read`, NULL-safe: texts byte for byte (also under a
// case-insensitive collation), BLOBs by length and hash, floats within their
// precision, everything else by `<=>`.
QString TableWriter::heldCondition(int c, const QVariant& read, Params& params,
                                   const QString& prefix) const {
    const QString col = quoteIdentifier(m_fields[size_t(c)].name);
    if (read.isNull()) return QStringLiteral("%1 IS NULL").arg(col);
    const QString ph = prefix + QString::number(c);
    switch (m_fields[size_t(c)].kind) {
        case FieldKind::Text:
            params.insert(ph, read);
            return QStringLiteral("BINARY %1 <=> :%2").arg(col, ph);
        case FieldKind::Blob: {
            const QByteArray b = read.toByteArray();
            params.insert(ph + u'l', b.size());
            params.insert(ph + u'h',
                          QString::fromLatin1(
                              QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex()));
            return QStringLiteral("(LENGTH(%1) = :%2l AND SHA2(%1, 256) = :%2h)").arg(col, ph);
        }
        case FieldKind::Float:
            params.insert(ph, read);
            return QStringLiteral(
                       "(%1 <=> :%2 OR ABS(%1 - :%2) <= 0.00001 * GREATEST(1, ABS(:%2)))")
                .arg(col, ph);
        default:
            params.insert(ph, read);
            return QStringLiteral("%1 <=> :%2").arg(col, ph);
    }
}

bool TableWriter::update(const QVariant& key, const Changes& cells, const Changes& read) {
    Params params;
    QStringList sets;
    QString held;
    for (int c = 0; c < int(m_fields.size()); ++c) {
        if (!cells[size_t(c)]) continue;
        const QString p = QStringLiteral("v%1").arg(c);
        sets << quoteIdentifier(m_fields[size_t(c)].name) + u'=' + u':' + p;
        params.insert(p, *cells[size_t(c)]);
        if (read[size_t(c)])
            held += QStringLiteral(" AND ") + heldCondition(c, *read[size_t(c)], params);
    }
    if (sets.isEmpty()) return true;
    params.insert(QStringLiteral("osvika_key"), key);
    // One statement: a conflict retried after a deadlock checks again.
    Statement st(m_conn, QStringLiteral("UPDATE %1 SET %2 WHERE %3%4")
                             .arg(m_table, sets.join(u','), keyCondition(), held));
    st.execute(params);
    return st.affectedRows() > 0;
}

TableWriter::MissReason TableWriter::whyMissed(const QVariant& key, const Changes& cells,
                                               const Changes& read) {
    Params params{{QStringLiteral("osvika_key"), key}};
    QString sql =
        QStringLiteral("SELECT COALESCE(%1, 0)")
            .arg(m_writeCondition.isEmpty() ? QStringLiteral("1") : u'(' + m_writeCondition + u')');
    std::vector<int> columns;
    for (int c = 0; c < int(m_fields.size()); ++c) {
        if (!cells[size_t(c)] || !read[size_t(c)]) continue;
        columns.push_back(c);
        // A file being stored is not compared: its value always counts as changed.
        const QVariant& mine = *cells[size_t(c)];
        const bool comparable = mine.metaType() != QMetaType::fromType<BlobFile>();
        const QString agrees =
            comparable ? heldCondition(c, mine, params, QStringLiteral("m")) : QStringLiteral("0");
        sql += QStringLiteral(", %1, COALESCE(%2, 0), COALESCE(%3, 0)")
                   .arg(quoteIdentifier(m_fields[size_t(c)].name),
                        heldCondition(c, *read[size_t(c)], params), agrees);
    }
    sql += QStringLiteral(" FROM %1 WHERE %2 = :osvika_key").arg(m_table, m_keyColumn);
    Statement st(m_conn, sql);
    st.execute(params);
    MissReason reason;
    if (!st.fetch()) {
        reason.why = Miss::Gone;
        return reason;
    }
    RowStore now;
    now.reset(st.fields());
    const RowStore::Row row = now.append(st);
    while (st.fetch()) {
    }
    if (now.value(row, 0).toLongLong() == 0) {
        reason.why = Miss::Refused;
        return reason;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        const int at = 1 + 3 * int(i);
        if (now.value(row, at + 1).toLongLong() != 0) continue;
        const int c = columns[i];
        FieldConflict f{.column = c,
                        .field = m_fields[size_t(c)].name,
                        .theirs = now.value(row, at),
                        .mine = *cells[size_t(c)],
                        .held = heldValue(now, row, at)};
        (now.value(row, at + 2).toLongLong() != 0 ? reason.agreed : reason.changed)
            .push_back(std::move(f));
    }
    reason.why = reason.changed.empty() ? Miss::Matches : Miss::Changed;
    return reason;
}

bool TableWriter::remove(const QVariant& key) {
    Statement st(m_conn, QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_table, keyCondition()));
    st.execute({{QStringLiteral("osvika_key"), key}});
    return st.affectedRows() > 0;
}

// The session's own named lock tells whether it still lives (running the
// insert, or idle on a dead network, or with the insert still unread); if so
// it is killed and waited for. After a server restart the lock is gone with it.
void awaitLostSession(Connection& conn, const QString& sessionLock, qint64 waitMs) {
    const Query running{QStringLiteral("SELECT IS_USED_LOCK(:lock)"),
                        {{QStringLiteral("lock"), sessionLock}}};
    QElapsedTimer waited;
    waited.start();
    bool killed = false;
    for (;;) {
        QVariant session;
        try {
            if (!sessionLock.isEmpty()) session = conn.scalar(running);
        } catch (const DbError& e) {
            // A server that cannot tell (no user locks): look for the row all the same.
            if (e.isConnectionLost()) throw;
        }
        if (session.isNull()) return;
        if (!killed) {
            try {
                conn.execute(
                    {QStringLiteral("KILL CONNECTION :id"), {{QStringLiteral("id"), session}}});
            } catch (const DbError& e) {
                if (e.code() != 1094) throw;  // unknown thread: it has just ended
            }
            killed = true;
        }
        if (waited.hasExpired(waitMs))
            throw DbError(QStringLiteral("上次保存的结果尚不能确定，请稍后再保存。"));
        QThread::msleep(50);
    }
}

// After an insert whose reply was lost, before it is sent again: first the
// lost session must have ended, so that the insert's outcome is final.
// Then a row with a key above the largest key before the insert and with the
// values sent is looked for. Found: that row is taken as this insert, what
// was typed since is written to it, and its key is returned. Not found:
// nullopt, and the insert is repeated. So a save after a lost connection
// neither loses nor doubles the record.
std::optional<QVariant> TableWriter::resolveLost(LostInsert& p, const Changes& cells) {
    if (!p.foundKey.isValid()) {
        awaitLostSession(m_conn, p.sessionLock, kLostInsertWaitMs);
        Params params{{QStringLiteral("osvika_max"), p.maxKeyBefore}};
        const QString arrived = arrivedCondition(p, params);
        const QVariant found = m_conn.scalar(
            {QStringLiteral("SELECT t.%1 FROM %2 AS t WHERE (:osvika_max IS NULL OR t.%1 > "
                            ":osvika_max)%3 ORDER BY t.%1 LIMIT 1")
                 .arg(m_keyColumn, m_table, arrived),
             params});
        if (found.isNull()) return std::nullopt;
        p.foundKey = found;
    }
    QStringList sets;
    Params params{{QStringLiteral("osvika_key"), p.foundKey}};
    for (int c = 0; c < int(m_fields.size()); ++c) {
        const auto& now = cells[size_t(c)];
        if (c == m_key || !now || (p.sent[size_t(c)] && *p.sent[size_t(c)] == *now)) continue;
        const QString name = QStringLiteral("v%1").arg(c);
        sets << quoteIdentifier(m_fields[size_t(c)].name) + QStringLiteral(" = :") + name;
        params.insert(name, *now);
    }
    if (!sets.isEmpty())
        m_conn.execute({QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :osvika_key")
                            .arg(m_table, sets.join(u','), m_keyColumn),
                        params});
    return QVariant(p.foundKey.toLongLong());
}

// " AND ..." matching a row that holds the values of the lost insert, as the
// server stores them (dates to the second, BLOBs by length and hash).
QString TableWriter::arrivedCondition(const LostInsert& p, Params& params) const {
    QString where;
    for (int c = 0; c < int(m_fields.size()); ++c) {
        const auto& sent = p.sent[size_t(c)];
        if (!sent || m_fields[size_t(c)].name.compare(m_keyName, Qt::CaseInsensitive) == 0)
            continue;
        const QString col = QStringLiteral("t.") + quoteIdentifier(m_fields[size_t(c)].name);
        const QString ph = QStringLiteral("a%1").arg(c);
        if (sent->isNull()) {
            where += QStringLiteral(" AND %1 IS NULL").arg(col);
            continue;
        }
        switch (m_fields[size_t(c)].kind) {
            case FieldKind::DateTime:
                where += QStringLiteral(" AND ABS(TIMESTAMPDIFF(MICROSECOND, %1, :%2)) < 1000000")
                             .arg(col, ph);
                params.insert(ph, *sent);
                break;
            case FieldKind::Date:
                where += QStringLiteral(" AND %1 <=> DATE(:%2)").arg(col, ph);
                params.insert(ph, *sent);
                break;
            case FieldKind::Time:
                where += QStringLiteral(" AND %1 <=> TIME(:%2)").arg(col, ph);
                params.insert(ph, *sent);
                break;
            case FieldKind::Float:
                where += QStringLiteral(" AND ABS(%1 - :%2) <= 0.00001 * GREATEST(1, ABS(:%2))")
                             .arg(col, ph);
                params.insert(ph, *sent);
                break;
            case FieldKind::Blob: {
                QCryptographicHash hash(QCryptographicHash::Sha256);
                qint64 size = 0;
                if (sent->metaType() == QMetaType::fromType<BlobFile>()) {
                    QFile f(sent->value<BlobFile>().path);
                    if (f.open(QIODevice::ReadOnly)) {
                        hash.addData(&f);
                        size = f.size();
                    }
                } else {
                    const QByteArray b = sent->toByteArray();
                    hash.addData(b);
                    size = b.size();
                }
                where +=
                    QStringLiteral(" AND LENGTH(%1) = :%2l AND SHA2(%1, 256) = :%2h").arg(col, ph);
                params.insert(ph + u'l', size);
                params.insert(ph + u'h', QString::fromLatin1(hash.result().toHex()));
                break;
            }
            default:
                where += QStringLiteral(" AND %1 <=> :%2").arg(col, ph);
                params.insert(ph, *sent);
                break;
        }
    }
    return where;
}

}  // namespace osvika::db
