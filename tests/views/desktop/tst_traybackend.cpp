#include "support/gui/FakeTrayBackend.h"
#include "views/desktop/TrayBackend.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>

using qelt::SystemTrayBackend;

namespace {

std::unique_ptr<QMenu> menuWith(const QStringList &texts)
{
    auto menu = std::make_unique<QMenu>();
    for (const QString &text : texts) {
        if (text.isEmpty())
            menu->addSeparator();
        else
            menu->addAction(text);
    }
    return menu;
}

QIcon someIcon()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::darkYellow);
    return QIcon(pixmap);
}

} // namespace

class TestTrayBackend : public QObject
{
    Q_OBJECT

private slots:
    void systemTrayHoldsOneItemWithItsMenu()
    {
        SystemTrayBackend tray;
        QCOMPARE(tray.isAvailable(), QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!tray.item());
        tray.remove(); // nothing shown: nothing happens

        auto menu = menuWith({QStringLiteral("Open QELT"), QString(), QStringLiteral("Quit QELT")});
        QPointer<QMenu> first = menu.get();
        tray.create(someIcon(), QStringLiteral("QELT"), std::move(menu));
        QVERIFY(tray.item());
        QCOMPARE(tray.item()->toolTip(), QStringLiteral("QELT"));
        QVERIFY(!tray.item()->icon().isNull());
        QCOMPARE(tray.item()->contextMenu(), first.data());
        QCOMPARE(tray.item()->contextMenu()->actions().size(), 3);

        // A new item replaces the old one, menu and all.
        auto again = menuWith({QStringLiteral("Open QELT")});
        QPointer<QMenu> second = again.get();
        tray.create(QIcon(), QStringLiteral("QELT"), std::move(again));
        QVERIFY(!first);
        QCOMPARE(tray.item()->contextMenu(), second.data());
        // Without the logo the item still has an icon, or no tray would show it.
        QVERIFY(!tray.item()->icon().isNull());

        tray.remove();
        QVERIFY(!tray.item());
        QVERIFY(!second);
    }

    void fakeRecordsWhatTheTrayWasAsked()
    {
        qelt::test::FakeTrayBackend tray;
        auto menu = menuWith({QStringLiteral("Open QELT"), QStringLiteral("Preferences…"), QString(),
                              QStringLiteral("Quit QELT")});
        menu->actions()[1]->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
        menu->actions()[3]->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
        QPointer<QAction> quit = menu->actions()[3];
        tray.create(someIcon(), QStringLiteral("QELT"), std::move(menu));
        QCOMPARE(tray.created, 1);
        QCOMPARE(tray.lastActionTexts, (QStringList{QStringLiteral("Open QELT"), QStringLiteral("Preferences…"),
                                                    QString(), QStringLiteral("Quit QELT")}));
        QCOMPARE(tray.lastShortcuts[1], QKeySequence(QStringLiteral("Ctrl+,")));
        QCOMPARE(tray.lastShortcuts[3], QKeySequence(QStringLiteral("Ctrl+Q")));
        QVERIFY(!tray.lastIconNull);
        QVERIFY(tray.menu());

        tray.remove();
        tray.remove();
        QCOMPARE(tray.removed, 1);
        QVERIFY(!quit); // the menu went with the item
    }
};

QTEST_MAIN(TestTrayBackend)
#include "tst_traybackend.moc"
