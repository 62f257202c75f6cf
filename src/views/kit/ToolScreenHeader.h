#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace qelt {

class ThemeStore;

// The header row of a tool-flyout screen: an optional symbol and the title
// (body font, semibold), a gap, any trailing buttons, then the close
// button ("toolPanel.close"), which asks to close the flyout. A hairline runs
// along its bottom edge unless the screen draws its own divider further down.
class ToolScreenHeader : public QWidget
{
    Q_OBJECT

public:
    ToolScreenHeader(const ThemeStore &theme, const QString &title, const QString &symbol = {},
                     QWidget *parent = nullptr);

    // Placed before the close button, in the order added.
    void addTrailingWidget(QWidget *widget);

    void setHairlineVisible(bool visible);
    // Unpadded, the header sits in a column that gives its own margins.
    void setPadded(bool padded);

    QString title() const;
    QToolButton *closeButton() const { return m_close; }

signals:
    // The close button was pressed; the screen closes its flyout.
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeStore &m_theme;
    QLabel *m_icon = nullptr;
    QLabel *m_title;
    QToolButton *m_close;
    QHBoxLayout *m_row;
    bool m_hairline = true;
};

} // namespace qelt
