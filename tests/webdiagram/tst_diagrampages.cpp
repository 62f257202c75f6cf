// The diagram pages as text, and the web engine's start-up flags: no browser
// runs here.
#include "webdiagram/DiagramPageText.h"
#include "webdiagram/MermaidHTMLBuilder.h"
#include "webdiagram/SVGHTMLBuilder.h"
#include "webdiagram/WebEngineSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace qelt;

class TestDiagramPages : public QObject
{
    Q_OBJECT

private slots:
    void sourceLiteral_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("plain") << QStringLiteral("graph TD\nA-->B");
        QTest::newRow("closing script tag") << QStringLiteral("A[\"</script><script>alert(1)</script>\"]");
        QTest::newRow("comment opener before a script tag") << QStringLiteral("<!--<script>x");
        QTest::newRow("quotes, backslashes, controls") << QStringLiteral("a\"b\\c\td\re\u0001");
        QTest::newRow("non-ASCII and line separators") << QStringLiteral("ä → \u2028 \u2029 😀");
        QTest::newRow("empty") << QString();
    }
    void sourceLiteral()
    {
        QFETCH(QString, source);
        const QString literal = MermaidHTMLBuilder::sourceLiteral(source);
        QCOMPARE(literal.count(u'/'), literal.count(QStringLiteral("\\/")));
        QVERIFY(!literal.contains(u'<'));
        // Read back as JSON, the literal is the source again.
        const QJsonDocument back = QJsonDocument::fromJson((u'[' + literal + u']').toUtf8());
        QVERIFY(back.isArray());
        QCOMPARE(back.array().at(0).toString(), source);
    }

    void pagesCarryPolicyAndNonce_data()
    {
        QTest::addColumn<bool>("mermaid");
        QTest::newRow("mermaid") << true;
        QTest::newRow("svg") << false;
    }
    void pagesCarryPolicyAndNonce()
    {
        QFETCH(bool, mermaid);
        const QString nonce = QStringLiteral("abc123+/=");
        const QString page = mermaid ? MermaidHTMLBuilder::html(QStringLiteral("graph TD"), true, nonce,
                                                                QUrl(QStringLiteral("file:///opt/web/")))
                                     : SVGHTMLBuilder::html(QStringLiteral("<svg onload=x></svg>"), false, nonce);
        QVERIFY(page.contains(QStringLiteral("content=\"default-src 'none'; script-src 'nonce-abc123+/='; "
                                             "style-src 'unsafe-inline'; img-src data:; font-src data:\"")));
        const qsizetype scripts = page.count(QStringLiteral("<script"));
        QCOMPARE(page.count(QStringLiteral("<script nonce=\"abc123+/=\"")), scripts);
        QVERIFY(scripts >= 1);
        QVERIFY(!page.contains(QStringLiteral("onerror")));
        if (mermaid) {
            QVERIFY(page.contains(QStringLiteral("src=\"file:///opt/web/npm/mermaid@11/dist/mermaid.min.js\"")));
            QVERIFY(page.contains(QStringLiteral("securityLevel: 'strict'")));
            QVERIFY(page.contains(QStringLiteral("theme: 'dark'")));
        } else {
            // The markup reaches the page only as a string the script places:
            // nothing in it can end or swallow the script.
            QVERIFY(page.contains(QStringLiteral("<body><script")));
            QVERIFY(!page.contains(QStringLiteral("<svg")));
            QVERIFY(page.contains(MermaidHTMLBuilder::sourceLiteral(QStringLiteral("<svg onload=x></svg>"))));
            QVERIFY(page.contains(QStringLiteral("background: #ffffff")));
        }
    }

    void newNonceDiffers()
    {
        const QString first = diagrampage::newNonce();
        QCOMPARE(QByteArray::fromBase64(first.toLatin1()).size(), 16);
        QVERIFY(first != diagrampage::newNonce());
    }

    void rendererLimit_data()
    {
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("none") << QByteArray() << QByteArray("--renderer-process-limit=1");
        QTest::newRow("others kept") << QByteArray("--disable-gpu") << QByteArray("--disable-gpu --renderer-process-limit=1");
        QTest::newRow("user's own limit") << QByteArray("--renderer-process-limit=4 --x")
                                          << QByteArray("--renderer-process-limit=4 --x");
        QTest::newRow("bare flag counts") << QByteArray("--renderer-process-limit") << QByteArray("--renderer-process-limit");
        QTest::newRow("a longer flag is another flag")
            << QByteArray("--renderer-process-limit-x=2") << QByteArray("--renderer-process-limit-x=2 --renderer-process-limit=1");
    }
    void rendererLimit()
    {
        QFETCH(QByteArray, flags);
        QFETCH(QByteArray, result);
        QCOMPARE(chromiumFlagsWithRendererLimit(flags), result);
    }

    void zygotesOnlyWithSandbox_data()
    {
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<bool>("sandboxOff");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("sandboxed keeps its zygotes") << QByteArray("--x") << false << QByteArray("--x");
        QTest::newRow("no sandbox, no flags") << QByteArray() << true << QByteArray("--no-zygote");
        QTest::newRow("no sandbox, others kept") << QByteArray(" --x ") << true << QByteArray("--x --no-zygote");
        QTest::newRow("sandbox off by flag") << QByteArray("--no-sandbox") << false
                                             << QByteArray("--no-sandbox --no-zygote");
        QTest::newRow("a longer flag is another flag")
            << QByteArray("--no-sandbox-x") << false << QByteArray("--no-sandbox-x");
        QTest::newRow("already there") << QByteArray("--no-zygote --y") << true << QByteArray("--no-zygote --y");
    }
    void zygotesOnlyWithSandbox()
    {
        QFETCH(QByteArray, flags);
        QFETCH(bool, sandboxOff);
        QFETCH(QByteArray, result);
        QCOMPARE(chromiumFlagsWithoutZygote(flags, sandboxOff), result);
    }
};

QTEST_GUILESS_MAIN(TestDiagramPages)
#include "tst_diagrampages.moc"
