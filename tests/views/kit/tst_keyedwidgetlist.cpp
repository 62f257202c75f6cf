// The kit's keyed rows: which rows are made, kept, moved and retired, the
// focus and the Tab order across a sync, in a box layout and a form section.
#include "support/ThemeFixture.h"
#include "views/kit/FormSection.h"
#include "views/kit/KeyedWidgetList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace qelt;

namespace {

// A row that takes focus itself, showing the value it was given.
class Row : public QPushButton
{
public:
    int fills = 0;
};

struct Host
{
    using List = KeyedWidgetList<QString, Row>;

    explicit Host(List::Repeats repeats = List::Repeats::ownRow)
        : window(std::make_unique<QWidget>()), before(new QPushButton(QStringLiteral("before"), window.get())),
          layout(new QVBoxLayout(window.get())), after(new QPushButton(QStringLiteral("after"), window.get())),
          list(List::inLayout(*layout, 1), repeats)
    {
        layout->addWidget(before);
        layout->addWidget(after);
        list.setTabAfter(before);
    }

    // Shows "key=value" pairs; returns the keys' indices `make` was asked for.
    QList<int> sync(const QStringList &pairs)
    {
        QStringList keys;
        QStringList values;
        for (const QString &pair : pairs) {
            keys.append(pair.section(u'=', 0, 0));
            values.append(pair.section(u'=', 1));
        }
        QList<int> made;
        list.sync(
            keys,
            [&](int index) {
                made.append(index);
                return new Row;
            },
            [&](Row *row, int index) {
                row->setText(values[index]);
                ++row->fills;
            });
        return made;
    }

    // The rows' texts in the layout's order, hidden ones left out.
    QStringList shown() const
    {
        QStringList out;
        for (int i = 0; i < layout->count(); ++i) {
            auto *row = dynamic_cast<Row *>(layout->itemAt(i)->widget());
            if (row && !row->isHidden())
                out.append(row->text());
        }
        return out;
    }

    // The texts Tab reaches from `before` up to `after`.
    QStringList tabWalk() const
    {
        QStringList out;
        for (QWidget *widget = before->nextInFocusChain(); widget != after && widget != before;
             widget = widget->nextInFocusChain()) {
            if (auto *row = dynamic_cast<Row *>(widget); row && !row->isHidden())
                out.append(row->text());
        }
        return out;
    }

    bool show()
    {
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    std::unique_ptr<QWidget> window;
    QPushButton *before;
    QVBoxLayout *layout;
    QPushButton *after;
    List list;
};

} // namespace

class TestKeyedWidgetList : public QObject
{
    Q_OBJECT

private slots:
    void rowsAreKeptByKeyAndPlacedInOrder_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QList<int>>("made");      // indices of `second` that got a new row
        QTest::addColumn<QStringList>("keptSame"); // keys whose row is the same widget
        QTest::newRow("same keys, new values")
            << QStringList{"a=1", "b=2"} << QStringList{"a=10", "b=20"} << QStringList{"10", "20"} << QList<int>{}
            << QStringList{"a", "b"};
        QTest::newRow("reordered") << QStringList{"a=1", "b=2", "c=3"} << QStringList{"c=3", "a=1", "b=2"}
                                   << QStringList{"3", "1", "2"} << QList<int>{} << QStringList{"a", "b", "c"};
        QTest::newRow("one dropped, one added in front")
            << QStringList{"a=1", "b=2", "c=3"} << QStringList{"d=4", "a=1", "c=3"} << QStringList{"4", "1", "3"}
            << QList<int>{0} << QStringList{"a", "c"};
        QTest::newRow("all gone") << QStringList{"a=1", "b=2"} << QStringList{} << QStringList{} << QList<int>{}
                                  << QStringList{};
        QTest::newRow("from nothing") << QStringList{} << QStringList{"a=1", "b=2"} << QStringList{"1", "2"}
                                      << QList<int>{0, 1} << QStringList{};
    }

    void rowsAreKeptByKeyAndPlacedInOrder()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, shown);
        QFETCH(QList<int>, made);
        QFETCH(QStringList, keptSame);
        Host host;
        host.sync(first);
        QHash<QString, QPointer<Row>> earlier;
        for (const QString &pair : first)
            earlier.insert(pair.section(u'=', 0, 0), host.list.row(pair.section(u'=', 0, 0)));

        QCOMPARE(host.sync(second), made);
        QCOMPARE(host.shown(), shown);
        QCOMPARE(host.list.rows().size(), second.size());
        for (const QString &key : keptSame) {
            QCOMPARE(host.list.row(key), earlier.value(key).data());
            QCOMPARE(host.list.row(key)->fills, 2);
        }
        // Dropped rows are hidden at once and gone once the loop turns.
        QList<QPointer<Row>> dropped;
        for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
            if (!host.list.row(it.key())) {
                QVERIFY(it.value()->isHidden());
                dropped.append(it.value());
            }
        }
        QTRY_VERIFY(std::all_of(dropped.cbegin(), dropped.cend(), [](const QPointer<Row> &row) { return !row; }));
        QCOMPARE(host.shown(), shown);
    }

    void repeatedKeys_data()
    {
        QTest::addColumn<bool>("firstOnly");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QList<int>>("made");
        QTest::newRow("a row each") << false << QStringList{"1", "2", "3"} << QList<int>{0, 1, 2};
        QTest::newRow("first only") << true << QStringList{"1", "2"} << QList<int>{0, 1};
    }

    void repeatedKeys()
    {
        QFETCH(bool, firstOnly);
        QFETCH(QStringList, shown);
        QFETCH(QList<int>, made);
        Host host(firstOnly ? Host::List::Repeats::firstOnly : Host::List::Repeats::ownRow);
        QCOMPARE(host.sync({"a=1", "b=2", "a=3"}), made);
        QCOMPARE(host.shown(), shown);
        QCOMPARE(host.list.row("a")->text(), QStringLiteral("1"));
        // The same list again makes nothing.
        QCOMPARE(host.sync({"a=1", "b=2", "a=3"}), QList<int>{});
    }

    // A list of items keyed by a member or by a function: the keys it gives
    // decide which rows stay, and make and fill get the items' indices.
    void itemsKeyedByAMemberOrAFunction()
    {
        struct Item
        {
            QString id;
            QString text;
        };
        Host host;
        const auto syncItems = [&host](const QList<Item> &items, auto keyOf) {
            QList<int> made;
            host.list.sync(
                items, keyOf,
                [&made](int index) {
                    made.append(index);
                    return new Row;
                },
                [&items](Row *row, int index) { row->setText(items[index].text); });
            return made;
        };

        QCOMPARE(syncItems({{"a", "1"}, {"b", "2"}}, &Item::id), (QList<int>{0, 1}));
        QPointer<Row> a = host.list.row("a");
        QPointer<Row> b = host.list.row("b");
        QCOMPARE(host.shown(), (QStringList{"1", "2"}));

        QCOMPARE(syncItems({{"c", "3"}, {"b", "20"}}, [](const Item &item) { return item.id; }), QList<int>{0});
        QCOMPARE(host.list.row("b"), b.data());
        QCOMPARE(host.shown(), (QStringList{"3", "20"}));
        QTRY_VERIFY(!a);

        // Keyed by the text instead: no key stays, every row is new.
        QCOMPARE(syncItems({{"c", "3"}, {"b", "20"}}, &Item::text), (QList<int>{0, 1}));
        QVERIFY(host.list.row("20") && host.list.row("20") != b.data());
        QTRY_VERIFY(!b);
    }

    void aFillThatCannotShowTheValuesGetsANewRow()
    {
        Host host;
        host.sync({"a=1", "b=2"});
        QPointer<Row> a = host.list.row("a");
        QPointer<Row> b = host.list.row("b");
        int made = 0;
        host.list.sync(
            QStringList{"a", "b"},
            [&](int) {
                ++made;
                return new Row;
            },
            [](Row *row, int index) {
                if (row->text() == QStringLiteral("2"))
                    return false; // "b" changed beyond what the row can show
                row->setText(index == 0 ? QStringLiteral("1") : QStringLiteral("2b"));
                return true;
            });
        QCOMPARE(made, 1);
        QCOMPARE(host.list.row("a"), a.data());
        QVERIFY(host.list.row("b") != b.data());
        QCOMPARE(host.shown(), (QStringList{"1", "2b"}));
        QTRY_VERIFY(!b);
    }

    void theFocusedRowKeepsTheFocus()
    {
        Host host;
        host.sync({"a=1", "b=2", "c=3"});
        QVERIFY(host.show());
        Row *b = host.list.row("b");
        b->setFocus(Qt::TabFocusReason);
        QVERIFY(b->hasFocus());

        // Moved and filled again: still the focus.
        host.sync({"c=3", "b=22", "a=1", "d=4"});
        QCOMPARE(QApplication::focusWidget(), b);
        QCOMPARE(b->text(), QStringLiteral("22"));

        // Dropped: the row that takes its place gets it, the last when it was last.
        host.sync({"c=3", "a=1", "d=4"});
        QCOMPARE(QApplication::focusWidget(), host.list.row("a"));
        // The last row goes: the new last row, not the next control of the window.
        Row *d = host.list.row("d");
        QTRY_VERIFY(d->isVisible());
        d->setFocus(Qt::TabFocusReason);
        host.sync({"c=3", "a=1"});
        QCOMPARE(QApplication::focusWidget(), host.list.row("a"));
        host.list.row("c")->setFocus();
        host.sync({"a=1"});
        QCOMPARE(QApplication::focusWidget(), host.list.row("a"));

        // Focus outside the rows stays where it is.
        host.after->setFocus();
        host.sync({"b=2"});
        QCOMPARE(QApplication::focusWidget(), host.after);
    }

    void tabReachesTheRowsInListOrder()
    {
        Host host;
        host.sync({"a=1", "b=2"});
        QCOMPARE(host.tabWalk(), (QStringList{"1", "2"}));
        // Rows made later come right after the anchor, in the list's order.
        host.sync({"c=3", "a=1", "d=4", "b=2"});
        QCOMPARE(host.tabWalk(), (QStringList{"3", "1", "4", "2"}));
        host.sync({"b=2", "a=1"});
        QCOMPARE(host.tabWalk(), (QStringList{"2", "1"}));

        // And by keyboard alone.
        QVERIFY(host.show());
        host.before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(host.before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), host.list.row("b"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), host.list.row("a"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), host.after);
    }

    void rowsOfControlsInAFormSection()
    {
        // Rows that take no focus themselves: their fields do.
        test::ThemeFixture theme;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *search = new QLineEdit(&window);
        search->setObjectName(QStringLiteral("search"));
        auto *section = new FormSection(theme.store, QStringLiteral("Rows"), &window);
        column->addWidget(search);
        column->addWidget(section);
        section->addRow(new QLabel(QStringLiteral("heading")));
        section->addRow(new QLabel(QStringLiteral("footer")));
        KeyedWidgetList<int, QWidget> list(KeyedWidgetList<int, QWidget>::inSection(*section, 1));
        list.setTabAfter(search);
        const auto sync = [&list](const QList<int> &keys) {
            list.sync(
                keys,
                [](int) {
                    auto *row = new QWidget;
                    auto *line = new QHBoxLayout(row);
                    line->addWidget(new QLineEdit(row));
                    return row;
                },
                [&keys](QWidget *row, int index) {
                    row->setObjectName(QString::number(keys[index]));
                    row->findChild<QLineEdit *>()->setObjectName(QString::number(keys[index]));
                });
        };
        sync({1, 2});
        sync({3, 1, 2});
        QCOMPARE(section->indexOf(list.row(3)), 1);
        QCOMPARE(section->indexOf(list.row(1)), 2);
        QCOMPARE(section->indexOf(list.row(2)), 3);

        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        search->setFocus(Qt::TabFocusReason);
        QStringList walk;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walk.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(walk, (QStringList{"3", "1", "2"}));

        // The field of a dropped row hands the focus to the field now in its place.
        list.row(1)->findChild<QLineEdit *>()->setFocus();
        sync({3, 2});
        QCOMPARE(QApplication::focusWidget(), list.row(2)->findChild<QLineEdit *>());
    }
};

QTEST_MAIN(TestKeyedWidgetList)
#include "tst_keyedwidgetlist.moc"
