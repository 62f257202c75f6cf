#pragma once

#include <QJsonValue>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace qelt {

class DiagramBrowser;

// One diagram page in an embedded browser. The page reports its content
// height and any render error through the "qeltDiagram" handler; this view
// keeps both for its diagram view to show. The browser comes from the web
// diagram module while the view is live (near the screen, DiagramLiveViews),
// and a page is loaded again only when its kind, source or colours change or
// the view comes back near the screen. Pages work within DiagramBudget.
class DiagramWebView final : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { mermaid, svg };

    static constexpr double kMinimumHeight = 80;
    static constexpr double kMaximumHeight = 900;
    static constexpr double kFailedLoadHeight = 100;
    // The most a page set from memory may be; larger pages need the file.
    static constexpr qsizetype kMemoryPageLimit = 2 * 1024 * 1024;
    static inline const QString kFailedLoadText =
        QStringLiteral("Could not load diagram renderer (network required for Mermaid).");
    static inline const QString kRendererStoppedText =
        QStringLiteral("The diagram renderer stopped; the next diagram starts it again.");
    // An SVG drawing past the work bounds of picturebytes::checkSvgWork.
    static inline const QString kTooComplexText = QStringLiteral("This drawing is too complex to show.");

    explicit DiagramWebView(double initialHeight, QWidget *parent = nullptr);
    ~DiagramWebView() override;

    void setPage(Kind kind, const QString &source, bool dark);

    double reportedHeight() const { return m_height; }
    // Empty while there is no error.
    QString errorText() const { return m_errorText; }
    // The folder of the page now shown; empty before the first staged load.
    QString stagingFolder() const { return m_stagingFolder; }
    // The browser's widget (a QWebEngineView); null before the first show
    // and when the module could not be loaded.
    QWidget *browser() const;

    // Holds a browser (DiagramLiveViews decides): made when turned on, let go
    // when turned off; the height stays.
    bool isLive() const { return m_live; }
    void setLive(bool live);

    // For DiagramBudget: the page now set, its renderer process (0 while
    // none), and the two ways a budget ends it.
    Kind pageKind() const { return m_key ? m_key->kind : Kind::mermaid; }
    QString pageSource() const { return m_key ? m_key->source : QString(); }
    qint64 rendererPid() const;
    // This page is past its budget: its renderer is ended and the page
    // shows kTooComplexText from now on.
    void stopTooComplex();
    // The renderer is ended for another page: this one starts again.
    void expectRendererStop() { m_restartOnStop = true; }

signals:
    void reportedHeightChanged(double height);
    void errorTextChanged(const QString &errorText);
    // A page load started (a new page, never a repeat of the same one).
    void pageLoadStarted();

protected:
    bool event(QEvent *event) override;

private:
    struct PageKey
    {
        Kind kind = Kind::mermaid;
        QString source;
        bool dark = true;
        bool operator==(const PageKey &) const = default;
    };

    void createBrowser();
    void releaseBrowser();
    void restartAfterStop();
    void load();
    void checkWorkThenLoad();
    void handleMessage(const QJsonValue &body);
    void handleLoadFailure(const QString &errorText);
    void failLoad();
    void fail(const QString &text, double height);
    void handleCrash();
    void releaseStagingFolder();
    void setHeight(double height);
    void setErrorText(const QString &text);

    double m_height;
    QString m_errorText;
    std::optional<PageKey> m_key;
    bool m_committed = false;
    // The renderer ended under the page now loading or shown.
    bool m_crashed = false;
    QString m_stagingFolder;
    // The drawing last found within the work bounds, and the one being read.
    std::optional<QString> m_workCheckedSource;
    std::optional<QString> m_workCheckingSource;
    bool m_live = false;
    bool m_restartOnStop = false;
    // The page now loading has reported its drawing (or failure).
    bool m_drawn = false;
    std::unique_ptr<DiagramBrowser> m_browser;
};

} // namespace qelt
