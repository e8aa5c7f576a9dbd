/*
 * Reads a MySQL option file line by line and takes the user and password from it, refusing what is
 * not on a short list of options. readOptionFile() tracks whether the current group counts, brings
 * each option name to one spelling, checks it with isAllowedOption() and only then decodes the
 * value. The first refused line throws, so a caller gets either the complete result or none.
 */
#include "db/OptionFile.h"

#include <QDir>
#include <QFile>

#include "common/Error.h"

namespace osvika::db {

namespace {

bool isReadGroup(QByteArrayView group) {
    return group == "client" || group == "client-server" || group == "client-mariadb";
}

// An option name as the connector compares it: '_' and '-' alike, and the
// "loose-" prefix only softens an unknown option, it does not change one.
QString canonicalName(QByteArrayView key) {
    // Underscores are replaced before the prefix test, so "loose_init_command" also becomes
    // "init-command" and is refused under that name.
    QString name = QString::fromUtf8(key).trimmed().replace(u'_', u'-');
    if (name.startsWith(QLatin1String("loose-"))) name.remove(0, 6);
    return name;
}

// Strips blanks, then one pair of quotes, then decodes escapes. Blanks inside the quotes survive
// because trimming comes first; an opening quote without its partner is dropped alone.
QByteArray unescaped(QByteArrayView value) {
    QByteArray v = value.toByteArray().trimmed();
    if (!v.isEmpty() && (v.front() == '\'' || v.front() == '"')) {
        const char quote = v.front();
        v.remove(0, 1);
        if (!v.isEmpty() && v.back() == quote) v.chop(1);
    }
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        switch (c) {
            case 'b':
                out += '\b';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 's':
                out += ' ';
                break;
            case '\\':
            case '\'':
            case '"':
                out += c;
                break;
            default:
                // An unknown escape keeps its backslash: a\db stays a\db, while a\sb becomes "a
                // b".
                out += '\\';
                out += c;
                break;
        }
    }
    return out;
}

// Only builds the error; the caller has to throw it.
common::SettingsError refused(const QString& path, const QString& option) {
    return common::SettingsError(
        QStringLiteral(
            "数据库选项文件 %1 中的选项 %2 不允许使用！\r\r其中只能设置 user、password"
            "（以及 host、port、socket、default-character-set）。\r\r请改正后重新运行！！")
            .arg(QDir::toNativeSeparators(path), option));
}

}  // namespace

bool isAllowedOption(const QString& name) {
    static const QStringList allowed{
        QStringLiteral("user"),   QStringLiteral("password"),
        QStringLiteral("host"),   QStringLiteral("port"),
        QStringLiteral("socket"), QStringLiteral("default-character-set")};
    return allowed.contains(name);
}

DbOptions readOptionFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw common::SettingsError(
            QStringLiteral("数据库选项文件 %1 不能读取！\r\r请重新设置后运行！！")
                .arg(QDir::toNativeSeparators(path)));
    DbOptions options;
    bool inGroup = false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        // Trimming also removes the '\r' of files with Windows line ends.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '!') {
            // A file pulled in is a file no one checked: refused in any group.
            throw refused(path, QString::fromUtf8(line.split(' ').front()));
        }
        if (line.front() == '[') {
            const qsizetype end = line.indexOf(']');
            // A header without ']' gives end = -1 and counts as a foreign group, so its lines are
            // skipped.
            inGroup = end > 0 && isReadGroup(line.mid(1, end - 1).trimmed());
            continue;
        }
        if (!inGroup) continue;
        // Splits at the first '=' only: "password=a=b" gives the value "a=b".
        const qsizetype eq = line.indexOf('=');
        const QString name = canonicalName(eq < 0 ? line : line.left(eq));
        if (!isAllowedOption(name)) throw refused(path, name);
        const QByteArray value = eq < 0 ? QByteArray() : unescaped(line.mid(eq + 1));
        // A later line replaces an earlier one, across groups too. An option without '=' is stored
        // as an empty value, which differs from an option that is absent.
        if (name == QLatin1String("user")) options.user = value;
        if (name == QLatin1String("password")) options.password = value;
    }
    return options;
}

}  // namespace osvika::db
