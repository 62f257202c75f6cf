// The gate that lets the first Mermaid page of the process load alone.
#include "views/chat/diagrams/MermaidLoadGate.h"

#include <QtTest>

#include <memory>

using namespace qelt;

class TestMermaidLoadGate : public QObject
{
    Q_OBJECT

private slots:
    // The first goes; the rest wait for it, run once each when it has
    // loaded, and later pages go at once.
    void othersWaitForTheFirst()
    {
        MermaidLoadGate gate;
        QObject first, second, third, late;
        QStringList runs;
        QVERIFY(gate.admit(&first, [&] { runs << QStringLiteral("first"); }));
        QVERIFY(!gate.admit(&second, [&] { runs << QStringLiteral("second"); }));
        QVERIFY(!gate.admit(&third, [&] { runs << QStringLiteral("third"); }));
        // The first may load again (a new theme) without waiting.
        QVERIFY(gate.admit(&first, [&] { runs << QStringLiteral("first again"); }));
        QCOMPARE(gate.waiting(), 2);

        // Another page finishing opens nothing.
        gate.finished(&second);
        QVERIFY(!gate.isOpen());
        QCOMPARE(runs, QStringList{});

        gate.finished(&first);
        QVERIFY(gate.isOpen());
        QCOMPARE(runs, (QStringList{QStringLiteral("second"), QStringLiteral("third")}));
        QCOMPARE(gate.waiting(), 0);
        QVERIFY(gate.admit(&late, [&] { runs << QStringLiteral("late"); }));
        gate.finished(&first);
        QCOMPARE(runs.size(), 2);
    }

    // A page that asks again while waiting runs once, with its newer request.
    void newerRequestReplacesTheWaitingOne()
    {
        MermaidLoadGate gate;
        QObject first, second;
        QStringList runs;
        QVERIFY(gate.admit(&first, [] {}));
        QVERIFY(!gate.admit(&second, [&] { runs << QStringLiteral("light"); }));
        QVERIFY(!gate.admit(&second, [&] { runs << QStringLiteral("dark"); }));
        QCOMPARE(gate.waiting(), 1);
        gate.finished(&first);
        QCOMPARE(runs, QStringList{QStringLiteral("dark")});
    }

    // A first page whose view goes before it loads does not hold the others;
    // a waiting view that goes is skipped.
    void viewsThatGo()
    {
        MermaidLoadGate gate;
        auto first = std::make_unique<QObject>();
        auto gone = std::make_unique<QObject>();
        QObject staying;
        QStringList runs;
        QVERIFY(gate.admit(first.get(), [] {}));
        QVERIFY(!gate.admit(gone.get(), [&] { runs << QStringLiteral("gone"); }));
        QVERIFY(!gate.admit(&staying, [&] { runs << QStringLiteral("staying"); }));
        gone.reset();
        QCOMPARE(runs, QStringList{});
        first.reset();
        QVERIFY(gate.isOpen());
        QCOMPARE(runs, QStringList{QStringLiteral("staying")});
    }
};

QTEST_GUILESS_MAIN(TestMermaidLoadGate)
#include "tst_mermaidloadgate.moc"
