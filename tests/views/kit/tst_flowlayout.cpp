// The flow layout: items keep their order, wrap onto new lines when narrow,
// and the height it asks for is the height it lays out.
#include "views/kit/FlowLayout.h"

#include <QTest>

using namespace qelt;

namespace {

constexpr int kH = 16; // between items
constexpr int kV = 8;  // between lines

QWidget *fixedBox(int width, int height, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setFixedSize(width, height);
    return box;
}

// Stands for wrapping text: 400 wide on one line of 20, more lines when
// narrower, never under 160.
class Wrapping final : public QWidget
{
public:
    explicit Wrapping(QWidget *parent) : QWidget(parent)
    {
        setMinimumWidth(160);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QSize sizeHint() const override { return {400, 20}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return 20 * ((400 + width - 1) / qMax(1, width)); }
};

// Lays `host` out at `width`, as tall as its layout asks.
void layOut(QWidget &host, int width)
{
    host.resize(width, host.layout()->heightForWidth(width));
    host.layout()->activate();
}

} // namespace

class TestFlowLayout : public QObject
{
    Q_OBJECT

private slots:
    void wrapsInOrder_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("lines"); // line index of each box
        // Five boxes 100 wide; the third is taller.
        QTest::newRow("wide: one line") << 600 << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("exactly one line") << 5 * 100 + 4 * kH << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("one short") << 5 * 100 + 4 * kH - 1 << QList<int>{0, 0, 0, 0, 1};
        QTest::newRow("two a line") << 250 << QList<int>{0, 0, 1, 1, 2};
        QTest::newRow("narrower than a box") << 60 << QList<int>{0, 1, 2, 3, 4};
    }
    void wrapsInOrder()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, lines);
        QWidget host;
        auto *flow = new FlowLayout(kH, kV, &host);
        QList<QWidget *> boxes;
        // A hidden item takes no room and keeps no place.
        auto *hidden = fixedBox(100, 50, &host);
        hidden->hide();
        for (int i = 0; i < 5; ++i) {
            boxes.append(fixedBox(100, i == 2 ? 30 : 20, &host));
            flow->addWidget(boxes.last());
            if (i == 0)
                flow->addWidget(hidden);
        }
        host.show();
        layOut(host, width);

        // Each line as tall as its tallest box, the next one kV below it.
        QList<int> heights(lines.last() + 1, 0);
        for (int i = 0; i < boxes.size(); ++i)
            heights[lines[i]] = qMax(heights[lines[i]], boxes[i]->height());
        QList<int> tops{0};
        for (int n = 1; n < heights.size(); ++n)
            tops.append(tops.last() + heights[n - 1] + kV);
        for (int i = 0; i < boxes.size(); ++i) {
            const QRect r = boxes[i]->geometry();
            const bool first = i == 0 || lines[i] != lines[i - 1];
            QCOMPARE(r.x(), first ? 0 : boxes[i - 1]->geometry().right() + 1 + kH);
            QCOMPARE(r.top(), tops[lines[i]] + (heights[lines[i]] - r.height()) / 2);
        }
        QCOMPARE(flow->heightForWidth(width), tops.last() + heights.last());
        QCOMPARE(host.height(), flow->heightForWidth(width));
        QVERIFY(!hidden->isVisible());
    }

    // A wrapping item takes what is left of its line and grows downwards;
    // with less than its minimum left, it starts the next line.
    void wrappingItemStaysOnItsLine_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sameLine");
        QTest::newRow("room left") << 100 + kH + 200 << true;
        QTest::newRow("less than its minimum") << 100 + kH + 150 << false;
    }
    void wrappingItemStaysOnItsLine()
    {
        QFETCH(int, width);
        QFETCH(bool, sameLine);
        QWidget host;
        auto *flow = new FlowLayout(kH, kV, &host);
        auto *box = fixedBox(100, 20, &host);
        auto *label = new Wrapping(&host);
        flow->addWidget(box);
        flow->addWidget(label);
        host.show();
        layOut(host, width);

        const QRect r = label->geometry();
        if (sameLine) {
            QCOMPARE(r.x(), box->geometry().right() + 1 + kH);
            QCOMPARE(r.right(), width - 1);
            QCOMPARE(r.height(), 40); // two lines in 200
            QCOMPARE(r.height(), label->heightForWidth(r.width()));
            QCOMPARE(flow->heightForWidth(width), r.height());
        } else {
            QCOMPARE(r.x(), 0);
            QCOMPARE(r.top(), 20 + kV);
            QCOMPARE(r.width(), qMin(width, label->sizeHint().width()));
            QCOMPARE(flow->heightForWidth(width), r.bottom() + 1);
        }
    }

    void marginsCount()
    {
        QWidget host;
        auto *flow = new FlowLayout(kH, kV, &host);
        flow->setContentsMargins(5, 7, 5, 9);
        flow->addWidget(fixedBox(100, 20, &host));
        host.show();
        layOut(host, 300);
        QCOMPARE(flow->itemAt(0)->geometry(), QRect(5, 7, 100, 20));
        QCOMPARE(flow->heightForWidth(300), 7 + 20 + 9);
        QCOMPARE(FlowLayout(kH, kV).heightForWidth(300), 0); // empty
    }
};

QTEST_MAIN(TestFlowLayout)
#include "tst_flowlayout.moc"
