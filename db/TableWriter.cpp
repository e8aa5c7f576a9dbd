#include "db/TableWriter.h"

#include <mysqld_error.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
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
      m_token(findField(fields, QLatin1String(kInsertTokenColumn))),
      m_writeCondition(writeCondition) {}

QString TableWriter::keyCondition() const {
    QString where = m_keyColumn + QStringLiteral(" = :osvika_key");
    if (!m_writeCondition.isEmpty()) where += QStringLiteral(" AND (%1)").arg(m_writeCondition);
    return where;
}

QVariant TableWriter::insert(const Changes& cells, std::optional<LostInsert>& lost) {
    QString token;
    for (int attempt = 0;; ++attempt) {
        if (lost) {
            const std::optional<QVariant> key = resolveLost(*lost, cells);
            // Not there: sent again under the same token, so that the lost
            // one, should it still commit, fails on the unique token instead
            // of adding a second row.
            token = tokenOf(*lost);
            lost.reset();
            if (key) return *key;
        }
        try {
            return sendInsert(cells, token, lost);
        } catch (const DbError& e) {
            // With a token the outcome is settled at once, on whichever
            // server answers now; without one the next save finds out.
            if (!lost || tokenOf(*lost).isEmpty() || attempt >= kLostReplyTries) throw;
        }
    }
}

QVariant TableWriter::sendInsert(const Changes& cells, const QString& resentToken,
                                 std::optional<LostInsert>& lost) {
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
    QString token;
    if (m_token >= 0 && !cells[size_t(m_token)]) {
        token = resentToken.isEmpty() ? newInsertToken() : resentToken;
        cols << quoteIdentifier(m_fields[size_t(m_token)].name);
        values << QStringLiteral(":osvika_token");
        params.insert(QStringLiteral("osvika_token"), token);
    }
    const bool generatedKey = !cells[size_t(m_key)] || cells[size_t(m_key)]->isNull();
    // Outside a transaction, an insert whose reply is lost may have been
    // committed all the same. Note what finds it again: the row's token or,
    // for a table without one, the largest key and the session, so that the
    // next save can find out (resolveLost).
    const bool guard = generatedKey && !m_conn.inTransaction();
    LostInsert pending;
    if (guard) {
        pending.sent = cells;
        if (!token.isEmpty())
            pending.sent[size_t(m_token)] = token;
        else
            pending.maxKeyBefore = m_conn.scalar(
                {QStringLiteral("SELECT MAX(%1) FROM %2").arg(m_keyColumn, m_table), {}});
    }
    Statement st(m_conn, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                             .arg(m_table, cols.join(u','), values.join(u',')));
    pending.sessionLock = m_conn.sessionLock();  // the session the insert goes to
    try {
        st.execute(params);
    } catch (const DbError& e) {
        // The token sent again is taken: the lost insert did commit after all.
        const bool taken = !resentToken.isEmpty() && e.code() == ER_DUP_ENTRY;
        if (guard && ((e.isConnectionLost() && st.executeSent()) || taken))
            lost = std::move(pending);
        throw;
    }
    lost.reset();
    return generatedKey ? QVariant(qlonglong(st.insertId())) : QVariant();
}

QString TableWriter::tokenOf(const LostInsert& lost) const {
    if (m_token < 0 || size_t(m_token) >= lost.sent.size() || !lost.sent[size_t(m_token)])
        return {};
    const QVariant& v = *lost.sent[size_t(m_token)];
    return v.isNull() ? QString() : v.toString();
}

QString newInsertToken() {
    auto* random = QRandomGenerator::system();
    return QStringLiteral("%1%2")
        .arg(random->generate64(), 16, 16, QChar(u'0'))
        .arg(random->generate64(), 16, 16, QChar(u'0'));
}

QVariant heldValue(const RowStore& store, RowStore::Row row, int column) {
    if (store.isNull(row, column)) return {};
    if (isTextual(store.field(column).kind)) return store.rawBytes(row, column);
    return store.value(row, column);
}

// The column still holds `read`, NULL-safe: texts byte for byte (also under a
// case-insensitive collation), BLOBs by length and hash, floats within their
// precision, everything else by `<=>`. NULL is a parameter like any value,
// so the statement's text does not depend on it (and is prepared once).
QString TableWriter::heldCondition(int c, const QVariant& read, Params& params,
                                   const QString& prefix) const {
    const QString col = quoteIdentifier(m_fields[size_t(c)].name);
    const QString ph = prefix + QString::number(c);
    switch (m_fields[size_t(c)].kind) {
        case FieldKind::Text:
            params.insert(ph, read);
            return QStringLiteral("BINARY %1 <=> :%2").arg(col, ph);
        case FieldKind::Blob: {
            if (read.isNull()) {
                params.insert(ph + u'l', QVariant());
                params.insert(ph + u'h', QVariant());
            } else {
                const QByteArray b = read.toByteArray();
                params.insert(ph + u'l', b.size());
                params.insert(ph + u'h',
                              QString::fromLatin1(
                                  QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex()));
            }
            return QStringLiteral("(LENGTH(%1) <=> :%2l AND SHA2(%1, 256) <=> :%2h)").arg(col, ph);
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
    const Query query{QStringLiteral("UPDATE %1 SET %2 WHERE %3%4")
                          .arg(m_table, sets.join(u','), keyCondition(), held),
                      params};
    const bool alone = !m_conn.inTransaction();
    for (int attempt = 0;; ++attempt) {
        Statement st(m_conn, query.sql);
        try {
            st.execute(query.params);
            return st.affectedRows() > 0;
        } catch (const DbError& e) {
            // Its reply lost, the update may have committed: re-sending it
            // blindly would meet its own values as another client's change.
            if (!alone || !e.isConnectionLost() || !st.executeSent() || attempt >= kLostReplyTries)
                throw;
        }
        switch (lostUpdateOutcome(key, cells, read)) {
            case LostOutcome::Applied:
                return true;
            case LostOutcome::NotApplied:
                continue;  // the row holds what was read: send it again
            case LostOutcome::Neither:
                return false;  // whyMissed tells what the row holds now
        }
    }
}

// After an update whose reply was lost, on the connection opened again: the
// row holding every value sent means it committed; every value read, that it
// did not (a change that set the same values in between counts as this one).
TableWriter::LostOutcome TableWriter::lostUpdateOutcome(const QVariant& key, const Changes& cells,
                                                        const Changes& read) {
    Params params{{QStringLiteral("osvika_key"), key}};
    QString mine;
    QString old;
    for (int c = 0; c < int(m_fields.size()); ++c) {
        if (!cells[size_t(c)]) continue;
        mine += QStringLiteral(" AND ") + sentCondition(c, *cells[size_t(c)], params,
                                                        QStringLiteral("m"),
                                                        quoteIdentifier(m_fields[size_t(c)].name));
        if (read[size_t(c)])
            old += QStringLiteral(" AND ") + heldCondition(c, *read[size_t(c)], params);
    }
    const QVariant found = m_conn.scalar(
        {QStringLiteral("SELECT CASE WHEN 1%1 THEN 1 WHEN 1%2 THEN 2 ELSE 3 END FROM %3 WHERE %4 = "
                        ":osvika_key")
             .arg(mine, old, m_table, m_keyColumn),
         params});
    switch (found.isNull() ? 3 : found.toInt()) {
        case 1:
            return LostOutcome::Applied;
        case 2:
            return LostOutcome::NotApplied;
        default:
            return LostOutcome::Neither;
    }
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

bool TableWriter::remove(const QVariant& key, const QString& dependents, const QString& column) {
    // The dependent rows join on the key, so they go only with the row (a
    // write condition names columns of the row's table only).
    const QString sql = dependents.isEmpty()
                            ? QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_table, keyCondition())
                            : QStringLiteral(
                                  "DELETE %1, osvika_d FROM %1 LEFT JOIN %2 AS osvika_d ON "
                                  "osvika_d.%3 = %1.%4 WHERE %1.%5")
                                  .arg(m_table, quoteIdentifier(dependents),
                                       quoteIdentifier(column), m_keyColumn, keyCondition());
    const Query query{sql, {{QStringLiteral("osvika_key"), key}}};
    const bool alone = !m_conn.inTransaction();
    for (int attempt = 0;; ++attempt) {
        bool lostReply = false;
        {
            Statement st(m_conn, query.sql);
            try {
                st.execute(query.params);
                if (st.affectedRows() > 0) return true;
                if (attempt == 0) return false;
            } catch (const DbError& e) {
                if (!alone || !e.isConnectionLost() || !st.executeSent() ||
                    attempt >= kLostReplyTries)
                    throw;
                lostReply = true;
            }
        }
        // After a lost reply, or a delete sent again that found nothing: a
        // row that is gone is deleted, whoever did it. One still there after
        // a lost reply was not, and the delete is sent again.
        const QVariant left =
            m_conn.scalar({QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = :osvika_key")
                               .arg(m_table, m_keyColumn),
                           query.params});
        if (left.toLongLong() == 0) return true;
        if (!lostReply) return false;  // kept by the write condition
    }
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
        QVariant found;
        if (const QString token = tokenOf(p); !token.isEmpty()) {
            // Unique to that insert and written with it: found on any node,
            // and a late commit of it can no longer add a row (see insert).
            found = m_conn.scalar(
                {QStringLiteral("SELECT %1 FROM %2 WHERE %3 = :osvika_token")
                     .arg(m_keyColumn, m_table, quoteIdentifier(m_fields[size_t(m_token)].name)),
                 {{QStringLiteral("osvika_token"), token}}});
        } else {
            awaitLostSession(m_conn, p.sessionLock, kLostInsertWaitMs);
            Params params{{QStringLiteral("osvika_max"), p.maxKeyBefore}};
            const QString arrived = arrivedCondition(p, params);
            found = m_conn.scalar(
                {QStringLiteral("SELECT t.%1 FROM %2 AS t WHERE (:osvika_max IS NULL OR t.%1 > "
                                ":osvika_max)%3 ORDER BY t.%1 LIMIT 1")
                     .arg(m_keyColumn, m_table, arrived),
                 params});
        }
        if (found.isNull()) return std::nullopt;
        p.foundKey = found;
    }
    QStringList sets;
    Params params{{QStringLiteral("osvika_key"), p.foundKey}};
    for (int c = 0; c < int(m_fields.size()); ++c) {
        const auto& now = cells[size_t(c)];
        if (c == m_key || c == m_token || !now || (p.sent[size_t(c)] && *p.sent[size_t(c)] == *now))
            continue;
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
        where +=
            QStringLiteral(" AND ") + sentCondition(c, *sent, params, QStringLiteral("a"), col);
    }
    return where;
}

// `col` holds `sent` as the server stores a value written (dates to the
// second, floats within their precision, BLOBs and files by length and hash).
QString TableWriter::sentCondition(int c, const QVariant& sent, Params& params,
                                   const QString& prefix, const QString& col) const {
    if (sent.isNull()) return QStringLiteral("%1 IS NULL").arg(col);
    const QString ph = prefix + QString::number(c);
    switch (m_fields[size_t(c)].kind) {
        case FieldKind::DateTime:
            params.insert(ph, sent);
            return QStringLiteral("ABS(TIMESTAMPDIFF(MICROSECOND, %1, :%2)) < 1000000")
                .arg(col, ph);
        case FieldKind::Date:
            params.insert(ph, sent);
            return QStringLiteral("%1 <=> DATE(:%2)").arg(col, ph);
        case FieldKind::Time:
            params.insert(ph, sent);
            return QStringLiteral("%1 <=> TIME(:%2)").arg(col, ph);
        case FieldKind::Float:
            params.insert(ph, sent);
            return QStringLiteral("ABS(%1 - :%2) <= 0.00001 * GREATEST(1, ABS(:%2))").arg(col, ph);
        case FieldKind::Text:
            params.insert(ph, sent);
            return QStringLiteral("BINARY %1 <=> :%2").arg(col, ph);
        case FieldKind::Blob: {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            qint64 size = 0;
            if (sent.metaType() == QMetaType::fromType<BlobFile>()) {
                QFile f(sent.value<BlobFile>().path);
                if (f.open(QIODevice::ReadOnly)) {
                    hash.addData(&f);
                    size = f.size();
                }
            } else {
                const QByteArray b = sent.toByteArray();
                hash.addData(b);
                size = b.size();
            }
            params.insert(ph + u'l', size);
            params.insert(ph + u'h', QString::fromLatin1(hash.result().toHex()));
            return QStringLiteral("(LENGTH(%1) = :%2l AND SHA2(%1, 256) = :%2h)").arg(col, ph);
        }
        default:
            params.insert(ph, sent);
            return QStringLiteral("%1 <=> :%2").arg(col, ph);
    }
}

}  // namespace osvika::db
