#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace osvika::common {

// INI profile access in the manner of the Windows private-profile routines:
// each call opens the file, reads or writes, and releases it. Sections and
// keys match case-insensitively, the first of duplicate sections or keys wins,
// blanks around keys and values are ignored and a value wrapped in matching
// quotes loses them. A write touches one line only; every other byte of the
// file stays as it was. New files are GBK text with CR LF line ends; an
// existing UTF-16 file stays UTF-16 and an existing UTF-8 file with BOM stays
// UTF-8; a stray odd byte at the end of a UTF-16 file is dropped by a write.
class IniFile {
public:
    explicit IniFile(QString path);

    const QString& path() const { return m_path; }

    // Missing file, section or key, or a file too large or unreadable: `fallback`.
    QString readString(const QString& section, const QString& key,
                       const QString& fallback = {}) const;

    // Writes atomically (temporary file beside the old one, then rename).
    // Returns false and leaves the file untouched when it cannot be written,
    // or when a read would not give `value` back (blanks around it and
    // surrounding quotes aside): a key or section the syntax cannot hold, or
    // a character the file's encoding lacks.
    bool writeString(const QString& section, const QString& key, const QString& value);

    // Files above this size are not parsed: reads give the default, writes fail.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

private:
    QString m_path;
};

}  // namespace osvika::common
