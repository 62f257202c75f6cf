#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace qelt {

struct DiagramRenderResult;

// One diagram page, shown as the picture the diagram helper drew of it
// (DiagramRenderer): the page's reported content height and any render error
// are kept for its diagram view to show. A page is drawn while the view is
// live (near the screen, DiagramLiveViews), at the view's width and device
// pixel ratio, and drawn again when its kind, source, colours or width
// change or the view comes back near the screen; far away its picture is
// let go and its height stays. Being a picture, it takes no wheel, click or
// key of its own: they reach the transcript around it.
class DiagramPictureView final : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { mermaid, svg };

    static constexpr double kMinimumHeight = 80;
    static constexpr double kMaximumHeight = 900;
    static constexpr double kFailedLoadHeight = 100;
    static inline const QString kFailedLoadText =
        QStringLiteral("Could not load diagram renderer (network required for Mermaid).");
    static inline const QString kRendererStoppedText =
        QStringLiteral("The diagram renderer stopped; the next diagram starts it again.");
    // A drawing past the work bounds of picturebytes::checkSvgWork, or past
    // its page's time or memory.
    static inline const QString kTooComplexText = QStringLiteral("This drawing is too complex to show.");

    explicit DiagramPictureView(double initialHeight, QWidget *parent = nullptr);
    ~DiagramPictureView() override;

    void setPage(Kind kind, const QString &source, bool dark);

    double reportedHeight() const { return m_height; }
    // Empty while there is no error.
    QString errorText() const { return m_errorText; }
    // The drawing now shown; null before one arrives and while not live.
    QImage picture() const { return m_picture; }

    // Wants its page drawn (DiagramLiveViews decides); the picture is let
    // go when turned off, the height stays.
    bool isLive() const { return m_live; }
    void setLive(bool live);
    // Within about a screen of the visible area at least once
    // (DiagramLiveViews), whatever the bound on live views.
    bool hasComeNear() const { return m_cameNear; }
    void markNear();

    Kind pageKind() const { return m_key ? m_key->kind : Kind::mermaid; }
    QString pageSource() const { return m_key ? m_key->source : QString(); }

signals:
    void reportedHeightChanged(double height);
    void errorTextChanged(const QString &errorText);
    // A page was asked for (a new page, size or colours, never a repeat).
    void pageLoadStarted();
    // A picture of the page arrived (or its failure).
    void pictureChanged();
    // The first time it lies near the screen.
    void cameNear();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct PageKey
    {
        Kind kind = Kind::mermaid;
        QString source;
        bool dark = true;
        bool operator==(const PageKey &) const = default;
    };
    // What a picture was drawn for: the page at a width and pixel ratio.
    struct Drawn
    {
        PageKey key;
        int width = 0;
        double devicePixelRatio = 1;
        bool operator==(const Drawn &) const = default;
    };

    void draw();
    void checkWorkThenDraw();
    void apply(const DiagramRenderResult &result);
    void fail(const QString &text, double height);
    void setHeight(double height);
    void setErrorText(const QString &text);
    std::optional<Drawn> wanted() const;

    double m_height;
    QString m_errorText;
    std::optional<PageKey> m_key;
    // The drawing last found within the work bounds, and the one being read.
    std::optional<QString> m_workCheckedSource;
    std::optional<QString> m_workCheckingSource;
    bool m_live = false;
    bool m_cameNear = false;
    // Asked of the renderer, and what the picture shows.
    std::optional<Drawn> m_asked;
    std::optional<Drawn> m_shown;
    QImage m_picture;
};

} // namespace qelt
