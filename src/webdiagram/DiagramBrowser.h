#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace qelt {

// The embedded browser of a DiagramWebView. It lives in a module of its own
// (libqelt_webdiagram.so), loaded on first use, so the program starts without
// the web engine; this interface is all the two share.
class DiagramBrowser
{
public:
    struct Handlers
    {
        // A body the page posted through window.qeltDiagram.postMessage,
        // delivered from the event loop.
        std::function<void(const QJsonValue &body)> posted;
        // The page now shown has loaded.
        std::function<void()> loaded;
        // A load failed; loads the browser refused or replaced are not failures.
        std::function<void(const QString &errorText)> failed;
        // The renderer process showing the page ended abnormally (crashed or
        // was killed); the next load starts a new one.
        std::function<void()> crashed;
    };

    virtual ~DiagramBrowser() = default;

    // The browser's widget, a child of the parent it was made for; it goes
    // with this object.
    virtual QWidget *widget() const = 0;
    // The page in a file, at the `url` folderUrl() gave for its folder: no
    // other address is let through.
    virtual void loadFile(const QUrl &url) = 0;
    // A page from memory, its relative addresses resolved against `baseUrl`.
    virtual void loadHtml(const QString &html, const QUrl &baseUrl) = 0;
    // The address (a folder URL with a trailing slash) under which the
    // browser serves the files of `folder`: a page's own, or the library's
    // web root.
    virtual QUrl folderUrl(const QString &folder) const = 0;
    // A page's folder is no longer served (called before it is removed).
    virtual void releaseFolder(const QString &folder) = 0;
    // The renderer process showing the page; 0 while there is none.
    virtual qint64 rendererPid() const = 0;
    // Ends that renderer now: every page it shows reports `crashed`.
    virtual void stopRenderer() = 0;
    // Paints the widget again from the page's latest frame.
    virtual void repaint() = 0;
};

// The module's one entry point. The suffix changes whenever this interface
// does, so a stale module is refused instead of called.
using DiagramBrowserFactory = DiagramBrowser *(*)(QWidget *parent, const DiagramBrowser::Handlers &handlers);
inline constexpr char kDiagramBrowserFactoryName[] = "qelt_createDiagramBrowser_4";
inline constexpr char kDiagramModuleFileName[] = "libqelt_webdiagram.so";

} // namespace qelt
