#pragma once

#include "views/chat/diagrams/DiagramHeights.h"

#include <QWidget>

class QLabel;
class QSpacerItem;
class QToolButton;

namespace qelt {

class Clipboard;
class DiagramChrome;
class DiagramFrame;
class DiagramPictureView;
class ThemeStore;

// A Mermaid diagram drawn by its web page, under a header row, with any
// render error over its top-left corner and the source in a collapsible
// group below. A reply can hold hundreds: the header, the source group and
// the error label are made once the view first comes near the screen (or
// one of them is asked for); until then spaces of their heights keep the
// view at the height it has with them.
class MermaidDiagramView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kInitialHeight = 160;
    static constexpr double kMinimumShownHeight = 120;

    MermaidDiagramView(const ThemeStore &theme, const QString &source, DiagramHeights *heights = nullptr,
                       DiagramKey key = {}, QWidget *parent = nullptr);

    void setClipboard(Clipboard &clipboard);

    // These make the view's parts when not made yet.
    DiagramChrome *chrome();
    QLabel *errorLabel();
    QToolButton *sourceToggle();
    QLabel *sourceText();
    DiagramPictureView *webView() const { return m_web; }
    // The diagram's box: the page at the larger of its height and 120.
    QWidget *diagramArea() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void makeParts();
    void applyPalette();
    void applyHeight(double height);
    void applyError(const QString &text);
    void styleError();
    void placeError();

    const ThemeStore &m_theme;
    QString m_source;
    DiagramHeights *m_heights;
    DiagramKey m_key;
    Clipboard *m_clipboard = nullptr;
    DiagramPictureView *m_web;
    DiagramFrame *m_frame;
    // In the column until the parts are made.
    QSpacerItem *m_chromeSpace;
    QSpacerItem *m_toggleSpace;
    DiagramChrome *m_chrome = nullptr;
    QLabel *m_error = nullptr;
    QToolButton *m_sourceToggle = nullptr;
    QLabel *m_sourceText = nullptr;
};

} // namespace qelt
