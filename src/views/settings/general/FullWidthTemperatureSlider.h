#pragma once

#include <QWidget>

namespace qelt {

class ThemeStore;

// A slider as wide as the form: a track, a fill up to the thumb in the
// desktop's highlight colour, eleven ticks under the track and a white
// thumb. A press sets the value where it lands and a drag follows the
// pointer; the owner takes the asked value and sets it back.
class FullWidthTemperatureSlider final : public QWidget
{
    Q_OBJECT

public:
    struct Range
    {
        double lower = 0;
        double upper = 1;
    };

    static constexpr int kHeight = 28;
    static constexpr int kBottomPadding = 6;
    static constexpr double kThumb = 18;
    static constexpr double kInset = 9;

    FullWidthTemperatureSlider(const ThemeStore &theme, Range range, double step, QWidget *parent = nullptr);

    // The value a pointer at `x` asks for on a slider `width` wide.
    static double valueAt(double x, double width, Range range, double step);

    void setValue(double value);
    double value() const { return m_value; }
    // The thumb's centre for the value shown.
    QPointF thumbCentre() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void valueRequested(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void request(double value);
    void describe();

    const ThemeStore &m_theme;
    Range m_range;
    double m_step;
    double m_value;
};

} // namespace qelt
