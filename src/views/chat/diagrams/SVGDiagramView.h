#pragma once

#include "views/chat/diagrams/DiagramHeights.h"

#include <QWidget>

class QLabel;

namespace qelt {

class Clipboard;
class DiagramChrome;
class DiagramFrame;
class DiagramPictureView;
class ThemeStore;

// An SVG drawing (markup already cleaned) shown in its web page under a
// header row, with any error below it.
class SVGDiagramView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kInitialHeight = 160;
    static constexpr double kMinimumShownHeight = 80;

    SVGDiagramView(const ThemeStore &theme, const QString &source, DiagramHeights *heights = nullptr,
                   DiagramKey key = {}, QWidget *parent = nullptr);

    void setClipboard(Clipboard &clipboard);

    DiagramChrome *chrome() const { return m_chrome; }
    DiagramPictureView *webView() const { return m_web; }
    QWidget *diagramArea() const;
    QLabel *errorLabel() const { return m_error; }

private:
    void applyPalette();
    void applyHeight(double height);

    const ThemeStore &m_theme;
    QString m_source;
    DiagramHeights *m_heights;
    DiagramKey m_key;
    DiagramChrome *m_chrome;
    DiagramPictureView *m_web;
    DiagramFrame *m_frame;
    QLabel *m_error;
};

} // namespace qelt
