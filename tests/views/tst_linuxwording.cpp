#include <QTest>
#include "support/TreePaths.h"

// No text the program shows names the Mac's facilities: every string literal
// in the sources is read and checked, so wording carried over from elsewhere
// is caught wherever it lands.
class TestLinuxWording : public QObject
{
    Q_OBJECT

    // The contents of every string literal in `code` (comments and
    // preprocessor lines skipped; raw strings read whole).
    static QStringList stringLiterals(const QString &code)
    {
        QStringList found;
        qsizetype i = 0;
        const qsizetype n = code.size();
        while (i < n) {
            const QChar c = code[i];
            if (code.mid(i, 2) == u"//" || (c == u'#' && (i == 0 || code[i - 1] == u'\n'))) {
                // A comment, or a preprocessor line (include paths name files, not texts).
                i = code.indexOf(u'\n', i);
                if (i < 0)
                    break;
            } else if (code.mid(i, 2) == u"/*") {
                i = code.indexOf(u"*/", i + 2);
                if (i < 0)
                    break;
                i += 2;
            } else if (c == u'R' && i + 1 < n && code[i + 1] == u'"') {
                const qsizetype open = code.indexOf(u'(', i + 2);
                const QString close = u')' + code.mid(i + 2, open - i - 2) + u'"';
                const qsizetype end = code.indexOf(close, open);
                found.append(code.mid(open + 1, end - open - 1));
                i = end + close.size();
            } else if (c == u'"' || c == u'\'') {
                qsizetype j = i + 1;
                while (j < n && code[j] != c)
                    j += code[j] == u'\\' ? 2 : 1;
                if (c == u'"')
                    found.append(code.mid(i + 1, j - i - 1));
                i = j + 1;
            } else if (c.isLetterOrNumber() || c == u'_') {
                // A whole word, so a digit separator (1'000) is no character literal.
                while (i < n && (code[i].isLetterOrNumber() || code[i] == u'_' || code[i] == u'\''))
                    ++i;
            } else {
                ++i;
            }
        }
        return found;
    }

private slots:
    void literalsAreRead()
    {
        const QString code = QStringLiteral(
            "#include \"x.h\"\n// \"in a comment\"\nauto a = QStringLiteral(\"one\"); /* \"two\" */ char b = '\"';\n"
            "auto c = u\"th\\\"ree\"; auto d = R\"x(fo\"ur)x\"; int e = 1'000; auto f = \"five\";");
        QCOMPARE(stringLiterals(code), (QStringList{QStringLiteral("one"), QStringLiteral("th\\\"ree"),
                                                    QStringLiteral("fo\"ur"), QStringLiteral("five")}));
    }

    void noTextNamesTheMac()
    {
        const QList<QRegularExpression> macWords{
            QRegularExpression(QStringLiteral("\\bMac\\b")),
            QRegularExpression(QStringLiteral("macOS")),
            QRegularExpression(QStringLiteral("Keychain")),
            QRegularExpression(QStringLiteral("menu[ -]bar"), QRegularExpression::CaseInsensitiveOption),
            QRegularExpression(QStringLiteral("brew install")),
            QRegularExpression(QStringLiteral("QELT\\.app|/Applications\\b|\\bDMG\\b")),
            QRegularExpression(QStringLiteral("⌘|Command-")),
            QRegularExpression(QStringLiteral("active \\+ wired")),
        };
        QDirIterator files(qelt::test::sourcePath(u"/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        int read = 0;
        QStringList offending;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++read;
            const bool releaseNotes = file.fileName().endsWith(QStringLiteral("/AboutChangelog.cpp"));
            for (QString literal : stringLiterals(QString::fromUtf8(file.readAll()))) {
                // The About panel quotes one published release note as it was written.
                if (releaseNotes)
                    literal.remove(QStringLiteral("follows macOS light/dark/Auto"));
                for (const auto &word : macWords) {
                    if (word.match(literal).hasMatch())
                        offending.append(file.fileName() + QStringLiteral(": ") + literal);
                }
            }
        }
        QVERIFY(read > 100);
        QVERIFY2(offending.isEmpty(), qPrintable(offending.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestLinuxWording)
#include "tst_linuxwording.moc"
