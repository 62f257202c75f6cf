#pragma once

#include "views/chat/diagrams/DiagramHeights.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace qelt {

class Clipboard;
class DiagramChrome;
class DiagramFrame;
class DiagramWebView;
class ThemeStore;

// A Mermaid diagram drawn by its web page, under a header row, with any
// render error over its top-left corner and the source in a collapsible
// group below.
class MermaidDiagramView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kInitialHeight = 160;
    static constexpr double kMinimumShownHeight = 120;

    MermaidDiagramView(const ThemeStore &theme, const QString &source, DiagramHeights *heights = nullptr,
                       DiagramKey key = {}, QWidget *parent = nullptr);

    void setClipboard(Clipboard &clipboard);

    DiagramChrome *chrome() const { return m_chrome; }
    DiagramWebView *webView() const { return m_web; }
    // The diagram's box: the page at the larger of its height and 120.
    QWidget *diagramArea() const;
    QLabel *errorLabel() const { return m_error; }
    QToolButton *sourceToggle() const { return m_sourceToggle; }
    QLabel *sourceText() const { return m_sourceText; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyPalette();
    void applyHeight(double height);
    void applyError(const QString &text);
    void styleError();
    void placeError();

    const ThemeStore &m_theme;
    QString m_source;
    DiagramHeights *m_heights;
    DiagramKey m_key;
    DiagramChrome *m_chrome;
    DiagramWebView *m_web;
    DiagramFrame *m_frame;
    QLabel *m_error;
    QToolButton *m_sourceToggle;
    QLabel *m_sourceText;
};

} // namespace qelt
