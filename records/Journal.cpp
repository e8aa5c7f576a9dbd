/*
 * Stores typed values in a SQLite file and reads them back with their Qt types. The constructor
 * prepares the folder and calls openFile(), which checks the database, creates the tables and
 * fills m_tags; a damaged file is moved aside and openFile() runs once more. Each change runs in
 * its own immediate transaction, rolled back when a step throws, and m_tags follows only after the
 * commit, so it mirrors the record table. records() rebuilds the rows and lets readLost() attach
 * the notes on inserts without a reply. SQLite failures reach the caller as JournalError through
 * fail().
 */
#include "records/Journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <functional>
#include <memory>

namespace osvika::records {

namespace {

// Finalizes on every way out, a throw included. That matters beyond the memory: sqlite3_close
// refuses to close a connection that still has statements.
struct StatementDeleter {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// sqlite3_open_v2 leaves a null handle when it cannot allocate one, hence the fixed text.
QString errorText(sqlite3* db) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// The journal holds patients' names and diagnoses: the user's only. The
// database file is made 0600 before SQLite opens it, because SQLite gives
// the -wal and -shm it creates the mode of the database file; the process
// umask is left alone, as other threads create files meanwhile.
void keepToOwner(const QString& path) {
    // The mode given to open() counts only when the file is created; fchmod narrows one that
    // already exists. O_NOFOLLOW makes the open fail on a symbolic link, so the mode of a link's
    // target is not changed here.
    const QByteArray file = QFile::encodeName(path);
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    // Side files left by an earlier run keep their old mode, so they are narrowed too. A missing
    // one is passed over, and so is anything but a regular file, as lstat does not follow links.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QByteArray side = file + suffix;
        struct stat st {};
        if (::lstat(side.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::chmod(side.constData(), 0600);
    }
}

// A file that SQLite does not take for a sound database.
bool isDamage(int code) {
    // An extended code carries the primary one in its low byte: SQLITE_CORRUPT_VTAB is 267, and
    // 267 & 0xff gives 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `utf8` is gone when this
// returns, before the statement is stepped. A null QString is stored as empty text, not as NULL.
void bindText(sqlite3_stmt* st, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// The length is asked for after the text, since sqlite3_column_text may convert the value and
// change its byte count. NULL gives a null QString.
QString columnText(sqlite3_stmt* st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(st, column)) : QString();
}

// A value as the journal keeps it: its type, and a form SQLite holds as such.
void bindValue(sqlite3_stmt* st, int kindIndex, int valueIndex, const QVariant& value) {
    // A null of any type is kept as UnknownType with NULL, so it comes back as an invalid QVariant
    // and its former type is lost.
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_int(st, kindIndex, QMetaType::UnknownType);
        sqlite3_bind_null(st, valueIndex);
        return;
    }
    // The kind column holds the QMetaType id, and columnValue() chooses its conversion by it. A
    // type given its own form here needs the matching case there: true is stored as kind Bool with
    // 1, and read back as 1 != 0.
    const int type = value.typeId();
    sqlite3_bind_int(st, kindIndex, type);
    switch (type) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            sqlite3_bind_int64(st, valueIndex, value.toLongLong());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            sqlite3_bind_double(st, valueIndex, value.toDouble());
            return;
        case QMetaType::QDateTime:
            // The form with milliseconds is used on both sides; plain ISODate would cut the
            // fraction off.
            bindText(st, valueIndex, value.toDateTime().toString(Qt::ISODateWithMs));
            return;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            sqlite3_bind_blob(st, valueIndex, bytes.constData(), int(bytes.size()),
                              SQLITE_TRANSIENT);
            return;
        }
        default:
            // QDate and QTime also come this way: QVariant turns them into ISO text, which
            // columnValue() parses by their kind. Types without a case there come back as a
            // QString.
            bindText(st, valueIndex, value.toString());
    }
}

// Reverses bindValue(). The value is restored, though not always the exact type: a UInt returns as
// a qlonglong.
QVariant columnValue(sqlite3_stmt* st, int kindColumn, int valueColumn) {
    const int type = sqlite3_column_int(st, kindColumn);
    if (type == QMetaType::UnknownType || sqlite3_column_type(st, valueColumn) == SQLITE_NULL)
        return {};
    switch (type) {
        case QMetaType::Bool:
            return QVariant(sqlite3_column_int64(st, valueColumn) != 0);
        case QMetaType::Int:
            return QVariant(int(sqlite3_column_int64(st, valueColumn)));
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return QVariant(qlonglong(sqlite3_column_int64(st, valueColumn)));
        case QMetaType::Double:
        case QMetaType::Float:
            return QVariant(sqlite3_column_double(st, valueColumn));
        case QMetaType::QDateTime:
            return QDateTime::fromString(columnText(st, valueColumn), Qt::ISODateWithMs);
        case QMetaType::QDate:
            return QDate::fromString(columnText(st, valueColumn), Qt::ISODate);
        case QMetaType::QTime:
            return QTime::fromString(columnText(st, valueColumn), Qt::ISODateWithMs);
        case QMetaType::QByteArray:
            // SQLite returns a null pointer for a blob of length zero; with size 0 QByteArray
            // takes that as empty.
            return QByteArray(static_cast<const char*>(sqlite3_column_blob(st, valueColumn)),
                              sqlite3_column_bytes(st, valueColumn));
        default:
            return columnText(st, valueColumn);
    }
}

// The calling thread may block this long on a lock held elsewhere; after that SQLite reports
// SQLITE_BUSY and the call ends in a JournalError.
constexpr int kBusyWaitMs = 5000;

// `key`, `value` and `max_key` have no declared type on purpose of storage: SQLite then keeps what
// was bound, so the text "007" is not turned into the number 7. The primary key (tag, field)
// allows one value per field of a record. "if not exists" lets this run at each opening.
constexpr const char* kSchema =
    "create table if not exists record ("
    " tag text primary key, seq integer not null, key_kind integer not null, key,"
    " inserted integer not null, patient text);"
    "create table if not exists entry ("
    " tag text not null, field text not null, kind integer not null, value,"
    " at text not null, primary key (tag, field));"
    "create table if not exists lost ("
    " tag text primary key, session_lock text, key_kind integer not null, max_key);"
    "create table if not exists lost_sent ("
    " tag text not null, field text not null, kind integer not null, value,"
    " primary key (tag, field));";

}  // namespace

Journal::Journal(const QString& path) : m_path(path) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw JournalError(QStringLiteral("无法建立未保存内容的日志文件夹 %1。\r"
                                          "此后输入的内容只在本窗口中，请及时保存。")
                               .arg(QDir::toNativeSeparators(info.absolutePath())));
    // The folder lists whose records are open; a folder of someone else's
    // (a shared temporary one) is not ours to change.
    const QFileInfo folder(info.absolutePath());
    if (folder.ownerId() == ::getuid())
        QFile::setPermissions(folder.absoluteFilePath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    try {
        openFile();
    } catch (const JournalError&) {
        if (!m_movedAside.isEmpty()) throw;
        // A damaged file is kept for whoever wants to look at it; the
        // journal starts afresh beside it.
        const bool damaged = m_damaged || (m_db && isDamage(sqlite3_extended_errcode(m_db)));
        // The error code had to be read before this, as it goes with the connection. Unwinding has
        // already finalized the statements of openFile(), so the close is not refused.
        sqlite3_close(m_db);
        m_db = nullptr;
        // A file that is merely locked, read-only or out of reach is not damaged; it stays in
        // place and the first error goes to the caller.
        if (!damaged) throw;
        const QString aside =
            path + QStringLiteral(".damaged-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
        // QFile::rename does not overwrite an existing file, and the time in the name, down to the
        // millisecond, keeps files set aside at different moments apart.
        if (!QFile::rename(path, aside))
            throw JournalError(QStringLiteral("未保存内容的日志文件 %1 已损坏，且无法移开。\r"
                                              "此后输入的内容只在本窗口中，请及时保存。")
                                   .arg(QDir::toNativeSeparators(path)));
        // The side files belong to the damaged file, not to the new one.
        for (const char* suffix : {"-wal", "-shm"}) {
            // The suffix goes after the new name, so SQLite still finds the pair beside the moved
            // database if someone opens it.
            const QString side = path + QLatin1String(suffix);
            if (QFile::exists(side)) QFile::rename(side, aside + QLatin1String(suffix));
        }
        m_movedAside = aside;
        openFile();
    }
}

Journal::~Journal() {
    sqlite3_close(m_db);
}

// The separator 0x1f keeps neighbouring parts apart: "ab" with "c" and "a" with "bc" would
// otherwise join to the same text and share a file. The first 32 hex digits are 128 bits of the
// hash. Changing the order, the separator or the length gives each scope a new path and leaves its
// existing journal unread.
QString Journal::pathFor(const JournalScope& scope) {
    // The names come from the server and the user: hashed, they never make
    // a path of their own.
    const QString who =
        QStringList{scope.server, scope.database, scope.dept, scope.item, scope.user}.join(
            QChar(0x1f));
    const QByteArray hash =
        QCryptographicHash::hash(who.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/journal/") + QString::fromLatin1(hash) + QStringLiteral(".sqlite");
}

// The order matters: permissions before SQLite touches the file, the busy wait before the first
// statement that may meet a lock, the check before the schema is written.
void Journal::openFile() {
    keepToOwner(m_path);
    const QByteArray file = QFile::encodeName(m_path);
    // Even a failed open usually leaves a handle in m_db; fail() takes the message from it and the
    // constructor closes it.
    if (sqlite3_open_v2(file.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        fail(QStringLiteral("打开"));
    sqlite3_extended_result_codes(m_db, 1);
    // Another connection's moment on the file (a checkpoint, a reader
    // setting up) is waited for, not taken for a failure.
    sqlite3_busy_timeout(m_db, kBusyWaitMs);
    // SQLite quietly falls back to read-only access when the file may not be written, so success
    // above does not prove that it can be.
    if (sqlite3_db_readonly(m_db, "main") == 1) fail(QStringLiteral("打开"));
    // SQLite reads the file at its first use, not at opening, so a file that is no database can
    // first show here, as SQLITE_NOTADB.
    exec("pragma journal_mode = wal");
    exec("pragma synchronous = full");
    // A damaged page shows here, not at some later write.
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(m_db, "pragma quick_check", -1, &raw, nullptr) != SQLITE_OK)
            fail(QStringLiteral("检查"));
        const StatementPtr st(raw);
        const int rc = sqlite3_step(st.get());
        if (rc != SQLITE_ROW) fail(QStringLiteral("检查"));
        // Damage found by the check arrives as an ordinary result row, not as an error code, so
        // m_damaged has to carry it to the constructor. The first row is enough: a sound file
        // gives the single row "ok".
        if (columnText(st.get(), 0) != QLatin1String("ok")) {
            m_damaged = true;
            throw JournalError(QStringLiteral("未保存内容的日志文件已损坏。"));
        }
    }
    exec(kSchema);
    // Taking the write lock proves the file and its folder can be written.
    exec("begin immediate");
    exec("commit");
    // This may be the second run, after a damaged file was moved aside.
    m_tags.clear();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db, "select tag from record", -1, &raw, nullptr) != SQLITE_OK)
        fail(QStringLiteral("读取"));
    const StatementPtr st(raw);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) m_tags.insert(columnText(st.get(), 0));
    if (rc != SQLITE_DONE) fail(QStringLiteral("读取"));
}

// Takes several statements separated by semicolons and stops at the first that fails; result rows
// are dropped.
void Journal::exec(const char* sql) const {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        sqlite3_free(message);
        fail(QStringLiteral("写入"));
    }
}

// Reads the connection's latest error, so it must be called before another SQLite call on m_db
// replaces that error.
void Journal::fail(const QString& doing) const {
    throw JournalError(QStringLiteral("无法%1未保存内容的日志文件 %2：%3\r"
                                      "此后输入的内容只在本窗口中，请及时保存。")
                           .arg(doing, QDir::toNativeSeparators(m_path), errorText(m_db)));
}

void Journal::write(const QString& tag, const QVariant& key, bool inserted, const QString& patient,
                    const Values& values, const QDateTime& at) {
    // Immediate takes the write lock here rather than at the first insert. It stands outside the
    // try because a begin that failed leaves nothing to roll back.
    exec("begin immediate");
    try {
        sqlite3_stmt* raw = nullptr;
        // The update on conflict leaves seq alone, so a record keeps its place: with A at 1 and B
        // at 2, typing into A again keeps 1, and a new C gets 3. "insert or replace" would move A
        // to the end.
        if (sqlite3_prepare_v2(m_db,
                               "insert into record (tag, seq, key_kind, key, inserted, patient) "
                               "values (?1, (select ifnull(max(seq), 0) + 1 from record), ?2, "
                               "?3, ?4, ?5) on conflict (tag) do update set key_kind = "
                               "excluded.key_kind, key = excluded.key, inserted = "
                               "excluded.inserted, patient = excluded.patient",
                               -1, &raw, nullptr) != SQLITE_OK)
            fail(QStringLiteral("写入"));
        StatementPtr record(raw);
        bindText(record.get(), 1, tag);
        bindValue(record.get(), 2, 3, key);
        sqlite3_bind_int(record.get(), 4, inserted ? 1 : 0);
        bindText(record.get(), 5, patient);
        if (sqlite3_step(record.get()) != SQLITE_DONE) fail(QStringLiteral("写入"));
        if (sqlite3_prepare_v2(m_db,
                               "insert or replace into entry (tag, field, kind, value, at) "
                               "values (?1, ?2, ?3, ?4, ?5)",
                               -1, &raw, nullptr) != SQLITE_OK)
            fail(QStringLiteral("写入"));
        const StatementPtr entry(raw);
        const QString when = at.toString(Qt::ISODateWithMs);
        for (const auto& [field, value] : values) {
            // A statement that has been stepped refuses new bindings until it is reset.
            sqlite3_reset(entry.get());
            bindText(entry.get(), 1, tag);
            bindText(entry.get(), 2, field);
            bindValue(entry.get(), 3, 4, value);
            bindText(entry.get(), 5, when);
            if (sqlite3_step(entry.get()) != SQLITE_DONE) fail(QStringLiteral("写入"));
        }
        exec("commit");
        // After the commit, so that holds() and recordCount() do not count a record that was
        // rolled back.
        m_tags.insert(tag);
    } catch (...) {
        // The exception already holds its message, so the rollback may replace the connection's
        // error. Statements were finalized while unwinding.
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
        throw;
    }
}

// An unknown tag returns without touching the file. The four deletes share one transaction, so no
// entry or note is left behind without its record.
void Journal::forget(const QString& tag) {
    if (!m_tags.contains(tag)) return;
    exec("begin immediate");
    try {
        for (const char* sql :
             {"delete from entry where tag = ?1", "delete from record where tag = ?1",
              "delete from lost where tag = ?1", "delete from lost_sent where tag = ?1"}) {
            sqlite3_stmt* raw = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &raw, nullptr) != SQLITE_OK)
                fail(QStringLiteral("写入"));
            const StatementPtr st(raw);
            bindText(st.get(), 1, tag);
            if (sqlite3_step(st.get()) != SQLITE_DONE) fail(QStringLiteral("写入"));
        }
        exec("commit");
        m_tags.remove(tag);
    } catch (...) {
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
        throw;
    }
}

void Journal::clear() {
    exec("begin immediate");
    try {
        // The commit is the last statement of the batch: if a delete fails, it is not reached and
        // the rollback restores every table.
        exec(
            "delete from entry; delete from record; delete from lost; delete from lost_sent; "
            "commit");
    } catch (...) {
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
        throw;
    }
    m_tags.clear();
}

// Needs rows of one record to be adjacent, which ordering by seq gives, as write() hands each new
// record its own number. Rows A, A, B thus become two records, the first with two values. The
// inner join leaves out a record without entries.
std::vector<JournalRecord> Journal::records() const {
    std::vector<JournalRecord> out;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "select r.tag, r.key_kind, r.key, r.inserted, r.patient, e.field, "
                           "e.kind, e.value, e.at from record r join entry e on e.tag = r.tag "
                           "order by r.seq, e.at, e.field",
                           -1, &raw, nullptr) != SQLITE_OK)
        fail(QStringLiteral("读取"));
    const StatementPtr st(raw);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const QString tag = columnText(st.get(), 0);
        if (out.empty() || out.back().tag != tag) {
            JournalRecord r;
            r.tag = tag;
            r.key = columnValue(st.get(), 1, 2);
            r.inserted = sqlite3_column_int(st.get(), 3) != 0;
            r.patient = columnText(st.get(), 4);
            out.push_back(std::move(r));
        }
        out.back().values.push_back(
            {columnText(st.get(), 5), columnValue(st.get(), 6, 7),
             QDateTime::fromString(columnText(st.get(), 8), Qt::ISODateWithMs)});
    }
    if (rc != SQLITE_DONE) fail(QStringLiteral("读取"));
    readLost(out);
    return out;
}

// The left join keeps a note that has no sent fields: its one row has a NULL field, so the note is
// made and `sent` stays empty. Further rows of the same tag only add to `sent`. A note whose tag
// is not among `records` is skipped.
void Journal::readLost(std::vector<JournalRecord>& records) const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "select l.tag, l.session_lock, l.key_kind, l.max_key, s.field, s.kind, "
                           "s.value from lost l left join lost_sent s on s.tag = l.tag "
                           "order by l.tag, s.field",
                           -1, &raw, nullptr) != SQLITE_OK)
        fail(QStringLiteral("读取"));
    const StatementPtr st(raw);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const QString tag = columnText(st.get(), 0);
        for (JournalRecord& r : records) {
            if (r.tag != tag) continue;
            if (!r.lost)
                r.lost = LostInsertNote{columnText(st.get(), 1), columnValue(st.get(), 2, 3), {}};
            if (sqlite3_column_type(st.get(), 4) != SQLITE_NULL)
                r.lost->sent.emplace_back(columnText(st.get(), 4), columnValue(st.get(), 5, 6));
        }
    }
    if (rc != SQLITE_DONE) fail(QStringLiteral("读取"));
}

// The record must have been written first: this does not add to m_tags, and forget() and records()
// both go by the record. A second note for the same tag replaces the first.
void Journal::noteLostInsert(const QString& tag, const LostInsertNote& note) {
    exec("begin immediate");
    try {
        const auto run = [this](const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
            sqlite3_stmt* raw = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &raw, nullptr) != SQLITE_OK)
                fail(QStringLiteral("写入"));
            const StatementPtr st(raw);
            bind(st.get());
            if (sqlite3_step(st.get()) != SQLITE_DONE) fail(QStringLiteral("写入"));
        };
        // Replacing the row in `lost` does not touch lost_sent, so the old fields go first; left
        // there, they would clash with the plain inserts below or mix into the new note. For the
        // same reason a field named twice in note.sent fails and rolls the whole note back.
        run("delete from lost_sent where tag = ?1",
            [&](sqlite3_stmt* st) { bindText(st, 1, tag); });
        run("insert or replace into lost (tag, session_lock, key_kind, max_key) "
            "values (?1, ?2, ?3, ?4)",
            [&](sqlite3_stmt* st) {
                bindText(st, 1, tag);
                bindText(st, 2, note.sessionLock);
                bindValue(st, 3, 4, note.maxKeyBefore);
            });
        for (const auto& sent : note.sent) {
            run("insert into lost_sent (tag, field, kind, value) values (?1, ?2, ?3, ?4)",
                [&](sqlite3_stmt* st) {
                    bindText(st, 1, tag);
                    bindText(st, 2, sent.first);
                    bindValue(st, 3, 4, sent.second);
                });
        }
        exec("commit");
    } catch (...) {
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace osvika::records
