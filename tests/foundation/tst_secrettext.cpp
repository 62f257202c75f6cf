#include "foundation/SecretText.h"

#include <QTest>

#include <functional>

using qelt::text::rememberSecret;
using qelt::text::withoutSecrets;

namespace {

const QString kOpenRouter = QStringLiteral("sk-or-v1-0123456789abcdef0123456789abcdef");
// A key of another shape, as a gateway or an MCP server accepts it.
const QString kOther = QStringLiteral("mcp_Tok3n-Zq81xw77");
const QString kFullOpenRouter =
    QStringLiteral("sk-or-v1-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString kUnicode = QStringLiteral("cl\u00e9-\u00dcn\u00efc\u00f8d\u00e9-42");

QString withoutSecretsHeldText()
{
    return qelt::text::heldKeyText();
}

} // namespace

class TestSecretText : public QObject
{
    Q_OBJECT

private slots:
    void keysAreHidden_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QString>("expected");
        const QStringList none;
        const QStringList other{kOther};

        QTest::newRow("plain shape") << QStringLiteral("bad key ") + kOpenRouter + QStringLiteral(" given") << none
                                     << QStringLiteral("bad key [REDACTED] given");
        QTest::newRow("shape in capitals") << QStringLiteral("bad key ") + kOpenRouter.toUpper() << none
                                           << QStringLiteral("bad key [REDACTED]");
        QTest::newRow("shape split by a line break")
            << QStringLiteral("key sk-or-v1-0123\n456789abcdef end") << none << QStringLiteral("key [REDACTED] end");
        QTest::newRow("shape split by CR LF")
            << QStringLiteral("key sk-or-v1-0123\r\n456789abcdef end") << none << QStringLiteral("key [REDACTED] end");
        QTest::newRow("shape with an escaped line break")
            << QStringLiteral("\"key sk-or-v1-0123\\n456789abcdef\"") << none << QStringLiteral("\"key [REDACTED]\"");
        QTest::newRow("shape with unicode escapes")
            << QStringLiteral("{\"k\":\"sk\\u002dor\\u002Dv1-0123456789abcdef\"}") << none
            << QStringLiteral("{\"k\":\"[REDACTED]\"}");
        QTest::newRow("shape percent-encoded") << QStringLiteral("?key=sk%2Dor%2dv1%2D0123456789abcdef&x=1") << none
                                               << QStringLiteral("?key=[REDACTED]&x=1");
        QTest::newRow("too short to be a key") << QStringLiteral("sk-or-abc and sk-or-…old") << none
                                               << QStringLiteral("sk-or-abc and sk-or-…old");
        QTest::newRow("known key of another shape") << QStringLiteral("Unauthorized: ") + kOther << other
                                                    << QStringLiteral("Unauthorized: [REDACTED]");
        QTest::newRow("known key in other letter case")
            << QStringLiteral("Unauthorized: ") + kOther.toLower() << other << QStringLiteral("Unauthorized: [REDACTED]");
        QTest::newRow("known key across a line break")
            << QStringLiteral("token mcp_Tok3n-\nZq81xw77 refused") << other << QStringLiteral("token [REDACTED] refused");
        QTest::newRow("known key JSON-escaped")
            << QStringLiteral("{\"detail\":\"mcp_Tok3n\\u002dZq81xw77\"}") << other
            << QStringLiteral("{\"detail\":\"[REDACTED]\"}");
        QTest::newRow("known key with an escaped slash")
            << QStringLiteral("a\\/b ") + QStringLiteral("mcp_Tok3n\\-Zq81xw77") << other
            << QStringLiteral("a\\/b [REDACTED]");
        QTest::newRow("twice, touching") << kOther + kOther << other << QStringLiteral("[REDACTED]");
        QTest::newRow("short key as a word") << QStringLiteral("user abc refused") << QStringList{QStringLiteral("abc")}
                                             << QStringLiteral("user [REDACTED] refused");
        QTest::newRow("short key inside words left alone")
            << QStringLiteral("xabc abcd abc1") << QStringList{QStringLiteral("abc")} << QStringLiteral("xabc abcd abc1");
        QTest::newRow("no secret") << QStringLiteral("Gateway error 500: boom") << other
                                   << QStringLiteral("Gateway error 500: boom");
    }
    // Each spelling a gateway or an MCP server echoes a held key in.
    void echoedKeysAreHiddenWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QString>("expected");
        const QString head = kFullOpenRouter.left(26);
        const QString tail = kFullOpenRouter.mid(26);
        const QString before = QStringLiteral("Invalid key: ");
        const QString after = QStringLiteral(" (401)");
        const QString hidden = before + QStringLiteral("[REDACTED]") + after;
        // The OpenRouter key is found by its shape, held or not.
        const QList<std::pair<const char *, QString>> splits{
            {"line break and indentation", QStringLiteral("\n        ")},
            {"space", QStringLiteral(" ")},
            {"tab", QStringLiteral("\t")},
            {"JSON tab escape", QStringLiteral("\\t")},
            {"JSON line break escape and spaces", QStringLiteral("\\n  ")},
            {"zero width space", QString(QChar(0x200B))},
            {"soft hyphen", QString(QChar(0x00AD))},
            {"no-break space", QString(QChar(0x00A0))},
            {"escaped zero width space", QStringLiteral("\\u200b")},
        };
        for (const auto &[name, split] : splits) {
            QTest::addRow("openrouter key split by %s", name) << before + head + split + tail + after << QStringList()
                                                             << hidden;
        }

        const QStringList held{kOther};
        const QStringList unicodeHeld{kUnicode};
        QTest::newRow("mcp key wrapped with indentation")
            << QStringLiteral("Unauthorized: mcp_Tok3n-\n      Zq81xw77 (check)") << held
            << QStringLiteral("Unauthorized: [REDACTED] (check)");
        QTest::newRow("mcp key split by a zero width space")
            << QStringLiteral("Unauthorized: mcp_Tok3n") + QChar(0x200B) + QStringLiteral("-Zq81xw77") << held
            << QStringLiteral("Unauthorized: [REDACTED]");
        QTest::newRow("non-ascii key percent-encoded as UTF-8")
            << QStringLiteral("GET /mcp?token=") + QString::fromLatin1(QUrl::toPercentEncoding(kUnicode))
                   + QStringLiteral("&x=1 refused")
            << unicodeHeld << QStringLiteral("GET /mcp?token=[REDACTED]&x=1 refused");
        QTest::newRow("non-ascii key JSON-escaped")
            << QStringLiteral("{\"detail\":\"cl\\u00e9-\\u00dcn\\u00efc\\u00f8d\\u00e9-42\"}") << unicodeHeld
            << QStringLiteral("{\"detail\":\"[REDACTED]\"}");
        const QString basic = QString::fromLatin1(QByteArray("alice:" + kOther.toUtf8()).toBase64());
        QTest::newRow("key in Basic credentials")
            << QStringLiteral("Authorization: Basic ") + basic + QStringLiteral(" refused") << held
            << QStringLiteral("Authorization: Basic ") + basic.left(8) + QStringLiteral("[REDACTED] refused");
        const QString bare = QString::fromLatin1(
            kUnicode.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        QTest::newRow("key base64url-encoded")
            << QStringLiteral("{\"token\":\"") + bare + QStringLiteral("\"}") << unicodeHeld
            << QStringLiteral("{\"token\":\"[REDACTED]\"}");
        QTest::newRow("base64 wrapped across lines")
            << QStringLiteral("Basic ") + basic.left(10) + QStringLiteral("\n  ") + basic.mid(10) << held
            << QStringLiteral("Basic ") + basic.left(8) + QStringLiteral("[REDACTED]");
        QTest::newRow("openrouter key base64-encoded, not held")
            << QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("x:" + kFullOpenRouter.toLatin1()).toBase64())
            << QStringList() << QStringLiteral("Basic [REDACTED]");

        const QStringList shortHeld{QStringLiteral("ab12")};
        QTest::newRow("4-character key as a word")
            << QStringLiteral("Unauthorized: token ab12.") << shortHeld << QStringLiteral("Unauthorized: token [REDACTED].");
        QTest::newRow("4-character key as a JSON value")
            << QStringLiteral("{\"key\":\"ab12\"}") << shortHeld << QStringLiteral("{\"key\":\"[REDACTED]\"}");
        QTest::newRow("4-character key inside a word left alone")
            << QStringLiteral("xab12 ab123 cab12") << shortHeld << QStringLiteral("xab12 ab123 cab12");

        // Found, but its place cannot be told: nothing of the message is shown.
        QTest::newRow("key percent-encoded twice")
            << QStringLiteral("token=mcp%255FTok3n-Zq81xw77 refused") << held << withoutSecretsHeldText();
        const auto dump = [](const QString &key, bool withOffsets) {
            const QByteArray bytes = key.toUtf8();
            QString out;
            for (qsizetype line = 0; line < bytes.size(); line += 16) {
                if (withOffsets)
                    out += QStringLiteral("%1  ").arg(line, 8, 16, QChar(u'0'));
                for (const char byte : bytes.mid(line, 16))
                    out += QStringLiteral("%1 ").arg(uint(uchar(byte)), 2, 16, QChar(u'0'));
                out += QStringLiteral(" |................|\n");
            }
            return out;
        };
        QTest::newRow("key in a hex dump, cut into lines") << dump(kOther + kOther, false) << held << withoutSecretsHeldText();
        QTest::newRow("key in a hex dump with offsets") << dump(kOther + kOther, true) << held << withoutSecretsHeldText();
        QTest::newRow("key JSON-escaped inside base64")
            << QStringLiteral("data ")
                   + QString::fromLatin1(QByteArray("{\"k\":\"mcp\\u005fTok3n-Zq81xw77\"}").toBase64())
            << held << withoutSecretsHeldText();
    }
    void echoedKeysAreHiddenWhole()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, known);
        QFETCH(QString, expected);
        QCOMPARE(withoutSecrets(text, known), expected);
    }

    void keysAreHidden()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, known);
        QFETCH(QString, expected);
        QCOMPARE(withoutSecrets(text, known), expected);
    }

    // Every encoding a server may echo a held key in, each over three key
    // shapes: nothing readable of the key is left, and the words around it
    // stay unless the whole message has to go.
    void everyEncodingOfAHeldKeyIsHidden_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded"); // the key as the text spells it
        QTest::addColumn<QString>("context"); // may be left as it is

        using Encoding = std::function<QString(const QString &)>;
        const auto eachByte = [](const QString &key, const char *format) {
            QString out;
            for (const char byte : key.toUtf8())
                out += QString::asprintf(format, uint(uchar(byte)));
            return out;
        };
        const auto eachCharacter = [](const QString &key, const char *format) {
            QString out;
            for (const char32_t c : key.toUcs4())
                out += QString::asprintf(format, uint(c));
            return out;
        };
        const auto htmlNamed = [](QString key) {
            return key.replace(u'&', QStringLiteral("&amp;"))
                .replace(u'<', QStringLiteral("&lt;"))
                .replace(u'>', QStringLiteral("&gt;"))
                .replace(u'"', QStringLiteral("&quot;"))
                .replace(u'\'', QStringLiteral("&apos;"))
                .replace(u'-', QStringLiteral("&hyphen;"));
        };
        const auto half = [](const QString &key, const QString &joint) {
            return key.left(key.size() / 2) + joint + key.mid(key.size() / 2);
        };
        const auto jsonString = [](QString text) { return text.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")); };
        const QList<std::pair<const char *, Encoding>> encodings{
            {"as it is", [](const QString &k) { return k; }},
            {"HTML named entities", htmlNamed},
            {"HTML named entities twice", [&](const QString &k) { return htmlNamed(k).replace(u'&', QStringLiteral("&amp;")); }},
            {"HTML decimal entities", [&](const QString &k) { return eachCharacter(k, "&#%u;"); }},
            {"HTML hex entities", [&](const QString &k) { return eachCharacter(k, "&#x%X;"); }},
            {"\\x escapes", [&](const QString &k) { return eachByte(k, "\\x%02x"); }},
            {"percent-encoded", [&](const QString &k) { return eachByte(k, "%%%02X"); }},
            {"JSON \\u escapes", [&](const QString &k) { return eachCharacter(k, "\\u%04x"); }},
            {"hex", [](const QString &k) { return QString::fromLatin1(k.toUtf8().toHex()); }},
            {"hex in capitals", [](const QString &k) { return QString::fromLatin1(k.toUtf8().toHex()).toUpper(); }},
            {"base64", [](const QString &k) { return QString::fromLatin1(k.toUtf8().toBase64()); }},
            {"base64url", [](const QString &k) {
                 return QString::fromLatin1(k.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
             }},
            {"backslash and newline", [&](const QString &k) { return half(k, QStringLiteral("\\\n")); }},
            {"quoted-printable soft break", [&](const QString &k) { return half(k, QStringLiteral("=\r\n")); }},
            {"table cell wrapped", [&](const QString &k) { return half(k, QStringLiteral("+\n |")); }},
            {"JSON-escaped backslash and newline", [&](const QString &k) { return half(k, QStringLiteral("\\\\\\n")); }},
            {"line break and indentation", [&](const QString &k) { return half(k, QStringLiteral("\n      ")); }},
            {"zero width space", [&](const QString &k) { return half(k, QString(QChar(0x200B))); }},
            {"two JSON fields", [&](const QString &k) {
                 return jsonString(k.left(k.size() / 2)) + QStringLiteral("\",\"key_end\":\"") + jsonString(k.mid(k.size() / 2));
             }},
        };
        const QList<std::pair<const char *, QString>> keys{
            {"OpenRouter key", kFullOpenRouter},
            {"key of another shape", kOther},
            {"key of HTML characters", QStringLiteral("p&ss<W0rd>\"Zz9'q")},
        };
        const QString before = QStringLiteral("<p>Invalid key &quot;");
        const QString after = QStringLiteral("&quot; (401)</p>");
        for (const auto &[keyName, key] : keys) {
            for (const auto &[encodingName, encode] : encodings) {
                const QString encoded = encode(key);
                // What may stay: the words around, the field names, and an OpenRouter key's common prefix.
                QString context = before + after + QStringLiteral("\",\"key_end\":\"");
                if (key.startsWith(QStringLiteral("sk-or-v1-")))
                    context += QStringLiteral(" ") + encode(QStringLiteral("sk-or-v1-"));
                QTest::addRow("%s, %s", keyName, encodingName) << key << before + encoded + after << encoded << context;
            }
            const QString basic = QString::fromLatin1(QByteArray("alice:" + key.toUtf8()).toBase64());
            QTest::addRow("%s, Basic credentials", keyName)
                << key << QStringLiteral("Authorization: Basic ") + basic + QStringLiteral(" refused") << basic
                << QStringLiteral("Authorization: Basic ") + basic.left(8) + QStringLiteral(" refused");
        }
        // A short key stands where a word could: looked for as a whole word, in Basic credentials too.
        const QString shortKey = QStringLiteral("Zq7k");
        const QString basic = QString::fromLatin1(QByteArray("bob:" + shortKey.toUtf8()).toBase64());
        QTest::newRow("short key, Basic credentials")
            << shortKey << QStringLiteral("Authorization: Basic ") + basic + QStringLiteral(" refused") << basic
            << QStringLiteral("Authorization: Basic ") + basic.left(4) + QStringLiteral(" refused");
        QTest::newRow("short key, HTML entities") << shortKey << QStringLiteral("token &#90;&#113;7k refused")
                                                  << QStringLiteral("&#90;&#113;7k") << QStringLiteral("token  refused");
    }
    void everyEncodingOfAHeldKeyIsHidden()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QFETCH(QString, context);
        const QString shown = withoutSecrets(text, {key});
        if (shown == withoutSecretsHeldText())
            return;
        QVERIFY2(shown.contains(QStringLiteral("[REDACTED]")), qPrintable(shown));
        // What is left besides the marks: no piece of the key, in its own
        // spelling or the encoded one, that the words around it do not hold.
        QString left = shown;
        left.remove(QStringLiteral("[REDACTED]"));
        const qsizetype piece = std::min<qsizetype>(6, key.size());
        for (const QString &spelling : {key, encoded}) {
            for (qsizetype at = 0; at + piece <= spelling.size(); ++at) {
                const QString part = spelling.mid(at, piece);
                QVERIFY2(!left.contains(part, Qt::CaseInsensitive) || context.contains(part, Qt::CaseInsensitive),
                         qPrintable(QStringLiteral("\"%1\" left in %2").arg(part, shown)));
            }
        }
        // The words around it stay.
        QVERIFY2(shown.startsWith(text.left(4)) && shown.endsWith(text.right(4)), qPrintable(shown));
    }

    // The class of spellings: every way below of writing a key, each over
    // three key shapes and at the start, in the middle and at the end of a
    // message. Nothing of six characters or more of the key, in its own
    // spelling or the one the message uses, is left readable.
    void noSpellingLeavesAPieceOfAKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<QString>("context"); // may be left as it is

        using Encoding = std::function<QString(const QString &)>;
        const auto eachCharacter = [](const char *format) -> Encoding {
            return [format](const QString &key) {
                QString out;
                for (const char32_t c : key.toUcs4())
                    out += QString::asprintf(format, uint(c));
                return out;
            };
        };
        const auto eachByte = [](const char *format) -> Encoding {
            return [format](const QString &key) {
                QString out;
                for (const char byte : key.toUtf8())
                    out += QString::asprintf(format, uint(uchar(byte)));
                return out;
            };
        };
        const auto joinedBytes = [](const char *format, const QString &separator) -> Encoding {
            return [format, separator](const QString &key) {
                QStringList bytes;
                for (const char byte : key.toUtf8())
                    bytes.append(QString::asprintf(format, uint(uchar(byte))));
                return bytes.join(separator);
            };
        };
        // A character that shows nothing after each character of the key.
        const auto between = [](const QString &invisible) -> Encoding {
            return [invisible](const QString &key) {
                QString out;
                for (const QChar c : key)
                    out += QString(c) + invisible;
                return out;
            };
        };
        const auto cut = [](const QString &joint) -> Encoding {
            return [joint](const QString &key) { return key.left(key.size() / 2) + joint + key.mid(key.size() / 2); };
        };
        const auto fullwidth = [](const QString &key) {
            QString out;
            for (const QChar c : key)
                out += c.unicode() > 0x20 && c.unicode() < 0x7F ? QChar(char16_t(c.unicode() + 0xFEE0)) : c;
            return out;
        };
        const auto everyThird = [](const QString &escape) -> Encoding {
            return [escape](const QString &key) {
                QString out;
                for (qsizetype at = 0; at < key.size(); at += 3)
                    out += (at > 0 ? escape : QString()) + key.mid(at, 3);
                return out;
            };
        };
        const QList<std::pair<const char *, Encoding>> encodings{
            {"as it is", [](const QString &k) { return k; }},
            {"decimal entities", eachCharacter("&#%u;")},
            {"decimal entities padded", eachCharacter("&#0000000%u;")},
            {"decimal entities without ;", eachCharacter("&#%u")},
            {"hex entities without ;", eachCharacter("&#x%x")},
            {"hex entities padded", eachCharacter("&#X000000%X;")},
            {"named entities without ;",
             [](QString k) { return k.replace(u'-', QStringLiteral("&dash")).replace(u'_', QStringLiteral("&lowbar")); }},
            {"octal", eachByte("\\%o")},
            {"octal led by 0", eachByte("\\0%o")},
            {"\\x", eachByte("\\x%02x")},
            {"\\x{}", eachCharacter("\\x{%x}")},
            {"\\u", eachCharacter("\\u%04x")},
            {"\\u{}", eachCharacter("\\u{%x}")},
            {"\\U", eachCharacter("\\U%08x")},
            {"\\N{U+}", eachCharacter("\\N{U+%X}")},
            {"%u", eachCharacter("%%u%04x")},
            {"percent-encoded", eachByte("%%%02x")},
            {"quoted-printable", eachByte("=%02X")},
            {"quoted-printable with a soft break",
             [&](const QString &k) {
                 return eachByte("=%02X")(k.left(k.size() / 2)) + QStringLiteral("=\r\n") + eachByte("=%02X")(k.mid(k.size() / 2));
             }},
            {"hex", joinedBytes("%02x", QString())},
            {"hex with colons", joinedBytes("%02x", QStringLiteral(":"))},
            {"hex with spaces", joinedBytes("%02X", QStringLiteral(" "))},
            {"hex with hyphens", joinedBytes("%02x", QStringLiteral("-"))},
            {"0x list", joinedBytes("0x%02x", QStringLiteral(", "))},
            {"0x list, no spaces", joinedBytes("0X%02X", QStringLiteral(","))},
            {"base64", [](const QString &k) { return QString::fromLatin1(k.toUtf8().toBase64()); }},
            {"cut by <br>", cut(QStringLiteral("<br>"))},
            {"cut by <wbr>", cut(QStringLiteral("<wbr>"))},
            {"cut by <br />", cut(QStringLiteral("<BR />"))},
            {"cut by a comment", cut(QStringLiteral("<!-- wrapped -->"))},
            {"cut by inline tags", cut(QStringLiteral("</span><span class=\"k\">"))},
            {"cut by a backslash continuation", cut(QStringLiteral("\\\n"))},
            {"cut by a wrapped table cell", cut(QStringLiteral("+\n |"))},
            {"combining grapheme joiners", between(QString(QChar(0x034F)))},
            {"variation selectors", between(QString(QChar(0xFE0F)))},
            {"supplementary variation selectors", between(QString::fromUcs4(U"\U000E0100"))},
            {"zero width spaces", between(QString(QChar(0x200B)))},
            {"soft hyphens", between(QString(QChar(0x00AD)))},
            {"word joiners", between(QString(QChar(0x2060)))},
            {"combining accents", between(QString(QChar(0x0301)))},
            {"Hangul fillers", between(QString(QChar(0x3164)))},
            {"fullwidth", fullwidth},
            {"fullwidth with Hangul fillers", [&](const QString &k) { return between(QString(QChar(0x3164)))(fullwidth(k)); }},
            {"terminal colours", everyThird(QStringLiteral("\x1b[31m"))},
            {"terminal colours escaped", everyThird(QStringLiteral("\\u001b[1;32m"))},
            {"terminal colours in octal", everyThird(QStringLiteral("\\033[0m"))},
            {"terminal character sets", everyThird(QStringLiteral("\x1b(B"))},
            {"struck over with backspaces", [](const QString &k) {
                 QString out;
                 for (const QChar c : k)
                     out += QString(c) + u'\b' + c;
                 return out;
             }},
            {"underlined with backspaces", [](const QString &k) {
                 QString out;
                 for (const QChar c : k)
                     out += QStringLiteral("_\b") + c;
                 return out;
             }},
            {"tag characters", [](const QString &k) {
                 std::u32string out;
                 for (const QChar c : k)
                     out += char32_t(0xE0000 + c.unicode());
                 return QString::fromUcs4(out.data(), qsizetype(out.size()));
             }},
            {"decimal byte list", [](const QString &k) {
                 QStringList bytes;
                 for (const char byte : k.toUtf8())
                     bytes.append(QString::number(int(uchar(byte))));
                 return QStringLiteral("[") + bytes.join(QStringLiteral(", ")) + QStringLiteral("]");
             }},
            {"0x bytes run together", joinedBytes("0x%02X", QString())},
            {"CSS escapes", eachCharacter("\\%x ")},
        };
        const QList<std::pair<const char *, QString>> keys{
            {"OpenRouter key",
             QStringLiteral("sk-or-v1-") + QStringLiteral("4f1a9c0d7e2b8a63").repeated(2) + QStringLiteral("e0c1d2b3a4958677").repeated(2)},
            {"short key", QStringLiteral("Zq7kW2pX9mV")},
            {"40-character key", QStringLiteral("mcp_Tk3n-Zq81xw77_AbCdEfGh-19283746_QrS")},
        };
        const QString before = QStringLiteral("<p>Invalid key &quot;");
        const QString after = QStringLiteral("&quot; (401)</p>");
        for (const auto &[keyName, key] : keys) {
            for (const auto &[encodingName, encode] : encodings) {
                const QString encoded = encode(key);
                QString context = before + after;
                if (key.startsWith(QStringLiteral("sk-or-v1-")))
                    context += QStringLiteral(" ") + encode(QStringLiteral("sk-or-v1-"));
                for (const bool held : {true, false}) {
                    if (!held && !key.startsWith(QStringLiteral("sk-or-")))
                        continue;
                    const char *heldName = held ? "held" : "not held";
                    QTest::addRow("%s (%s), %s, at the start", keyName, heldName, encodingName)
                        << key << held << encoded + after << encoded << context;
                    QTest::addRow("%s (%s), %s, in the middle", keyName, heldName, encodingName)
                        << key << held << before + encoded + after << encoded << context;
                    QTest::addRow("%s (%s), %s, at the end", keyName, heldName, encodingName)
                        << key << held << before + encoded << encoded << context;
                }
            }
        }
    }
    void noSpellingLeavesAPieceOfAKey()
    {
        QFETCH(QString, key);
        QFETCH(bool, held);
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QFETCH(QString, context);
        const QString shown = withoutSecrets(text, held ? QStringList{key} : QStringList());
        // The key is cut out of the message; the message is not dropped for it.
        QVERIFY2(shown != withoutSecretsHeldText(), qPrintable(text));
        QVERIFY2(shown.contains(QStringLiteral("[REDACTED]")), qPrintable(shown));
        QString left = shown;
        left.remove(QStringLiteral("[REDACTED]"));
        constexpr qsizetype piece = 6;
        for (const QString &spelling : {key, encoded}) {
            for (qsizetype at = 0; at + piece <= spelling.size(); ++at) {
                const QString part = spelling.mid(at, piece);
                QVERIFY2(!left.contains(part, Qt::CaseInsensitive) || context.contains(part, Qt::CaseInsensitive),
                         qPrintable(QStringLiteral("\"%1\" left in %2").arg(part, shown)));
            }
        }
        // Read again, nothing of the key is found in what is shown.
        QCOMPARE(withoutSecrets(shown, held ? QStringList{key} : QStringList()), shown);
    }

    // Output that comes in pieces (a child's log): a key is hidden whatever
    // offset the pieces are cut at, in whichever spelling, and every line
    // around it is written as it was.
    void aKeyCutBetweenPiecesIsHidden_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("encoded");
        const QList<std::pair<const char *, QString>> keys{
            {"OpenRouter key", QStringLiteral("sk-or-v1-") + QStringLiteral("0f1e2d3c4b5a6978").repeated(4)},
            {"short key", QStringLiteral("Zq7kW2pX9mV")},
            {"40-character key", QStringLiteral("mcp_Tk3n-Zq81xw77_AbCdEfGh-19283746_QrS")},
        };
        for (const auto &[name, key] : keys) {
            QString entities;
            for (const QChar c : key)
                entities += QStringLiteral("&#%1;").arg(c.unicode());
            QTest::addRow("%s", name) << key << key;
            QTest::addRow("%s, hex", name) << key << QString::fromLatin1(key.toUtf8().toHex(' '));
            QTest::addRow("%s, entities", name) << key << entities;
            QTest::addRow("%s, wrapped", name) << key << key.left(5) + QStringLiteral("\\\n") + key.mid(5);
        }
    }
    void aKeyCutBetweenPiecesIsHidden()
    {
        QFETCH(QString, key);
        QFETCH(QString, encoded);
        rememberSecret(key);
        const QString head = QStringLiteral("starting on 127.0.0.1\n");
        const QString tail = QStringLiteral(" was refused\nstopped");
        const QString output = head + QStringLiteral("upstream key ") + encoded + tail;
        const QString expected = head + QStringLiteral("upstream key [REDACTED]") + tail;
        const qsizetype first = head.size();
        for (qsizetype cut = first; cut <= output.size(); ++cut) {
            qelt::text::SecretStream stream;
            QString written = stream.take(output.left(cut));
            written += stream.take(output.mid(cut));
            written += stream.take(QString(), true);
            QVERIFY2(written == expected, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(written)));
        }
        // One character at a time.
        qelt::text::SecretStream stream;
        QString written;
        for (const QChar c : output)
            written += stream.take(QString(c));
        QCOMPARE(written + stream.take(QString(), true), expected);
    }

    // A megabyte of output with keys in it: read to its end in pieces, every
    // key hidden and every other character kept; shown whole, cut to the
    // bound, with no part of a key the cut runs through.
    void largeOutputIsReadWhole()
    {
        const QString key = QStringLiteral("Lg-Key_0123456789-abcdefghij-XYZ");
        rememberSecret(key);
        const QList<QString> spellings{key, QString::fromLatin1(key.toUtf8().toHex()), key.left(9) + QStringLiteral("<wbr>") + key.mid(9),
                                       QString::fromLatin1(key.toUtf8().toBase64(QByteArray::OmitTrailingEquals))};
        QStringList parts;
        QString filler;
        for (int line = 0; filler.size() < 100'000; ++line)
            filler += QStringLiteral("%1 GET /v1/models 200 %2 ms 0x%3\n").arg(line).arg(line * 7 % 997).arg(line, 4, 16, QChar(u'0'));
        for (int i = 0; i < 11; ++i)
            parts.append(filler.mid(i * 13));
        QString output;
        QString expected;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QString between = i + 1 < parts.size() ? QStringLiteral("key ") + spellings.at(i % spellings.size()) + u'\n'
                                                         : QString();
            output += parts.at(i) + between;
            expected += parts.at(i) + (between.isEmpty() ? QString() : QStringLiteral("key [REDACTED]\n"));
        }
        QVERIFY(output.size() > 1'000'000);
        qelt::text::SecretStream stream;
        QString written;
        for (qsizetype at = 0; at < output.size(); at += 4096)
            written += stream.take(output.mid(at, 4096));
        written += stream.take(QString(), true);
        qsizetype differs = 0;
        while (differs < std::min(written.size(), expected.size()) && written.at(differs) == expected.at(differs))
            ++differs;
        QVERIFY2(written == expected, qPrintable(QStringLiteral("from %1: \"%2\" for \"%3\"")
                                                     .arg(differs)
                                                     .arg(written.mid(differs - 40, 100), expected.mid(differs - 40, 100))));

        const QString shown = withoutSecrets(output);
        QVERIFY(shown.size() <= qelt::text::kLongestShownText);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(expected.startsWith(shown.chopped(1)));
        // A key the bound runs through, at every place across it.
        const QString plain = QStringLiteral("x").repeated(qelt::text::kLongestShownText - key.size() - 1) + u' ';
        for (qsizetype shift = 0; shift <= key.size() + 1; ++shift) {
            const QString text = plain.mid(shift) + QStringLiteral("y").repeated(shift) + key + QStringLiteral(" after");
            const QString cut = withoutSecrets(text);
            for (qsizetype at = 0; at + 6 <= key.size(); ++at)
                QVERIFY2(!cut.contains(key.mid(at, 6)), qPrintable(QString::number(shift)));
        }
    }

    // A key the process holds is hidden from every later text without being named.
    void rememberedKeysAreHiddenEverywhere()
    {
        const QString key = QStringLiteral("Remembered-Key-4242");
        QCOMPARE(withoutSecrets(QStringLiteral("x ") + key), QStringLiteral("x ") + key);
        rememberSecret(QStringLiteral("  ") + key + QStringLiteral("\n"));
        rememberSecret(QStringLiteral("sh0r")); // hidden as a word only
        QCOMPARE(withoutSecrets(QStringLiteral("x ") + key), QStringLiteral("x [REDACTED]"));
        QCOMPARE(withoutSecrets(QStringLiteral("x remembered-KEY-\r\n4242 y")), QStringLiteral("x [REDACTED] y"));
        QCOMPARE(withoutSecrets(QStringLiteral("a sh0rt word")), QStringLiteral("a sh0rt word"));
        QCOMPARE(withoutSecrets(QStringLiteral("token sh0r refused")), QStringLiteral("token [REDACTED] refused"));
    }
};

QTEST_GUILESS_MAIN(TestSecretText)
#include "tst_secrettext.moc"
