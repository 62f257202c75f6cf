#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace qelt {

class ThemeStore;

// A number beside two arrow buttons. It shows the value it is given as it
// is, even outside its range, and never changes it itself: an arrow asks
// for the stepped value, kept within the range, and the owner sets it once
// it took effect. An arrow is disabled when no step in its direction is
// left (the value at or beyond that end of the range).
class Stepper : public QWidget
{
    Q_OBJECT

public:
    explicit Stepper(const ThemeStore &theme, QWidget *parent = nullptr);

    void setRange(qint64 minimum, qint64 maximum);
    qint64 minimum() const { return m_minimum; }
    qint64 maximum() const { return m_maximum; }
    void setStep(qint64 step); // 1 unless set
    void setValue(qint64 value);
    qint64 value() const { return m_value; }

    // The screen-reader name of the whole control; the arrows are
    // "Increase <name>" and "Decrease <name>".
    void setAccessibleTitle(const QString &name);
    // For an owner that says the value in words of its own beside the arrows.
    void setCountVisible(bool visible);

    QString shownText() const;
    QToolButton *incrementButton() const { return m_up; }
    QToolButton *decrementButton() const { return m_down; }

signals:
    // The value an arrow asks for.
    void stepRequested(qint64 value);

private:
    void refresh();
    void paintArrows();

    const ThemeStore &m_theme;
    QLabel *m_label;
    QToolButton *m_down;
    QToolButton *m_up;
    qint64 m_minimum = 0;
    qint64 m_maximum = 100;
    qint64 m_step = 1;
    qint64 m_value = 0;
};

} // namespace qelt
