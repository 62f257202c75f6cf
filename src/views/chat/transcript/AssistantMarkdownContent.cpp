#include "views/chat/transcript/AssistantMarkdownContent.h"

#include "theme/ThemeApplier.h"
#include "models/content/MessageContentParser.h"
#include "views/chat/ReplyMedia.h"
#include "views/chat/transcript/FormattedReply.h"
#include "views/chat/transcript/FormattedTextBlock.h"
#include "views/chat/transcript/LayoutPause.h"
#include "views/chat/transcript/SegmentViews.h"
#include "views/chat/transcript/StreamingTextBlock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace qelt {

namespace {

// Below this a text formats in well under a frame.
constexpr qsizetype kFormatAtOnce = 16 * 1024;
// A text made out of sight shows at least this much of its start meanwhile.
constexpr qsizetype kMeanwhileAtLeast = 2048;
// Formatted on later turns: parts are put in until a turn has taken this long.
constexpr qint64 kFormatTurnNs = 8'000'000;

QList<QPointer<AssistantMarkdownContent>> &formatQueue()
{
    static QList<QPointer<AssistantMarkdownContent>> queue;
    return queue;
}

} // namespace

// A timer, not a posted call: posted calls all run in one batch, while a
// zero timer started again fires on the next turn, after input and painting.
QTimer *AssistantMarkdownContent::formatTurn()
{
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, &AssistantMarkdownContent::formatNextQueued);
    }
    return timer;
}

AssistantMarkdownContent::AssistantMarkdownContent(const ThemeStore &theme, const QString &content,
                                                   const ThemeColor &textColor, bool streaming, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_textColor(textColor), m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("assistantContent"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(kLineSpacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setContent(content, streaming);
}

AssistantMarkdownContent::~AssistantMarkdownContent()
{
    FormattedReply::letGo(m_reply);
}

bool AssistantMarkdownContent::isBlankLine(const QString &line)
{
    for (const QChar c : line) {
        if (c != u'\t' && c.category() != QChar::Separator_Space)
            return false;
    }
    return true;
}

QStringList AssistantMarkdownContent::lines(const QString &content, bool streaming)
{
    if (content.isEmpty())
        return {};
    QString normalised = content;
    if (streaming) {
        // A carriage return before the line feed belongs to the line but draws nothing.
        normalised.remove(u'\r');
    } else {
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normalised.replace(u'\r', u'\n');
    }
    return normalised.split(u'\n');
}

void AssistantMarkdownContent::setContent(const QString &content, bool streaming)
{
    if (m_shown && content == m_content && streaming == m_streaming)
        return;
    if (m_shown && streaming != m_streaming) {
        // A finished reply is laid out afresh: its segment views start anew.
        // Made out of sight, the streamed text stays until they are all made.
        if (streaming || !m_showWhole || !m_formatLater || content.size() <= kFormatAtOnce)
            dropRowsFrom(0);
        m_segments.clear();
        forgetFormatting();
    }
    m_content = content;
    m_streaming = streaming;
    m_shown = true;
    m_column->setSpacing(streaming ? kLineSpacing : kSegmentSpacing);
    if (streaming)
        showStreaming();
    else
        refreshFormatted();
}

void AssistantMarkdownContent::forgetFormatting()
{
    ++m_parses;
    m_parsing = false;
    qDeleteAll(m_asideRows);
    m_asideRows.clear();
    m_aside = false;
    m_formatting.reset();
    m_partReadable.clear();
    m_partLines.clear();
    m_partBuilding = false;
}

void AssistantMarkdownContent::refreshFormatted()
{
    // What was being shown a part at a time is out of date.
    forgetFormatting();
    if (!m_formatLater || m_content.size() <= kFormatAtOnce) {
        showFormatted();
        return;
    }
    if (m_showWhole) {
        // Out of sight only in place of nothing or of the streamed text: a
        // reply formatted again keeps the views it still shows.
        const bool fresh = m_rows.isEmpty()
                           || (m_rows.size() == 1 && qobject_cast<StreamingTextBlock *>(m_rows.constFirst()));
        if (!fresh) {
            showFormatted();
            return;
        }
        showTextMeanwhile();
        m_aside = true;
    }
    if (m_formatQueued)
        return;
    m_formatQueued = true;
    formatQueue().append(this);
    if (!formatTurn()->isActive())
        formatTurn()->start();
}

void AssistantMarkdownContent::formatNextQueued()
{
    QList<QPointer<AssistantMarkdownContent>> &queue = formatQueue();
    while (!queue.isEmpty()) {
        const QPointer<AssistantMarkdownContent> next = queue.takeFirst();
        if (!next)
            continue;
        next->m_formatQueued = false;
        if (next->m_streaming)
            continue;
        // A long reply takes a few turns, in turn with the others; one
        // being parsed comes back when its parse is done.
        if (!next->formatParts(kFormatTurnNs) && !next->m_parsing) {
            next->m_formatQueued = true;
            queue.append(next);
        }
        break;
    }
    if (!queue.isEmpty())
        formatTurn()->start();
}

void AssistantMarkdownContent::showRowsPut()
{
    for (QWidget *row : std::as_const(m_rows))
        LayoutPause::show(row);
}

void AssistantMarkdownContent::setMessage(const QUuid &id, const QString &content, bool streaming)
{
    if (id != m_messageID) {
        // Another message's views are not this one's, and its text is not
        // formatted again only to be replaced at once.
        m_messageID = id;
        m_segments.clear();
        forgetFormatting();
        // Made out of sight, its text shows meanwhile, not the other message.
        if (!streaming && m_showWhole && m_formatLater && content.size() > kFormatAtOnce)
            dropRowsFrom(0);
        m_shown = false;
    }
    setContent(content, streaming);
}

void AssistantMarkdownContent::setMessageID(const QUuid &id)
{
    if (id == m_messageID)
        return;
    m_messageID = id;
    if (!m_streaming && m_shown) {
        // Segment views key their state by message: build them again.
        m_segments.clear();
        refreshFormatted();
    }
}

void AssistantMarkdownContent::setReplyMedia(ReplyMedia *media)
{
    if (media == m_media)
        return;
    if (m_media)
        disconnect(m_media, nullptr, this, nullptr);
    m_media = media;
    if (m_media)
        connect(m_media, &ReplyMedia::svgLinkResolved, this, &AssistantMarkdownContent::svgLinkResolved);
    if (!m_streaming && m_shown) {
        m_segments.clear();
        refreshFormatted();
    }
}

void AssistantMarkdownContent::svgLinkResolved(const QUrl &url)
{
    if (m_streaming || !m_shown)
        return;
    // Only a reply that links this drawing reads differently now.
    const QString resolved = url.toString(QUrl::FullyEncoded);
    for (const MessageSegment &segment : std::as_const(m_segments)) {
        if (segment.kind == MessageSegment::Kind::image
            && QUrl(segment.url, QUrl::StrictMode).toString(QUrl::FullyEncoded) == resolved) {
            refreshFormatted();
            return;
        }
    }
}

void AssistantMarkdownContent::setPacedLayout(bool paced)
{
    m_paced = paced;
    for (QWidget *row : std::as_const(m_rows))
        pace(row);
}

void AssistantMarkdownContent::pace(QWidget *row) const
{
    // A streaming text is laid out as it grows, a little at a time anyway.
    if (auto *text = qobject_cast<FormattedTextBlock *>(row))
        text->setPacedLayout(m_paced);
}

void AssistantMarkdownContent::placeRow(qsizetype index, QWidget *next)
{
    pace(next);
    if (index < m_rows.size()) {
        if (m_rows.at(index) != next) {
            m_column->replaceWidget(m_rows.at(index), next);
            delete m_rows.at(index);
            m_rows[index] = next;
        }
    } else {
        m_column->addWidget(next);
        m_rows.append(next);
    }
}

QWidget *AssistantMarkdownContent::rowBeingMade(qsizetype index) const
{
    const QList<QWidget *> &rows = m_aside ? m_asideRows : m_rows;
    return index < rows.size() ? rows.at(index) : nullptr;
}

void AssistantMarkdownContent::putRow(qsizetype index, QWidget *next)
{
    if (!m_aside) {
        placeRow(index, next);
        return;
    }
    // Out of sight: in a hidden holder, where neither a layout nor the
    // transcript's measuring shows it, until all are put in.
    if (!m_asideHolder) {
        m_asideHolder = new QWidget(this);
        m_asideHolder->hide();
    }
    pace(next);
    if (next->parentWidget() != m_asideHolder)
        next->setParent(m_asideHolder);
    if (index < m_asideRows.size()) {
        if (m_asideRows.at(index) != next) {
            delete m_asideRows.at(index);
            m_asideRows[index] = next;
        }
    } else {
        m_asideRows.append(next);
    }
}

bool AssistantMarkdownContent::asideRowsLaidOut() const
{
    // The width the rows will have is the width of what shows now. Out of
    // sight there is no frame to keep: they go in as they are.
    const int width = m_rows.isEmpty() ? this->width() : m_rows.constFirst()->width();
    if (!isVisible() || width <= 0)
        return true;
    bool laidOut = true;
    for (QWidget *row : m_asideRows) {
        auto *text = qobject_cast<ReplyTextView *>(row);
        if (!text)
            continue;
        // Asked its height at that width, a paced text starts its slices.
        text->heightForWidth(width);
        laidOut = text->isLaidOut() && laidOut;
    }
    return laidOut;
}

void AssistantMarkdownContent::putAsideRowsIn()
{
    dropRowsFrom(0);
    for (qsizetype i = 0; i < m_asideRows.size(); ++i)
        placeRow(i, m_asideRows.at(i));
    m_asideRows.clear();
    m_aside = false;
}

void AssistantMarkdownContent::dropRowsFrom(qsizetype count)
{
    // Taken out of the column by hand: a paused layout does not notice a
    // child going and would keep an item pointing at it.
    while (m_rows.size() > count) {
        QWidget *row = m_rows.takeLast();
        m_column->removeWidget(row);
        delete row;
    }
}

void AssistantMarkdownContent::showStreaming()
{
    FormattedReply::letGo(m_reply);
    if (m_content.isEmpty()) {
        dropRowsFrom(0);
        return;
    }
    const LayoutPause pause(this);
    auto *text = qobject_cast<StreamingTextBlock *>(m_rows.value(0));
    if (!text || m_rows.size() != 1) {
        dropRowsFrom(0);
        text = new StreamingTextBlock(m_theme, m_textColor, this);
        placeRow(0, text);
    }
    // Only what arrived since the last update is laid out.
    text->setText(m_content);
    showRowsPut();
}

QString AssistantMarkdownContent::textMeanwhile(const QString &content) const
{
    // Its start, what fills the window and as much again, laid out at once:
    // showing all of a long text raw would hold the window longer than the
    // turns its formatting takes.
    const QFontMetrics metrics(font());
    const QSize room = window()->size();
    const qsizetype fits = qsizetype(room.width()) * room.height()
                           / std::max(1, metrics.averageCharWidth() * metrics.lineSpacing());
    const qsizetype most = std::clamp<qsizetype>(2 * fits, kMeanwhileAtLeast, ReplyTextView::kPaceAbove);
    if (content.size() <= most)
        return content;
    qsizetype cut = content.lastIndexOf(u'\n', most - 1);
    if (cut < most / 2) {
        cut = most;
        if (content.at(cut - 1).isHighSurrogate())
            --cut;
    }
    return content.left(cut);
}

void AssistantMarkdownContent::showTextMeanwhile()
{
    // As a finished stream keeps its text: a view never shows nothing
    // while its formatted parts are being made.
    auto *text = m_rows.size() == 1 ? qobject_cast<StreamingTextBlock *>(m_rows.constFirst()) : nullptr;
    // A finished stream keeps what it shows: the text's start already.
    if (text && !text->text().isEmpty() && QStringView(m_content).startsWith(text->text()))
        return;
    const QString shown = textMeanwhile(m_content);
    if (!text) {
        const LayoutPause pause(this);
        dropRowsFrom(0);
        text = new StreamingTextBlock(m_theme, m_textColor, this);
        text->setPacedLayout(m_paced);
        placeRow(0, text);
        text->setText(shown);
        showRowsPut();
        return;
    }
    text->setText(shown);
}

void AssistantMarkdownContent::showFormatted()
{
    forgetFormatting();
    formatParts(-1);
}

bool AssistantMarkdownContent::formatParts(qint64 budgetNs)
{
    if (m_parsing)
        return false;
    QElapsedTimer clock;
    clock.start();
    if (!m_formatting) {
        m_formatting = FormattedReply::cached(m_content, m_media);
        if (!m_formatting && budgetNs >= 0 && m_content.size() > kFormatAtOnce) {
            parseOffThread();
            return false;
        }
        if (!m_formatting)
            m_formatting = FormattedReply::of(m_content, m_media);
        m_nextPart = 0;
    }
    const LayoutPause pause(this);
    const std::shared_ptr<const FormattedReply> formatting = m_formatting;
    const FormattedReply &reply = *formatting;
    const qsizetype count = reply.parts.size();
    for (; m_nextPart < count; ++m_nextPart) {
        if (budgetNs >= 0 && clock.nsecsElapsed() > budgetNs)
            break;
        const qsizetype i = m_nextPart;
        const FormattedReply::Part &part = reply.parts.at(i);
        if (budgetNs >= 0
            && (m_partBuilding
                || (part.segment.kind == MessageSegment::Kind::text && part.segment.text.size() > kFormatAtOnce))) {
            if (!formatLongText(clock, budgetNs))
                break;
            continue;
        }
        QWidget *existing = rowBeingMade(i);
        QWidget *next = nullptr;
        if (part.segment.kind == MessageSegment::Kind::text) {
            auto *text = qobject_cast<FormattedTextBlock *>(existing);
            if (!text)
                text = new FormattedTextBlock(m_theme, m_textColor, this);
            text->setLines(part.lines());
            next = text;
        } else if (existing && !qobject_cast<FormattedTextBlock *>(existing) && m_segments.value(i) == part.segment) {
            next = existing;
        } else {
            next = createSegmentView(part.segment, SegmentViewContext{&m_theme, m_messageID, int(i), m_media}, this);
        }
        putRow(i, next);
        if (i < m_segments.size())
            m_segments[i] = part.segment;
        else
            m_segments.append(part.segment);
    }
    bool done = m_nextPart >= count;
    // Made out of sight, they go in once laid out where they will show:
    // until then the text shown meanwhile stays, never an empty frame.
    if (done && m_aside && budgetNs >= 0 && !asideRowsLaidOut())
        done = false;
    if (done) {
        m_reply = m_formatting;
        if (m_aside)
            putAsideRowsIn();
        dropRowsFrom(count);
        m_segments.resize(count);
        forgetFormatting();
    }
    showRowsPut();
    return done;
}

bool AssistantMarkdownContent::formatLongText(const QElapsedTimer &clock, qint64 budgetNs)
{
    const qsizetype i = m_nextPart;
    const FormattedReply::Part &part = m_formatting->parts.at(i);
    if (!m_partBuilding) {
        // Its lines first (unless read off the UI thread), a few at a time
        // (always a few, so it moves on).
        if (!part.linesRead()) {
            if (m_partLines.isEmpty())
                m_partReadable = FormattedReply::readableLines(part.segment.text);
            for (qsizetype k = m_partLines.size(); k < m_partReadable.size(); ++k) {
                if (k % 64 == 63 && clock.nsecsElapsed() > budgetNs)
                    return false;
                m_partLines.append(FormattedReply::lineOf(m_partReadable.at(k)));
            }
            part.keepLines(m_partLines);
            m_partReadable.clear();
            m_partLines.clear();
        }
        auto *text = qobject_cast<FormattedTextBlock *>(rowBeingMade(i));
        if (!text)
            text = new FormattedTextBlock(m_theme, m_textColor, this);
        text->startLines(part.lines());
        putRow(i, text);
        m_partBuilding = true;
    }
    auto *text = static_cast<FormattedTextBlock *>(rowBeingMade(i));
    if (!text->buildMore(std::max<qint64>(0, budgetNs - clock.nsecsElapsed())))
        return false;
    m_partBuilding = false;
    if (i < m_segments.size())
        m_segments[i] = part.segment;
    else
        m_segments.append(part.segment);
    return true;
}

void AssistantMarkdownContent::parseOffThread()
{
    m_parsing = true;
    const quint64 serial = m_parses;
    const QPointer<AssistantMarkdownContent> self(this);
    const QString content = m_content;
    QThreadPool::globalInstance()->start([self, serial, content] {
        FormattedReply::Parsed result = FormattedReply::parseOffThread(content);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, serial, content, result = std::move(result)] {
                if (self)
                    self->parsed(serial, content, result);
            },
            Qt::QueuedConnection);
    });
}

void AssistantMarkdownContent::parsed(quint64 serial, const QString &content, const FormattedReply::Parsed &result)
{
    if (serial != m_parses || !m_parsing)
        return;
    m_parsing = false;
    // A ".svg" link the parse met is asked about here; one that reads as a
    // drawing now makes the reply parse again, on this thread.
    bool svgAnswered = false;
    if (m_media) {
        const MessageContentParser::SvgLinkReader reader = m_media->svgLinkReader();
        for (const QUrl &url : result.svgLinksAsked)
            svgAnswered = reader(url).has_value() || svgAnswered;
    }
    m_formatting = svgAnswered ? FormattedReply::of(content, m_media) : FormattedReply::keep(content, m_media, result.reply);
    m_nextPart = 0;
    if (!m_formatQueued) {
        m_formatQueued = true;
        formatQueue().append(this);
    }
    if (!formatTurn()->isActive())
        formatTurn()->start();
}

QStringList AssistantMarkdownContent::shownLines() const
{
    QStringList shown;
    for (QWidget *row : m_rows) {
        if (auto *block = qobject_cast<FormattedTextBlock *>(row)) {
            shown.append(block->shownLines());
            continue;
        }
        if (auto *text = qobject_cast<StreamingTextBlock *>(row))
            shown.append(text->shownLines());
    }
    return shown;
}

} // namespace qelt
