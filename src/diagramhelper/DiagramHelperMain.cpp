// qelt-diagram: draws the diagram pages of replies for the program that
// started it, one page after another, and hands back a picture of each. The
// web engine, the pages' scripts and what a model wrote into them run here,
// never in the app: this process limits itself before it reads a request,
// and ends with the program that asked.
//
// The words on the pipes are in webdiagram/DiagramRenderProtocol.h.

#include "foundation/InheritedDescriptors.h"
#include "foundation/ProcessCpu.h"
#include "foundation/ProcessMemory.h"
#include "services/DiagramStaging.h"
#include "theme/FixedColours.h"
#include "webdiagram/DiagramPage.h"
#include "webdiagram/DiagramPageText.h"
#include "webdiagram/DiagramProfile.h"
#include "webdiagram/DiagramRenderProtocol.h"
#include "webdiagram/DiagramWebRoot.h"
#include "webdiagram/MermaidHTMLBuilder.h"
#include "webdiagram/SVGHTMLBuilder.h"
#include "webdiagram/WebEngineSetup.h"
#include "webdiagram/WebRootScheme.h"

#include <QApplication>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace qelt;
using diagramrender::Outcome;

namespace {

// Chromium's net::ERR_ABORTED: a navigation the page refused or replaced.
constexpr int kAbortedError = -3;
constexpr double kMinimumHeight = 80;
constexpr double kMaximumHeight = 900;
constexpr double kFailedLoadHeight = 100;
// A page is drawn at the first height it reports and measured again in the
// frame taken; a height still moving is followed this many times.
constexpr int kRemeasures = 3;
// Diagrams drawn on one board before a fresh one: whatever the library keeps
// between drawings stays bounded.
constexpr int kBoardDrawings = 100;
constexpr int kMemoryPollMs = 250;
constexpr int kWarmUpMs = 10000;
// A grabbed frame without this page's mark at its corner is looked at again
// this often; the page is asked to mark itself again at each second of that.
constexpr int kRegrabMs = 20;
constexpr int kRemarkMs = 1000;
// The mark: a square of at least this many device pixels at the bottom-right
// corner, inside the page's padding, painted over before the picture leaves.
constexpr int kMarkDevicePixels = 4;
constexpr int kMarkTolerance = 24;
// Past its time, a page's renderer is watched this long: one that worked
// less than kQuietWorkMs meanwhile is quiet (it waits on nothing that will
// come); one still working, however slowly on a crowded machine, goes on,
// bounded by the app's processor time.
constexpr int kQuietWatchMs = 1000;
constexpr int kQuietWorkMs = 20;
// Chromium takes no data: address over 2 MB.
constexpr qsizetype kMemoryPageLimit = 2 * 1024 * 1024;

// The pipes to the app, moved off the standard descriptors and closed on
// exec: the engine's own processes, which inherit 0, 1 and 2, can neither
// read requests nor write answers.
int g_requests = -1;
int g_answers = -1;

void takeOwnPipes()
{
    g_requests = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    g_answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_requests < 0 || g_answers < 0)
        ::_exit(3);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0)
        ::_exit(3);
    ::close(null);
}

bool writeText(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

// A network namespace of its own (only a loopback that is down), where an
// unprivileged user may have one: the pages need nothing but the files this
// process serves them. The user keeps its own id inside, so the engine can
// still make its shared memory and the pages' folders.
void leaveNetwork()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        writeText("/proc/self/setgroups", "deny");
        writeText("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1");
        writeText("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1");
        return;
    }
    ::unshare(CLONE_NEWNET);
}

void confine()
{
    closeInheritedDescriptors();
    takeOwnPipes();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        ::_exit(3);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    leaveNetwork();
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

void writeAll(const char *from, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(g_answers, from, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(0); // nobody reads: the app has gone
        from += n;
        size -= size_t(n);
    }
}

void writeWord(quint32 word)
{
    writeAll(reinterpret_cast<const char *>(&word), sizeof word);
}

struct Request
{
    bool mermaid = true;
    bool dark = true;
    int width = 0;
    double scale = 1;
    QString source;
};

// One page at a time in offscreen browsers, drawn at its height and taken.
// Mermaid diagrams share one page per helper life (the board): the library
// is read once, and each diagram is drawn into it afresh. An SVG drawing
// gets a page of its own.
class PageRenderer final : public QObject
{
public:
    PageRenderer(qint64 rendererMemory, int pageTimeMs) : m_rendererMemory(rendererMemory)
    {
        makeViews();
        m_regrab.setSingleShot(true);
        m_regrab.setInterval(kRegrabMs);
        connect(&m_regrab, &QTimer::timeout, this, &PageRenderer::take);
        m_remark.setInterval(kRemarkMs);
        connect(&m_remark, &QTimer::timeout, this, &PageRenderer::markFrame);
        m_pageTime.setSingleShot(true);
        m_pageTimeMs = pageTimeMs;
        connect(&m_pageTime, &QTimer::timeout, this, &PageRenderer::pastPageTime);
        m_memory.setInterval(kMemoryPollMs);
        connect(&m_memory, &QTimer::timeout, this, &PageRenderer::checkMemory);
    }

    // A clean end (the app closed the pipe) leaves no page folder behind.
    ~PageRenderer() override
    {
        dropBoard();
        m_page = nullptr;
        release(Outcome::drawn);
    }

    bool busy() const { return m_busy || m_warming; }
    bool warming() const { return m_warming; }

    // Asked once the engine is up, before the warm-up page loads: a Mermaid
    // page the app sent meanwhile, drawn as the warm-up itself.
    void setFirstPage(std::function<std::optional<Request>()> take) { m_takeFirstPage = std::move(take); }
    // Warm: requests held meanwhile may be read now.
    void setOnWarm(std::function<void()> warm) { m_onWarm = std::move(warm); }

    // The board with a small diagram before the first request: the engine, a
    // renderer and the 3.5 MB library are up before any page's time runs.
    // Then says it is ready. A Mermaid page the app sent by the time the
    // engine is up is drawn in the sample's place: the library is read once,
    // for a page someone waits on.
    void warmUp()
    {
        Request request;
        request.width = 200;
        request.source = QStringLiteral("graph TD\n  A --> B");
        m_warming = true;
        render(request);
        // A library that never returns must not keep the helper from its pages.
        QTimer::singleShot(kWarmUpMs, this, [this] {
            if (!m_warming)
                return;
            const qint64 pid = m_page ? m_page->renderProcessPid() : 0;
            if (pid > 0)
                ::kill(pid_t(pid), SIGKILL);
            else
                finish(Outcome::drawn);
        });
    }

    void render(const Request &request)
    {
        m_busy = true;
        m_request = request;
        m_height = 0;
        m_error.clear();
        m_stoppedForMemory = false;
        m_painting = false;
        m_remeasures = 0;
        m_rendererCpuWatched.reset();
        m_watchingQuiet = false;
        ++m_generation;

        // A board whose renderer ended while nothing was drawn (killed from
        // outside, or by the system) would take no drawing: made again.
        if (m_board && !rendererAlive(*m_board))
            m_rendererEnded = true;
        if (std::exchange(m_rendererEnded, false)) {
            // A view whose renderer was ended keeps a dead channel to it.
            // The old board goes now, not later: a page left on the ended
            // renderer keeps the next page from loading.
            delete m_board;
            dropBoard();
            delete m_svgPage;
            makeViews();
        }
        if (m_request.mermaid && m_board && m_boardUsable && m_boardDrawings < kBoardDrawings) {
            ++m_boardDrawings;
            m_view = m_boardView.get();
            m_page = m_board;
            prepareView();
            m_page->runJavaScript(QStringLiteral("qeltRun(%1, %2, %3);")
                                      .arg(MermaidHTMLBuilder::sourceLiteral(m_request.source))
                                      .arg(m_generation)
                                      .arg(m_request.dark ? QStringLiteral("true") : QStringLiteral("false")));
            return;
        }

        QWebEngineView *view = m_request.mermaid ? m_boardView.get() : m_svgView.get();
        if (m_request.mermaid)
            dropBoard();
        // A page of its own, with its own bridge: nothing of the last page
        // reaches this one.
        auto *page = new DiagramPage(diagramProfile(), this);
        if (m_warming && m_takeFirstPage) {
            // The engine is up: the app's first page warms the board in place
            // of a sample, and its time runs from this greeting.
            if (const std::optional<Request> first = std::exchange(m_takeFirstPage, nullptr)()) {
                m_request = *first;
                m_warming = false;
                writeWord(diagramrender::kReady);
            }
        }
        auto *channel = new QWebChannel(page);
        auto *bridge = new DiagramBridge(page);
        channel->registerObject(QStringLiteral("qeltDiagram"), bridge);
        page->setWebChannel(channel);
        page->setBackgroundColor(Qt::transparent);
        const QPointer<DiagramPage> guarded(page);
        connect(bridge, &DiagramBridge::posted, this,
                [this, guarded](const QJsonValue &body) {
                    if (guarded && guarded == m_page && m_busy)
                        handleMessage(body);
                },
                Qt::QueuedConnection);
        connect(page, &QWebEnginePage::loadingChanged, this, [this, guarded](const QWebEngineLoadingInfo &info) {
            if (!guarded || guarded != m_page || !m_busy || m_generation != m_loadGeneration)
                return;
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                m_committed = true;
                m_page->setZoomFactor(m_request.scale);
            } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != kAbortedError) {
                if (!m_committed) {
                    m_height = kFailedLoadHeight;
                    finish(Outcome::loadFailed);
                    return;
                }
                m_error = info.errorString();
                if (m_height > 0 && !m_painting)
                    drawAtHeight();
            }
        });
        connect(page, &QWebEnginePage::renderProcessTerminated, this,
                [this, guarded](QWebEnginePage::RenderProcessTerminationStatus status) {
                    if (status == QWebEnginePage::NormalTerminationStatus)
                        return;
                    m_rendererEnded = true;
                    if (!guarded || guarded != m_page || !m_busy)
                        return;
                    finish(m_stoppedForMemory ? Outcome::tooComplex : Outcome::rendererStopped);
                });
        view->setPage(page);
        if (m_request.mermaid) {
            m_board = page;
            m_boardUsable = false;
            m_boardDrawings = 1;
        } else {
            if (m_svgPage)
                m_svgPage->deleteLater();
            m_svgPage = page;
        }
        m_view = view;
        m_page = page;
        m_loadGeneration = m_generation;
        m_committed = false;
        prepareView();

        const QString webRoot = diagramWebRoot();
        const QUrl webRootUrl = webrootscheme::folderUrl(webRoot);
        const QString nonce = diagrampage::newNonce();
        const QString html = m_request.mermaid ? MermaidHTMLBuilder::html(m_request.source, m_request.dark, nonce, webRootUrl)
                                               : SVGHTMLBuilder::html(m_request.source, m_request.dark, nonce);
        const QString folder = diagramstaging::stage(html);
        (m_request.mermaid ? m_boardWebRoot : m_webRoot) = webRoot;
        (m_request.mermaid ? m_boardFolder : m_folder) = folder;
        if (!folder.isEmpty()) {
            // Under the pages' own scheme, never file:, so the page has no
            // access to local files at all.
            const QUrl url = webrootscheme::folderUrl(folder).resolved(QUrl(QStringLiteral("diagram.html")));
            m_page->expectOwnLoad(url);
            m_page->load(url);
            return;
        }
        if (QUrl::toPercentEncoding(html).size() > kMemoryPageLimit) {
            m_height = kFailedLoadHeight;
            finish(Outcome::loadFailed);
            return;
        }
        m_page->expectOwnLoad({});
        m_page->setHtml(html, webRootUrl);
    }

private:
    static std::unique_ptr<QWebEngineView> makeView()
    {
        auto view = std::make_unique<QWebEngineView>();
        view->setContextMenuPolicy(Qt::NoContextMenu);
        view->setFocusPolicy(Qt::NoFocus);
        return view;
    }

    static bool rendererAlive(DiagramPage &page)
    {
        const qint64 pid = page.renderProcessPid();
        // An ended renderer not yet reaped holds no memory.
        const std::optional<qint64> resident = pid > 0 ? residentBytes(pid) : std::nullopt;
        return resident && *resident > 0;
    }

    void makeViews()
    {
        m_boardView = makeView();
        m_svgView = makeView();
    }

    // Measured in a short window: the page reports its content's height,
    // not the window's.
    void prepareView()
    {
        m_page->setZoomFactor(m_request.scale);
        m_view->resize(pixels(m_request.width), pixels(kMinimumHeight));
        m_view->show();
        m_memory.start();
        if (!m_warming)
            m_pageTime.start(m_pageTimeMs);
    }

    void dropBoard()
    {
        if (m_board)
            m_board->deleteLater();
        m_board = nullptr;
        m_boardUsable = false;
        webrootscheme::forget(std::exchange(m_boardWebRoot, {}));
        const QString folder = std::exchange(m_boardFolder, {});
        if (!folder.isEmpty()) {
            webrootscheme::forget(folder);
            diagramstaging::release(folder);
        }
    }

    int pixels(double cssPixels) const { return std::max(1, int(std::ceil(cssPixels * m_request.scale))); }

    void handleMessage(const QJsonValue &body)
    {
        if (!body.isObject())
            return;
        const QJsonObject message = body.toObject();
        if (m_painting && message.value(QStringLiteral("qeltPainted")).toDouble() == double(m_generation)) {
            painted(message.value(QStringLiteral("height")));
            return;
        }
        // Reports of an earlier drawing on the same page are not this one's.
        const QJsonValue serial = message.value(QStringLiteral("serial"));
        if (serial.isUndefined() ? m_generation != m_loadGeneration : serial.toDouble() != double(m_generation))
            return;
        const QJsonValue error = message.value(QStringLiteral("error"));
        if (error.isString() && !error.toString().isEmpty())
            m_error = error.toString();
        if (m_painting)
            return;
        const QJsonValue height = message.value(QStringLiteral("height"));
        if (!height.isDouble() || !std::isfinite(height.toDouble()))
            return;
        // Drawn at the first height it gives: the frame taken is checked to
        // hold the page at its height, measured again once painted.
        m_height = std::clamp(height.toDouble(), kMinimumHeight, kMaximumHeight);
        drawAtHeight();
    }

    // The page measured itself again in the frame that holds its mark: a
    // height that moved since is drawn again, a few times at most (a drawing
    // that grows with its window would otherwise chase it).
    void painted(const QJsonValue &height)
    {
        // A failure keeps the height its page reported with it.
        if (m_error.isEmpty() && height.isDouble() && std::isfinite(height.toDouble())) {
            const double now = std::clamp(height.toDouble(), kMinimumHeight, kMaximumHeight);
            if (pixels(now) != pixels(m_height) && m_remeasures < kRemeasures) {
                ++m_remeasures;
                m_regrab.stop();
                m_height = now;
                drawAtHeight();
                return;
            }
        }
        if (!m_regrab.isActive())
            take();
    }

    void drawAtHeight()
    {
        m_painting = true;
        m_view->resize(pixels(m_request.width), pixels(m_height > 0 ? m_height : kMinimumHeight));
        markFrame();
        // A page whose animation frames stalled, or whose mark came before
        // the new size reached it, is asked again.
        m_remark.start();
    }

    // This page's mark, a colour of its own, fixed to the bottom-right corner
    // of the viewport on top of everything: a frame that holds it there was
    // drawn by this page, after its drawing, at the size the view now has.
    QColor markColour() const
    {
        static constexpr int kLevels[] = {64, 112, 160, 208};
        const quint64 g = m_generation;
        return QColor(kLevels[g % 4], kLevels[(g / 4) % 4], kLevels[(g / 16) % 4]);
    }

    int markCssPixels() const { return int(std::ceil(kMarkDevicePixels / m_request.scale)); }

    void markFrame()
    {
        m_page->runJavaScript(
            QStringLiteral("(function () {"
                           " var mark = window.qeltFrameMark;"
                           " if (!mark) {"
                           "  mark = document.createElement('div');"
                           "  Object.defineProperty(window, 'qeltFrameMark', { value: mark });"
                           " }"
                           " mark.style.cssText = 'position: fixed !important; right: 0 !important; bottom: 0 !important;"
                           " width: %2px !important; height: %2px !important; margin: 0 !important; padding: 0 !important;"
                           " border: 0 !important; z-index: 2147483647 !important; pointer-events: none !important;"
                           " display: block !important; visibility: visible !important; opacity: 1 !important;"
                           " background: %3 !important';"
                           " document.documentElement.appendChild(mark);"
                           " requestAnimationFrame(function () { requestAnimationFrame(function () {"
                           " var height = typeof window.qeltMeasure === 'function' ? window.qeltMeasure() : undefined;"
                           " window.qeltDiagram.postMessage({qeltPainted: %1, height: height}); }); });"
                           "})();")
                .arg(m_generation)
                .arg(markCssPixels())
                .arg(markColour().name()));
    }
    static bool near(QRgb a, const QColor &b)
    {
        return std::abs(qRed(a) - b.red()) <= kMarkTolerance && std::abs(qGreen(a) - b.green()) <= kMarkTolerance
               && std::abs(qBlue(a) - b.blue()) <= kMarkTolerance;
    }

    // Taken only from a frame at the view's size with this page's mark at its
    // corner; otherwise looked at again until the page's time runs out.
    void take()
    {
        if (!m_busy || !m_painting)
            return;
        // A renderer past its memory gives no picture, however soon the page
        // painted: its end answers for the page.
        checkMemory();
        if (m_stoppedForMemory)
            return;
        QImage image = m_view->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QSize expected(pixels(m_request.width), pixels(m_height > 0 ? m_height : kMinimumHeight));
        if (image.size() != expected || expected.width() < 2 || expected.height() < 2
            || !near(image.pixel(expected.width() - 2, expected.height() - 2), markColour())) {
            m_regrab.start();
            return;
        }
        // The mark lies in the page's padding: its background again.
        const int cover = int(std::ceil(markCssPixels() * m_request.scale)) + 1;
        QPainter painter(&image);
        painter.fillRect(QRect(expected.width() - cover, expected.height() - cover, cover, cover),
                         fixedcolour::diagramPageBackground(m_request.dark));
        painter.end();
        m_image = std::move(image);
        finish(Outcome::drawn);
    }

    // Quiet past its time: no picture, and the helper is free for the next
    // page. A renderer still working is the app's to stop as too complex.
    void pastPageTime()
    {
        if (!m_busy || m_warming)
            return;
        const qint64 pid = m_page ? m_page->renderProcessPid() : 0;
        const std::optional<std::chrono::milliseconds> now = pid > 0 ? treeCpuTime(pid) : std::nullopt;
        const bool first = !std::exchange(m_watchingQuiet, true);
        const std::optional<std::chrono::milliseconds> before = std::exchange(m_rendererCpuWatched, now);
        if (first || (now && before && *now - *before >= std::chrono::milliseconds(kQuietWorkMs))) {
            m_pageTime.start(kQuietWatchMs);
            return;
        }
        if (!m_painting)
            m_height = 0;
        finish(Outcome::unanswered);
    }

    void checkMemory()
    {
        const qint64 pid = m_page ? m_page->renderProcessPid() : 0;
        if (pid <= 0)
            return;
        const std::optional<qint64> resident = residentBytes(pid);
        if (resident && *resident > m_rendererMemory) {
            m_stoppedForMemory = true;
            m_memory.stop();
            ::kill(pid_t(pid), SIGKILL);
        }
    }

    void finish(Outcome outcome)
    {
        m_busy = false;
        m_regrab.stop();
        m_remark.stop();
        m_pageTime.stop();
        m_memory.stop();
        if (outcome != Outcome::drawn || m_warming)
            m_image = {};
        if (m_warming) {
            m_warming = false;
            m_takeFirstPage = nullptr;
            release(outcome);
            writeWord(diagramrender::kReady);
            if (m_onWarm)
                QTimer::singleShot(0, this, m_onWarm);
            return;
        }
        const QByteArray error = m_error.toUtf8().left(qsizetype(diagramrender::kMaxErrorBytes));
        writeWord(diagramrender::kDrawn);
        writeWord(quint32(outcome));
        writeWord(quint32(std::lround(m_height * 100)));
        writeWord(quint32(error.size()));
        writeAll(error.constData(), size_t(error.size()));
        writeWord(quint32(m_image.width()));
        writeWord(quint32(m_image.height()));
        for (int y = 0; y < m_image.height(); ++y)
            writeAll(reinterpret_cast<const char *>(m_image.constScanLine(y)), size_t(m_image.width()) * 4);
        m_image = {};
        release(outcome);
    }

    void release(Outcome outcome)
    {
        if (m_page && m_page == m_board) {
            // Kept for the next diagram only when this one ended as it should;
            // a board whose library did not load is made again.
            const bool loadRun = m_generation == m_loadGeneration;
            m_boardUsable = outcome == Outcome::drawn && (!loadRun || m_error.isEmpty());
            if (!m_boardUsable)
                dropBoard();
            return;
        }
        webrootscheme::forget(std::exchange(m_webRoot, {}));
        if (!m_folder.isEmpty()) {
            webrootscheme::forget(m_folder);
            diagramstaging::release(m_folder);
            m_folder.clear();
        }
        // The next page's view starts from a blank one.
        if (m_page)
            m_page->triggerAction(QWebEnginePage::Stop);
    }

    qint64 m_rendererMemory;
    int m_pageTimeMs = 0;
    std::function<std::optional<Request>()> m_takeFirstPage;
    std::function<void()> m_onWarm;
    // The board's view and the SVG pages' view; m_view is the one drawing now.
    std::unique_ptr<QWebEngineView> m_boardView;
    std::unique_ptr<QWebEngineView> m_svgView;
    QWebEngineView *m_view = nullptr;
    // Its renderer ended under a page: the next page gets new views.
    bool m_rendererEnded = false;
    QPointer<DiagramPage> m_page;
    QPointer<DiagramPage> m_board;
    QPointer<DiagramPage> m_svgPage;
    bool m_boardUsable = false;
    int m_boardDrawings = 0;
    QString m_boardFolder;
    QString m_boardWebRoot;
    Request m_request;
    quint64 m_generation = 0;
    // The drawing its page was loaded for: that page's reports carry no serial.
    quint64 m_loadGeneration = 0;
    bool m_busy = false;
    bool m_warming = false;
    bool m_committed = false;
    bool m_stoppedForMemory = false;
    bool m_painting = false;
    int m_remeasures = 0;
    double m_height = 0;
    QString m_error;
    QString m_folder;
    QString m_webRoot;
    QImage m_image;
    std::optional<std::chrono::milliseconds> m_rendererCpuWatched;
    bool m_watchingQuiet = false;
    QTimer m_regrab;
    QTimer m_remark;
    QTimer m_pageTime;
    QTimer m_memory;
};

// Requests from stdin, read as they come; one at a time is drawn.
class RequestReader final : public QObject
{
public:
    explicit RequestReader(PageRenderer &renderer) : m_renderer(renderer), m_notifier(g_requests, QSocketNotifier::Read)
    {
        ::fcntl(g_requests, F_SETFL, ::fcntl(g_requests, F_GETFL) | O_NONBLOCK);
        connect(&m_notifier, &QSocketNotifier::activated, this, &RequestReader::readMore);
        renderer.setFirstPage([this]() -> std::optional<Request> {
            if (!readAvailable())
                return std::nullopt;
            std::optional<Request> request = next();
            // An SVG drawing has a page of its own: it waits for the warm board.
            if (request && !request->mermaid) {
                m_held = request;
                return std::nullopt;
            }
            return request;
        });
        renderer.setOnWarm([this] { parse(); });
    }

private:
    quint32 wordAt(qsizetype index) const
    {
        quint32 word = 0;
        std::memcpy(&word, m_received.constData() + index * 4, 4);
        return word;
    }

    // False once the app has closed the pipe.
    bool readAvailable()
    {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(g_requests, chunk, sizeof chunk);
            if (n > 0) {
                m_received.append(chunk, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                QCoreApplication::exit(0); // the app closed the pipe
                return false;
            }
            return true;
        }
    }

    void readMore()
    {
        if (readAvailable())
            parse();
    }

    void parse()
    {
        // Held while the board warms: the app may send its first page before
        // the greeting.
        if (m_renderer.warming())
            return;
        std::optional<Request> request = std::exchange(m_held, std::nullopt);
        if (!request)
            request = next();
        if (!request)
            return;
        if (m_renderer.busy()) {
            QCoreApplication::exit(2); // one at a time: the app broke the order
            return;
        }
        m_renderer.render(*request);
    }

    // The next whole request, taken out of what was read; none while it is
    // still coming, or when the stream is broken (the helper ends).
    std::optional<Request> next()
    {
        constexpr qsizetype kHeader = 5 * 4;
        if (m_received.size() < kHeader)
            return std::nullopt;
        const quint32 length = wordAt(4);
        if (length > diagramrender::kMaxSourceBytes || wordAt(0) > 1) {
            QCoreApplication::exit(2);
            return std::nullopt;
        }
        if (m_received.size() < kHeader + qsizetype(length))
            return std::nullopt;
        Request request;
        request.mermaid = wordAt(0) == 0;
        request.dark = wordAt(1) != 0;
        request.width = std::clamp(int(std::min<quint32>(wordAt(2), diagramrender::kMaxWidth)), 1, diagramrender::kMaxWidth);
        request.scale = std::clamp(int(std::min<quint32>(wordAt(3), diagramrender::kMaxScale)), diagramrender::kMinScale,
                                   diagramrender::kMaxScale)
                        / 100.0;
        request.source = QString::fromUtf8(m_received.constData() + kHeader, qsizetype(length));
        m_received.remove(0, kHeader + qsizetype(length));
        return request;
    }

    PageRenderer &m_renderer;
    QSocketNotifier m_notifier;
    QByteArray m_received;
    // Read while the board warmed, drawn once it is warm.
    std::optional<Request> m_held;
};

} // namespace

int main(int argc, char **argv)
{
    confine();
    qint64 rendererMemory = qint64(1) << 30;
    int pageTimeMs = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--renderer-memory") == 0)
            rendererMemory = std::strtoll(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--page-time") == 0)
            pageTimeMs = int(std::clamp<long long>(std::strtoll(argv[i + 1], nullptr, 10), 100, 600000));
    }
    // No display: the pages are drawn offscreen and taken as pictures.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Before the engine starts: the scheme the pages and their library come through.
    webrootscheme::registerScheme();
    QApplication app(argc, argv);
    PageRenderer renderer(rendererMemory, pageTimeMs);
    RequestReader reader(renderer);
    // Warm before the first page is asked for, so no page is charged for the
    // start; from within the loop, so a pipe found closed or broken ends it.
    QTimer::singleShot(0, &renderer, &PageRenderer::warmUp);
    return app.exec();
}
