#include "views/chat/transcript/BubbleEstimate.h"

#include "theme/ThemeApplier.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/MessageBubble.h"
#include "views/chat/transcript/StreamingTextBlock.h"
#include "views/chat/transcript/UnbrokenRuns.h"

#include <QtMath>

#include <algorithm>

namespace qelt {

namespace {

constexpr qsizetype kMaxUserRun = 2000;
// Replies longer than this keep their rows' advances for the next width.
constexpr qsizetype kCachedAbove = 8 * 1024;
constexpr size_t kCachedReplies = 16;

ChatMessage sample(ChatMessage::Role role, const QString &content)
{
    ChatMessage message;
    message.role = role;
    message.content = content;
    return message;
}

} // namespace

BubbleEstimate::Metrics BubbleEstimate::calibrate(const Measure &measure)
{
    using Role = ChatMessage::Role;
    const QString one = QStringLiteral("x");
    const QString two = QStringLiteral("x\nx");
    const QString footer = ChatMessage::formatActualCostFooter(0.001, QStringLiteral("m"), 1, 1);
    Metrics m;
    const int user = measure(sample(Role::user, one), false);
    m.lineHeight = measure(sample(Role::user, two), false) - user;
    m.userBase = user - m.lineHeight;
    const int reply = measure(sample(Role::assistant, one), false);
    m.replyBase = reply - m.lineHeight;
    m.pendingBase = measure(sample(Role::assistant, QString()), true) - m.lineHeight;
    m.systemBase = measure(sample(Role::system, one), false) - m.lineHeight;
    m.bare = measure(sample(Role::assistant, QString()), false);
    m.footerOnly = measure(sample(Role::assistant, footer.trimmed()), false);
    m.costStep = measure(sample(Role::assistant, one + footer), false) - reply;
    m.userTextInset = 6 + 20;
    return m;
}

BubbleEstimate::BubbleEstimate(const Metrics &metrics) : m_metrics(metrics)
{
    const QFontMetricsF body(QELTTheme::bodyFont());
    for (size_t c = 0; c < m_ascii.size(); ++c)
        m_ascii[c] = c < 32 ? 0 : body.horizontalAdvance(QChar(char16_t(c)));
    m_otherAdvance = body.averageCharWidth();
}

qreal BubbleEstimate::advance(QStringView line) const
{
    // Summed per character rather than shaped: shaping every line of a long
    // session costs more than the estimate is worth.
    qreal sum = 0;
    for (const QChar c : line)
        sum += c.unicode() < m_ascii.size() ? m_ascii[c.unicode()] : m_otherAdvance;
    return sum;
}

int BubbleEstimate::wrappedLines(const QString &line, int width, bool breaksAnywhere) const
{
    if (line.isEmpty() || width <= 0)
        return 1;
    const qreal advance = this->advance(line);
    if (breaksAnywhere)
        return std::max(1, qCeil(advance / width));
    // Plain rows wrap only between words: a run with no space runs on past the edge.
    const qsizetype breaks = std::count_if(line.cbegin(), line.cend(), [](QChar c) { return c.isSpace(); });
    return int(std::clamp<qsizetype>(qCeil(advance / width), 1, breaks + 1));
}

const BubbleEstimate::RowAdvances &BubbleEstimate::replyRows(const QString &shown, bool waiting) const
{
    const bool cached = shown.size() > kCachedAbove;
    const size_t hash = cached ? qHash(shown) : 0;
    if (cached) {
        for (auto it = m_longReplies.begin(); it != m_longReplies.end(); ++it) {
            if (it->hash == hash && it->size == shown.size() && it->waiting == waiting) {
                m_longReplies.splice(m_longReplies.begin(), m_longReplies, it);
                return m_longReplies.front().rows;
            }
        }
    }
    RowAdvances rows;
    // Reply text breaks a long run anywhere; while streaming, a line with a
    // very long one shows only its start.
    for (const QString &row : AssistantMarkdownContent::lines(shown, waiting)) {
        if (AssistantMarkdownContent::isBlankLine(row)) {
            rows.push_back(-1);
            continue;
        }
        const bool collapsed = waiting && hasUnbrokenRun(row, StreamingTextBlock::kCollapseAfter);
        rows.push_back(float(advance(collapsed ? QStringView(row).left(StreamingTextBlock::kCollapsedRun) : row)));
    }
    if (!cached) {
        m_shortReply = std::move(rows);
        return m_shortReply;
    }
    m_longReplies.push_front({hash, shown.size(), waiting, std::move(rows)});
    if (m_longReplies.size() > kCachedReplies)
        m_longReplies.pop_back();
    return m_longReplies.front().rows;
}

int BubbleEstimate::height(const ChatMessage &message, bool waiting, GenerationPhase phase, int width) const
{
    const Metrics &m = m_metrics;
    if (message.role == ChatMessage::Role::user) {
        const int textWidth = width - m.userTextInset;
        int lines = 0;
        // A prompt with a long run is a block that wraps anywhere.
        const bool anywhere = hasUnbrokenRun(message.content, kMaxUserRun);
        for (const QString &line : message.content.split(u'\n'))
            lines += wrappedLines(line, textWidth, anywhere);
        return m.userBase + lines * m.lineHeight;
    }

    // A footer that strips away is the cost line (nearly always: it is what
    // the footer holds).
    const QString stripped = ChatMessage::stripActualCostFooter(message.content);
    const bool cost = stripped.size() != message.content.size();
    const QString shown = stripped.isEmpty() ? MessageBubble::displayText(message, waiting, phase) : stripped;
    if (shown.isEmpty())
        return cost ? m.footerOnly : m.bare;

    const int textWidth = width - MessageBubble::kReplyIndent;
    int text = 0;
    const RowAdvances &rows = replyRows(shown, waiting);
    for (const float row : rows) {
        if (row < 0)
            text += AssistantMarkdownContent::kBlankLineHeight;
        else
            text += (textWidth <= 0 ? 1 : std::max(1, qCeil(row / textWidth))) * m.lineHeight;
    }
    text += int(rows.size() - 1) * AssistantMarkdownContent::kLineSpacing;
    const int base = message.role == ChatMessage::Role::system ? m.systemBase
                     : message.content.isEmpty()                ? m.pendingBase
                                                                : m.replyBase;
    return base + text + (cost ? m.costStep : 0);
}

} // namespace qelt
