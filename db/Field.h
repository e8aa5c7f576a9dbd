#pragma once

#include <QString>

namespace osvika::db {

// How a column's values are held and read. Text is GBK bytes converted when
// read; Blob is raw bytes.
enum class FieldKind { Integer, Boolean, Float, Text, Blob, DateTime, Date, Time };

struct Field {
    QString name;
    FieldKind kind = FieldKind::Text;
    unsigned long length = 0;  // declared length in bytes, as the server reports it
    bool primaryKey = false;
    bool autoIncrement = false;
    // Fractional digits of a time the column keeps (0 for a plain DATETIME);
    // a field not read from the server keeps milliseconds.
    unsigned decimals = 6;
};

}  // namespace osvika::db
