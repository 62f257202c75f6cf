// Where the diagram views find their browser module, and what a view shows
// when it is not there. The module is looked for once per process, so the
// views here only ever see it missing.
#include "support/ThemeFixture.h"
#include "views/chat/diagrams/DiagramModule.h"
#include "views/chat/diagrams/WebEngineSetup.h"
#include "views/chat/diagrams/DiagramWebView.h"
#include "views/chat/diagrams/MermaidDiagramView.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

using namespace qelt;
using namespace qelt::test;

namespace {

// As the program does, for the row that loads the real module.
const bool webEnginePrepared = (prepareWebEngine(), true);

} // namespace

class TestDiagramModule : public QObject
{
    Q_OBJECT

    QTemporaryDir m_empty;
    QTemporaryDir m_bogus;

private slots:
    void initTestCase()
    {
        QVERIFY(webEnginePrepared);
        QVERIFY(m_empty.isValid());
        QVERIFY(m_bogus.isValid());
        QFile notALibrary(m_bogus.filePath(QLatin1String(kDiagramModuleFileName)));
        QVERIFY(notALibrary.open(QIODevice::WriteOnly));
        notALibrary.write("not a shared object\n");
    }

    void init()
    {
        qunsetenv("QELT_MODULE_DIR");
    }

    void folders_data()
    {
        QTest::addColumn<QString>("applicationFolder");
        QTest::addColumn<QByteArray>("moduleDir");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("build tree, then installed")
            << QStringLiteral("/opt/qelt/bin") << QByteArray()
            << QStringList{QStringLiteral("/opt/qelt/bin/lib/qelt"), QStringLiteral("/opt/qelt/lib/qelt")};
        QTest::newRow("set folder alone") << QStringLiteral("/opt/qelt/bin") << QByteArray("/srv/modules/")
                                          << QStringList{QStringLiteral("/srv/modules")};
    }
    void folders()
    {
        QFETCH(QString, applicationFolder);
        QFETCH(QByteArray, moduleDir);
        QFETCH(QStringList, folders);
        if (!moduleDir.isEmpty())
            qputenv("QELT_MODULE_DIR", moduleDir);
        QCOMPARE(diagrammodule::folders(applicationFolder), folders);
    }

    // The loader's own words for each folder that failed; the first folder
    // that holds the module wins.
    void load_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QStringList>("errorMentions");
        const QString empty = m_empty.path() + u'/' + QLatin1String(kDiagramModuleFileName);
        const QString bogus = m_bogus.path() + u'/' + QLatin1String(kDiagramModuleFileName);
        const QString built = QStringLiteral(QELT_MODULE_BUILD_DIR);
        QTest::newRow("no module") << QStringList{m_empty.path()} << false << QStringList{empty};
        QTest::newRow("not a library, then no module")
            << QStringList{m_bogus.path(), m_empty.path()} << false << QStringList{bogus, empty};
        QTest::newRow("no library, then the built module")
            << QStringList{m_empty.path(), built} << true << QStringList{};
    }
    void load()
    {
        QFETCH(QStringList, folders);
        QFETCH(bool, loads);
        QFETCH(QStringList, errorMentions);
        const diagrammodule::Loaded module = diagrammodule::load(folders);
        QCOMPARE(module.factory != nullptr, loads);
        QCOMPARE(module.error.isEmpty(), loads);
        for (const QString &mention : errorMentions)
            QVERIFY2(module.error.contains(mention), qPrintable(module.error));
    }

    // No module: the view says so, once per page, and warns once per process.
    void missingModuleFailsLoad()
    {
        qputenv("QELT_MODULE_DIR", m_empty.path().toUtf8());
        ThemeFixture theme;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^The diagram renderer is not available: .*") +
                                                QRegularExpression::escape(m_empty.path())));
        MermaidDiagramView view(theme.store, QStringLiteral("graph TD\nA-->B"));
        QSignalSpy errors(view.webView(), &DiagramWebView::errorTextChanged);
        view.resize(600, 400);
        view.show();
        QTRY_COMPARE(view.webView()->errorText(), DiagramWebView::kFailedLoadText);
        QCOMPARE(view.webView()->reportedHeight(), DiagramWebView::kFailedLoadHeight);
        QVERIFY(!view.webView()->browser());
        QCOMPARE(view.errorLabel()->text(), DiagramWebView::kFailedLoadText);
        QVERIFY(view.errorLabel()->isVisible());
        QCOMPARE(errors.size(), 1);

        QTest::failOnWarning(QRegularExpression(QStringLiteral("diagram renderer")));
        view.webView()->setPage(DiagramWebView::Kind::svg, QStringLiteral("<svg></svg>"), true);
        QCOMPARE(view.webView()->errorText(), QString());
        QTRY_COMPARE(view.webView()->errorText(), DiagramWebView::kFailedLoadText);
        QCOMPARE(errors.size(), 3);

        DiagramWebView second(160);
        second.setPage(DiagramWebView::Kind::mermaid, QStringLiteral("graph LR\nA-->B"), false);
        second.resize(400, 300);
        second.show();
        QTRY_COMPARE(second.errorText(), DiagramWebView::kFailedLoadText);
        QCOMPARE(second.reportedHeight(), DiagramWebView::kFailedLoadHeight);
    }
};

QTEST_MAIN(TestDiagramModule)
#include "tst_diagrammodule.moc"
