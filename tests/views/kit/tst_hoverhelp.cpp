#include "views/kit/HoverHelpBubble.h"
#include "views/kit/ToolTipText.h"

#include <QPushButton>
#include <QTextDocument>
#include <QSignalSpy>
#include <QTest>

using namespace qelt;

namespace {

// What a tooltip string shows once Qt has decided how to read it.
QString shownText(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

} // namespace

class TestHoverHelp : public QObject
{
    Q_OBJECT

private slots:
    void tooltipAndAccessibleTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("description");
        QTest::newRow("title and detail") << QStringLiteral("Learning") << QStringLiteral("Browse the learning store")
                                          << QStringLiteral("Learning \u2014 Browse the learning store")
                                          << QStringLiteral("Browse the learning store");
        QTest::newRow("empty detail") << QStringLiteral("About") << QString() << QStringLiteral("About")
                                      << QStringLiteral("About");
        QTest::newRow("empty title") << QString() << QStringLiteral("Open the log") << QStringLiteral(" \u2014 Open the log")
                                     << QStringLiteral("Open the log");
        QTest::newRow("markup stays literal") << QStringLiteral("<b>gpt</b>") << QStringLiteral("a & b <i>c</i>")
                                              << QStringLiteral("<b>gpt</b> \u2014 a & b <i>c</i>")
                                              << QStringLiteral("a & b <i>c</i>");
    }

    void tooltipAndAccessibleTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, shown);
        QFETCH(QString, description);
        QPushButton button;
        hoverHelpBubble(&button, title, detail);
        QCOMPARE(hoverHelpText(title, detail), shown);
        QCOMPARE(shownText(button.toolTip()), shown);
        QCOMPARE(button.accessibleName(), title);
        QCOMPARE(button.accessibleDescription(), description);
    }

    void dataTooltipIsEscapedRichText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("tag") << QStringLiteral("<b>");
        QTest::newRow("whole element") << QStringLiteral("<b>bold</b> & <a href='x'>link</a>");
        QTest::newRow("entity") << QStringLiteral("&lt; is not <");
        QTest::newRow("line breaks and runs of spaces") << QStringLiteral("one\ntwo   three");
        QTest::newRow("plain") << QStringLiteral("gpt-4o");
    }

    void dataTooltipIsEscapedRichText()
    {
        QFETCH(QString, text);
        const QString toolTip = plainTextToolTip(text);
        // Rich text every time, or Qt's guess would render some data as markup.
        QVERIFY(Qt::mightBeRichText(toolTip));
        QTextDocument document;
        document.setHtml(toolTip);
        QCOMPARE(document.toPlainText(), text);
    }

    void emptyTextGivesNoTooltip()
    {
        QCOMPARE(plainTextToolTip(QString()), QString());
        QPushButton button;
        hoverHelpBubble(&button, QString(), QString());
        QVERIFY(button.toolTip().isEmpty());
    }

    void callingAgainReplacesTheTexts()
    {
        QPushButton button;
        hoverHelpBubble(&button, QStringLiteral("Old"), QStringLiteral("old detail"));
        hoverHelpBubble(&button, QStringLiteral("New"), QString());
        QCOMPARE(shownText(button.toolTip()), QStringLiteral("New"));
        QCOMPARE(button.accessibleName(), QStringLiteral("New"));
        QCOMPARE(button.accessibleDescription(), QStringLiteral("New"));
    }

    void theControlKeepsItsClicks()
    {
        QPushButton button(QStringLiteral("Logs"));
        hoverHelpBubble(&button, QStringLiteral("Logs"), QStringLiteral("Gateway transactions"));
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QSignalSpy clicked(&button, &QPushButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
    }
};

QTEST_MAIN(TestHoverHelp)
#include "tst_hoverhelp.moc"
