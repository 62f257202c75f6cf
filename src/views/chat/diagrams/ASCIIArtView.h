#pragma once

#include <QWidget>

class QLabel;
class QScrollArea;

namespace qelt {

class Clipboard;
class DiagramChrome;
class DiagramFrame;
class ThemeStore;

// ASCII or box-drawing art in a fixed-pitch font, never wrapped: wide art
// scrolls sideways inside its box.
class ASCIIArtView final : public QWidget
{
    Q_OBJECT

public:
    ASCIIArtView(const ThemeStore &theme, const QString &source, QWidget *parent = nullptr);

    void setClipboard(Clipboard &clipboard);

    DiagramChrome *chrome() const { return m_chrome; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QLabel *artText() const { return m_art; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyPalette();
    void fitHeight();

    const ThemeStore &m_theme;
    DiagramChrome *m_chrome;
    QLabel *m_art;
    QScrollArea *m_scroll;
    DiagramFrame *m_frame;
};

} // namespace qelt
