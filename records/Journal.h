#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

#include "common/Error.h"

struct sqlite3;

namespace osvika::records {

// The journal cannot be opened or written: the values typed since are not
// kept on this machine. The message says so in the user's words.
class JournalError : public common::Error {
public:
    using Error::Error;
};

// Whose journal it is: one per server, database, department, item and user.
struct JournalScope {
    QString server;  // host:port
    QString database;
    QString dept;
    QString item;
    QString user;
};

// A row's insert whose reply was lost: what a later start needs to find
// out whether it arrived before inserting the row again.
struct LostInsertNote {
    QString sessionLock;  // the session the insert went to
    QVariant maxKeyBefore;
    std::vector<std::pair<QString, QVariant>> sent;  // the fields and values it sent
};

// One record's unposted values, in the order the record was first typed into.
struct JournalRecord {
    struct Value {
        QString field;
        QVariant value;  // null for a cleared cell
        QDateTime at;    // when it was typed
    };
    QString tag;      // the record's key as text, or a tag of a row not yet inserted
    QVariant key;     // the record's key; null for a row not yet inserted
    QString patient;  // hzxm as it stood when last typed into
    bool inserted{};  // false: the row itself was never stored
    std::vector<Value> values;
    std::optional<LostInsertNote> lost;  // for a row not yet inserted
};

// The local journal of what the user typed and has not posted yet: a SQLite
// file in WAL mode with synchronous=FULL, so an entry survives a kill or a
// power cut once write() has returned. It holds only cell values; the caller
// leaves out what must not be kept (attachments, passwords).
class Journal {
public:
    // Opens the journal at `path`, creating it and its folder. A file that is
    // not a sound journal is moved aside (never deleted) and a new one begun;
    // movedAside() then names where it went. Throws JournalError when the
    // journal cannot be opened or written.
    explicit Journal(const QString& path);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The journal of `scope` in the user's own data folder.
    static QString pathFor(const JournalScope& scope);

    const QString& path() const { return m_path; }
    const QString& movedAside() const { return m_movedAside; }

    using Values = std::vector<std::pair<QString, QVariant>>;
    // Keeps `values` for the record `tag` (replacing what it held for the
    // same fields), durably, in one transaction. Throws JournalError.
    void write(const QString& tag, const QVariant& key, bool inserted, const QString& patient,
               const Values& values, const QDateTime& at);
    // The insert of record `tag` (already written) lost its reply.
    void noteLostInsert(const QString& tag, const LostInsertNote& note);
    // The record's entries are gone: posted, or dropped by the user.
    void forget(const QString& tag);
    void clear();

    std::vector<JournalRecord> records() const;
    int recordCount() const { return int(m_tags.size()); }
    bool holds(const QString& tag) const { return m_tags.contains(tag); }

private:
    void openFile();
    void readLost(std::vector<JournalRecord>& records) const;
    void exec(const char* sql) const;
    [[noreturn]] void fail(const QString& doing) const;

    QString m_path;
    QString m_movedAside;
    sqlite3* m_db = nullptr;
    bool m_damaged = false;  // the file failed the integrity check
    QSet<QString> m_tags;    // the records it holds, so a post that had none costs nothing
};

}  // namespace osvika::records
