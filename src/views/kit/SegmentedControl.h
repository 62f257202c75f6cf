#pragma once

#include <QList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

namespace qelt {

class ThemeStore;

// A row of segments of which exactly one is checked once any exists. Each
// segment is a checkable button reachable by Tab; Left and Right move the
// choice. setCurrentIndex() emits currentIndexChanged() like Qt's own
// controls (block signals to set it quietly).
class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedControl(const ThemeStore &theme, QWidget *parent = nullptr);

    // Returns the new segment's index; the first one added is checked.
    int addSegment(const QString &label);
    int count() const { return int(m_segments.size()); }
    QAbstractButton *segment(int index) const { return m_segments.value(index); }

    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }

signals:
    void currentIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    class Segment;
    void choose(int index);

    const ThemeStore &m_theme;
    QButtonGroup *m_group;
    QList<QAbstractButton *> m_segments;
    int m_current = -1;
};

} // namespace qelt
