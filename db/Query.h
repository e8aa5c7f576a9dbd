#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <vector>

namespace osvika::db {

// Values of named parameters, keyed by name without the colon.
using Params = QVariantMap;

// A statement with its parameter values: a value that can be stored and
// reopened later (the record list's remembered statement is one).
struct Query {
    QString sql;
    Params params;

    bool operator==(const Query&) const = default;
};

// A BLOB parameter or field value streamed from a file, so a large
// attachment is never held in memory twice while it is sent.
struct BlobFile {
    QString path;
    bool operator==(const BlobFile&) const = default;
};

// The statement with every ":name" outside quotes and comments replaced by
// "?", and the names in the order they occur (a name may repeat).
struct ParsedSql {
    QString sql;
    QStringList names;
};
ParsedSql parseNamedParams(const QString& sql);

// The statement without trailing blanks and semicolons.
QString stripTerminator(const QString& sql);

// `name` quoted as an SQL identifier (back-ticks doubled).
QString quoteIdentifier(const QString& name);

// An equality of a text column with parameter `param` that compares bytes,
// also on tables still in the server's default case-insensitive collation,
// which folds GBK bytes (内 = 溱, 'a123' = 'A123'). The plain equality keeps
// the column's index in use; the binary one drops the folded matches.
QString sameText(const QString& column, const QString& param);

}  // namespace osvika::db

Q_DECLARE_METATYPE(osvika::db::BlobFile)
