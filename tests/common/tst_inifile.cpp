/*
 * Runs IniFile on real files: bytes are laid down, a value is read or written through the class,
 * and the value or the bytes on disk are compared. file() gives each call a path of its own, so no
 * row sees the file of another, and contents() fetches the raw bytes. The rows fix the rules a
 * change must keep: a read falls back to the caller's default, a write keeps the encoding, line
 * ends and other lines of the file, and a write that cannot be done or read back returns false.
 */
#include <sys/stat.h>

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include "common/IniFile.h"

using namespace osvika::common;

namespace {

// QStringEncoder writes no byte order mark unless told to, so FF FE is put in front by hand. The
// expected contents are built with it too, and so must carry the mark as well.
QByteArray utf16le(const QString& s) {
    QStringEncoder enc(QStringConverter::Utf16LE);
    return QByteArray("\xff\xfe") + QByteArray(enc.encode(s));
}

// Kept as raw bytes, two for each character, so that the expected contents do not come from the
// conversion being tested.
const QByteArray kShen = "\xc9\xf6\xb2\xa1\xc4\xda\xbf\xc6";  // 肾病内科 in GBK

}  // namespace

class TestIniFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // With create false only the path is made up: the content is ignored and nothing exists there.
    // The number goes up before use, so the names run use1.ini, use2.ini and so on.
    QString file(const QByteArray& content, bool create = true) {
        const QString path = m_dir.filePath(QStringLiteral("use%1.ini").arg(++m_counter));
        if (create) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(content);
        }
        return path;
    }
    // Opened without the Text flag, so that CR LF pairs arrive unchanged and the line ends can be
    // compared.
    static QByteArray contents(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    int m_counter = 0;

private slots:
    void read_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("[servers]\r\nip=10.1.1.5\r\nport=3307\r\n")
                               << "servers"
                               << "port"
                               << "3307";
        QTest::newRow("lf only") << QByteArray("[servers]\nip=db1\n") << "servers"
                                 << "ip"
                                 << "db1";
        QTest::newRow("missing key") << QByteArray("[servers]\r\nip=x\r\n") << "servers"
                                     << "port"
                                     << "dflt";
        QTest::newRow("missing section") << QByteArray("[ccnb]\r\nip=x\r\n") << "servers"
                                         << "ip"
                                         << "dflt";
        // The search for a key ends with its section: the ip of [a] must not answer for [servers],
        // which has only a port.
        QTest::newRow("key of another section")
            << QByteArray("[a]\r\nip=1\r\n[servers]\r\nport=2\r\n") << "servers"
            << "ip"
            << "dflt";
        QTest::newRow("case insensitive") << QByteArray("[SERVERS]\r\nIP=h\r\n") << "servers"
                                          << "ip"
                                          << "h";
        // Blanks go from around the header, the key and the value, but stay inside the value: "
        // ip =  h 2  " gives "h 2".
        QTest::newRow("blanks trimmed")
            << QByteArray("  [servers] \r\n  ip =  h 2  \r\n") << "servers"
            << "ip"
            << "h 2";
        QTest::newRow("quotes stripped") << QByteArray("[s]\r\nk=\"a b\"\r\n") << "s"
                                         << "k"
                                         << "a b";
        QTest::newRow("first duplicate key wins") << QByteArray("[s]\r\nk=1\r\nk=2\r\n") << "s"
                                                  << "k"
                                                  << "1";
        // The second [s] neither overrides the first nor replaces its key.
        QTest::newRow("first duplicate section wins")
            << QByteArray("[s]\r\nk=1\r\n[s]\r\nk=2\r\n") << "s"
            << "k"
            << "1";
        QTest::newRow("line without equals") << QByteArray("[s]\r\njunk\r\nk=v\r\n") << "s"
                                             << "k"
                                             << "v";
        // The line is split at its first equals sign, so k=a=b is the key k with the value a=b.
        QTest::newRow("value with equals") << QByteArray("[s]\r\nk=a=b\r\n") << "s"
                                           << "k"
                                           << "a=b";
        // A key with nothing after the equals sign is present: it gives an empty text, not the
        // default.
        QTest::newRow("empty value") << QByteArray("[s]\r\nk=\r\n") << "s"
                                     << "k"
                                     << "";
        QTest::newRow("gbk value") << QByteArray("[ccnb]\r\nccnbksm=" + kShen + "\r\n") << "ccnb"
                                   << "ccnbksm" << QStringLiteral("肾病内科");
        // The bytes FF FE at the start are what marks a file as UTF-16.
        QTest::newRow("utf16 file")
            << utf16le(QStringLiteral("[ccnb]\r\nccnbxm=肾脏穿刺\r\n")) << "ccnb"
            << "ccnbxm" << QStringLiteral("肾脏穿刺");
        // Without its last byte the "b" is half a character. The half is dropped and the value is
        // "a", with no stray character behind it.
        QTest::newRow("utf16 truncated") << utf16le(QStringLiteral("[s]\r\nk=ab")).chopped(1) << "s"
                                         << "k"
                                         << "a";
        // The length 18 is given because the first byte is zero: measured as a C string, the array
        // would be empty.
        QTest::newRow("binary junk")
            << QByteArray("\x00\x01\xff\r\n[s]\r\nk=v\r\n\xfe\xfe\xfe", 18) << "s"
            << "k"
            << "v";
        QTest::newRow("no final line end") << QByteArray("[s]\r\nk=v") << "s"
                                           << "k"
                                           << "v";
        QTest::newRow("empty file") << QByteArray() << "s"
                                    << "k"
                                    << "dflt";
    }
    void read() {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // "dflt" stands in no file, so a row that expects it shows that the key was not found.
        QCOMPARE(IniFile(file(content)).readString(section, key, QStringLiteral("dflt")), expected);
    }

    // The programs refuse a settings file others may write: a file made by a
    // write is writable by its owner only, even under a umask that would let
    // the group write; an existing file keeps its mode.
    void newFileWritableByTheOwnerOnly() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("use.ini"));
        // Under umask 002 a file created with mode 0666 ends up as 0664, writable by the group.
        // The write itself must therefore take that bit away.
        const mode_t before = ::umask(002);
        // The result is kept for later because the umask belongs to the whole process: it has to
        // be put back before a failing QVERIFY leaves the function.
        const bool written = IniFile(path).writeString("servers", "ip", "127.0.0.1");
        ::umask(before);
        QVERIFY(written);
        QCOMPARE(QFile::permissions(path) & (QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        // Only the write bits are withheld; the group may still read.
        QVERIFY(QFile::permissions(path) & QFile::ReadGroup);
        // The group's write bit is now set on purpose, and the next write must leave it there,
        // even if it replaces the file.
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteGroup));
        QVERIFY(IniFile(path).writeString("servers", "port", "3306"));
        QVERIFY(QFile::permissions(path) & QFile::WriteGroup);
    }

    void missingFileGivesDefault() {
        QCOMPARE(IniFile(file({}, false)).readString("servers", "ip", "localhost"),
                 QStringLiteral("localhost"));
    }

    void write_data() {
        QTest::addColumn<QByteArray>("before");
        // Kept apart from the contents, since a missing file and an empty one are different
        // starting points.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file is gbk crlf") << QByteArray() << false << "ccnb"
                                              << "ccnbksm" << QStringLiteral("肾病内科")
                                              << QByteArray("[ccnb]\r\nccnbksm=" + kShen + "\r\n");
        QTest::newRow("replace keeps the rest")
            << QByteArray("; note\r\n[servers]\r\nip = old \r\nport=3306\r\n\r\n[x]\r\ny=1") << true
            << "servers"
            << "ip"
            << "10.0.0.9"
            << QByteArray("; note\r\n[servers]\r\nip=10.0.0.9\r\nport=3306\r\n\r\n[x]\r\ny=1");
        // The new line goes right after ip=a, before the empty line that parts the sections. Put
        // after the empty line, it would stand against the next header.
        QTest::newRow("add key after the section's last key")
            << QByteArray("[servers]\r\nip=a\r\n\r\n[ccnb]\r\nccnbid=1\r\n") << true << "servers"
            << "port"
            << "3307" << QByteArray("[servers]\r\nip=a\r\nport=3307\r\n\r\n[ccnb]\r\nccnbid=1\r\n");
        // The last line gets its line end first; otherwise the header would become part of the
        // value, as in b=c[servers].
        QTest::newRow("add section at end without final line end")
            << QByteArray("[a]\r\nb=c") << true << "servers"
            << "ip"
            << "h" << QByteArray("[a]\r\nb=c\r\n[servers]\r\nip=h\r\n");
        // An existing file sets the line end for added lines; CR LF is for new files.
        QTest::newRow("lf file stays lf") << QByteArray("[a]\nb=c\n") << true << "a"
                                          << "d"
                                          << "e" << QByteArray("[a]\nb=c\nd=e\n");
        // A read returns the first duplicate, so that is the one to change. If the second were
        // changed, a read would still give 1.
        QTest::newRow("first duplicate replaced")
            << QByteArray("[s]\r\nk=1\r\nk=2\r\n") << true << "s"
            << "k"
            << "9" << QByteArray("[s]\r\nk=9\r\nk=2\r\n");
        // FF 80 is not a UTF-16 mark, so the file is handled as bytes. Bytes that are no valid
        // text must come out unchanged. The length 21 is needed because of the zero byte.
        QTest::newRow("binary bytes kept")
            << QByteArray("\xff\x80\x00junk\r\n[s]\r\nk=1\r\n\xfe\x01", 21) << true << "s"
            << "k"
            << "2" << QByteArray("\xff\x80\x00junk\r\n[s]\r\nk=2\r\n\xfe\x01", 21);
        // A line break kept in the value would put "b" on a line of its own. CR and LF each turn
        // into one blank, hence the two blanks in "a  b".
        QTest::newRow("line break in value flattened")
            << QByteArray() << false << "s"
            << "k"
            << "a\r\nb" << QByteArray("[s]\r\nk=a  b\r\n");
        // The added section must be UTF-16 as well, since GBK bytes behind UTF-16 text could not
        // be read back.
        QTest::newRow("utf16 stays utf16")
            << utf16le(QStringLiteral("[s]\r\nk=1\r\n")) << true << "ccnb"
            << "ccnbxm" << QStringLiteral("肾脏穿刺")
            << utf16le(QStringLiteral("[s]\r\nk=1\r\n[ccnb]\r\nccnbxm=肾脏穿刺\r\n"));
        // The odd last byte is dropped before anything is added. If it stayed, the bytes of the
        // new section would pair up wrongly. The line k=1 also gets its missing line end.
        QTest::newRow("utf16 with a stray last byte")
            << utf16le(QStringLiteral("[s]\r\nk=1")) + 'x' << true << "ccnb"
            << "ccnbid"
            << "7" << utf16le(QStringLiteral("[s]\r\nk=1\r\n[ccnb]\r\nccnbid=7\r\n"));
        // The mark FF FE is whole here; what is cut is the first character after it, as 5B is only
        // the low half of "[". The half is dropped, and the file then holds just the new section.
        QTest::newRow("utf16 without a bom's second byte")
            << QByteArray("\xff\xfe\x5b") << true << "s"
            << "k"
            << "v" << utf16le(QStringLiteral("[s]\r\nk=v\r\n"));
    }
    void write() {
        QFETCH(QByteArray, before);
        QFETCH(bool, exists);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        const QString path = file(before, exists);
        IniFile ini(path);
        QVERIFY(ini.writeString(section, key, value));
        QCOMPARE(contents(path), after);
        // The read goes through the object that did the write and must see the new value. The
        // expected text gets the same blanks for line breaks as the file.
        QCOMPARE(ini.readString(section, key),
                 QString(value).replace(u'\r', u' ').replace(u'\n', u' '));
    }

    // The next start writes the same values again: the file must not grow.
    void rewriteKeepsTheFile_data() {
        QTest::addColumn<QByteArray>("before");
        // False where the old key lies behind a stray byte and can no longer be found.
        QTest::addColumn<bool>("oldKeyReadable");
        QTest::newRow("gbk") << QByteArray("[a]\r\nb=c\r\n") << true;
        QTest::newRow("utf16") << utf16le(QStringLiteral("[a]\r\nb=c\r\n")) << true;
        QTest::newRow("utf16 odd length")
            << utf16le(QStringLiteral("[a]\r\nb=c\r\n")) + '\x01' << true;
        QTest::newRow("utf16 odd, no line end")
            << utf16le(QStringLiteral("[a]\r\nb=c")) + '\x01' << true;
        // A stray byte inside: what follows it is unreadable, but what is
        // written after it is read back and written once.
        QTest::newRow("utf16 stray byte inside") << utf16le(QStringLiteral("[a]\r\n")) + '\x01' +
                                                        utf16le(QStringLiteral("b=c\r\n")).mid(2)
                                                 << false;
    }
    // The first two writes may change the file, by adding the section and dropping a stray last
    // byte. The same two writes again must then leave it identical to the byte.
    void rewriteKeepsTheFile() {
        QFETCH(QByteArray, before);
        QFETCH(bool, oldKeyReadable);
        const QString path = file(before);
        IniFile ini(path);
        QVERIFY(ini.writeString("ccnb", "ccnbid", "100001"));
        QVERIFY(ini.writeString("ccnb", "ccnbxm", QStringLiteral("肾脏穿刺")));
        const QByteArray once = contents(path);
        QVERIFY(ini.writeString("ccnb", "ccnbid", "100001"));
        QVERIFY(ini.writeString("ccnb", "ccnbxm", QStringLiteral("肾脏穿刺")));
        QCOMPARE(contents(path), once);
        QCOMPARE(ini.readString("ccnb", "ccnbxm"), QStringLiteral("肾脏穿刺"));
        QCOMPARE(ini.readString("ccnb", "ccnbid"), QStringLiteral("100001"));
        // A stray byte in the middle shifts the pairing of the bytes after it, so b=c no longer
        // reads as text; in the other rows the old key must survive.
        if (oldKeyReadable) QCOMPARE(ini.readString("a", "b"), QStringLiteral("c"));
    }

    // A write that a read would not give back is refused; the file stays.
    void unreadableWriteRefused_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QByteArray gbk("[a]\r\nb=c\r\n");
        // GBK has no code for this character; encoded, it would turn into a question mark and read
        // back as "x?".
        QTest::newRow("character outside gbk") << gbk << "a"
                                               << "b" << QStringLiteral("x\U0001F600");
        // The line would be k=x=v, which reads back as the key k with the value x=v.
        QTest::newRow("equals sign in key") << gbk << "a"
                                            << "k=x"
                                            << "v";
        // A line that starts with a semicolon is a comment, so a read would pass over ;k=v.
        QTest::newRow("comment key") << gbk << "a"
                                     << ";k"
                                     << "v";
        QTest::newRow("bracket in section") << gbk << "s]x"
                                            << "k"
                                            << "v";
    }
    void unreadableWriteRefused() {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString path = file(before);
        IniFile ini(path);
        QVERIFY(!ini.writeString(section, key, value));
        // Equal bytes, not just the returned false, prove that nothing was written, not even in
        // part.
        QCOMPARE(contents(path), before);
    }

    void hugeFileIsNeitherReadNorDestroyed() {
        QByteArray big("[servers]\r\nip=a\r\n");
        // The two lines before take 17 bytes, so the file is 17 bytes over the limit. The key
        // stands at the very start: a read that took only the first part of the file would find
        // "a" and not the default.
        big += QByteArray(IniFile::kMaxFileSize, 'x');
        const QString path = file(big);
        IniFile ini(path);
        QCOMPARE(ini.readString("servers", "ip", "dflt"), QStringLiteral("dflt"));
        QVERIFY(!ini.writeString("servers", "ip", "b"));
        // A write based on a shortened read would lose the tail, so the full size must still be
        // there.
        QCOMPARE(QFileInfo(path).size(), big.size());
    }

    void unwritableFolderFailsCleanly() {
        // The parent folders do not exist; the write must report this through its result.
        IniFile ini(m_dir.filePath(QStringLiteral("no/such/folder/use.ini")));
        QVERIFY(!ini.writeString("s", "k", "v"));
    }
};

QTEST_APPLESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
