/*
 * Checks the message log end to end: Qt messages are sent through the installed handler and the
 * file they land in is read back from disk. The suite first points the state folder at a temporary
 * directory and installs the log once for all tests. Each test or data row then starts with the
 * log files deleted, so what it reads was written by its own messages.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "common/Error.h"
#include "common/Log.h"
#include "support/RecordingPresenter.h"
#include "widgets/ErrorDisplay.h"

using namespace osvika;

// The program's log in the user's state folder: what goes in, its size
// bound, and the general error display naming it.
class TestErrorLog : public QObject {
    Q_OBJECT
    QTemporaryDir m_state;
    QString m_log;

    // A missing file reads as empty, so a message that was filtered out and a log never created
    // look the same to the callers.
    QByteArray contents() const {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_state.isValid());
        // Must come before installLog, or the log would not land under the temporary folder that
        // m_log is built from.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
        QVERIFY(common::logPath().isEmpty());
        common::installLog(QStringLiteral("tst_errorlog"));
        m_log = m_state.filePath(QStringLiteral("osvika/tst_errorlog.log"));
        QCOMPARE(common::logPath(), m_log);
        QCOMPARE(QFile::permissions(m_state.filePath(QStringLiteral("osvika"))) &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                      QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
    }
    // Qt Test runs this before each data row too. The handler has to cope with its file vanishing
    // between messages.
    void init() {
        QFile::remove(m_log);
        QFile::remove(m_log + QStringLiteral(".1"));
    }

    void warningsAndErrorsOnly_data() {
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<QByteArray>("logged");  // empty: not logged
        QTest::newRow("warning") << QtWarningMsg
                                 << QByteArray(" tst_errorlog warning: line one line two\n");
        QTest::newRow("critical") << QtCriticalMsg
                                  << QByteArray(" tst_errorlog error: line one line two\n");
        QTest::newRow("debug") << QtDebugMsg << QByteArray();
        QTest::newRow("info") << QtInfoMsg << QByteArray();
    }
    void warningsAndErrorsOnly() {
        QFETCH(QtMsgType, type);
        QFETCH(QByteArray, logged);
        const char* text = "line one\nline two";
        if (type == QtWarningMsg) qWarning("%s", text);
        if (type == QtCriticalMsg) qCritical("%s", text);
        if (type == QtDebugMsg) qDebug("%s", text);
        if (type == QtInfoMsg) qInfo("%s", text);
        const QByteArray got = contents();
        if (logged.isEmpty()) {
            QVERIFY2(got.isEmpty(), got.constData());
            return;
        }
        // Only the end is compared, as other text may precede the program's name. The line break
        // inside the message must come out as a space.
        QVERIFY2(got.endsWith(logged), got.constData());
        QCOMPARE(got.count('\n'), 1);
        QCOMPARE(QFile::permissions(m_log) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
    }

    // At the bound the file moves to .1 and a new one begins: two files at
    // most, neither much above the bound.
    void rotatesAtItsBound() {
        const QByteArray filler(200, 'x');
        // Each line is longer than its 200-byte filler, so the total exceeds twice the bound: a
        // bound of 10000 gives 110 lines, over 22000 bytes. Two files cannot hold that, so an
        // older .1 has to be replaced.
        const int lines = int(2 * common::kLogMaxBytes / filler.size()) + 10;
        for (int i = 0; i < lines; ++i) qWarning("%d %s", i, filler.constData());
        QVERIFY(QFileInfo::exists(m_log + QStringLiteral(".1")));
        QVERIFY(QFileInfo(m_log).size() <= common::kLogMaxBytes);
        QVERIFY(QFileInfo(m_log + QStringLiteral(".1")).size() <= common::kLogMaxBytes);
        // The newest message must be in the current file, not in .1.
        QVERIFY(contents().contains(QByteArray::number(lines - 1) + ' ' + filler + '\n'));
        QCOMPARE(QDir(QFileInfo(m_log).path()).entryList(QDir::Files).size(), 2);
    }

    // The general error display names the log, and the error is in it.
    void errorDisplayNamesTheLog() {
        test::RecordingPresenter rec;
        QPushButton button;
        widgets::connectGuarded(&button, &QPushButton::clicked, &button,
                                [](bool) { throw common::Error(QStringLiteral("磁盘已满")); });
        button.click();
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text,
                 QStringLiteral("磁盘已满\n\n日志文件：") + QDir::toNativeSeparators(m_log));
        // The logged line ends with the bare message; the log's path is added only to the
        // displayed text.
        QVERIFY2(contents().endsWith(QStringLiteral(" error: 磁盘已满\n").toUtf8()),
                 contents().constData());
    }
};

QTEST_MAIN(TestErrorLog)
#include "tst_errorlog.moc"
