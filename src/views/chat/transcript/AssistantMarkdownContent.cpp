#include "views/chat/transcript/AssistantMarkdownContent.h"

#include "theme/ThemeApplier.h"
#include "views/chat/ReplyMedia.h"
#include "views/chat/transcript/FormattedReply.h"
#include "views/chat/transcript/FormattedTextBlock.h"
#include "views/chat/transcript/FormattedTextColumn.h"
#include "views/chat/transcript/LayoutPause.h"
#include "views/chat/transcript/SegmentViews.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/chat/transcript/UnbrokenRuns.h"

#include <QHash>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace qelt {

namespace {

// A blank row: a fixed gap with nothing to select.
class BlankRow final : public QWidget
{
public:
    explicit BlankRow(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(AssistantMarkdownContent::kBlankLineHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
};

// Streamed rows that no longer change, stacked 3 px apart as in the
// column, without a layout: their height at a width is reckoned once and
// kept, so laying out the column never walks them again.
class SealedRows final : public QWidget
{
public:
    explicit SealedRows(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("assistantContent.sealedRows"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void addRow(QWidget *row)
    {
        row->setParent(this);
        m_rows.append(row);
        m_hiddenRows = true;
        m_placed = false;
        m_heights.clear();
        updateGeometry();
    }
    // Moving a row here hid it: shown again with the group.
    void showRows()
    {
        if (!isVisible() || !m_hiddenRows)
            return;
        m_hiddenRows = false;
        for (QWidget *row : std::as_const(m_rows))
            row->show();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (const auto known = m_heights.constFind(width); known != m_heights.constEnd())
            return *known;
        int height = 0;
        for (const QWidget *row : m_rows)
            height += rowHeight(row, width);
        height += AssistantMarkdownContent::kLineSpacing * int(std::max<qsizetype>(0, m_rows.size() - 1));
        if (m_heights.size() > 8)
            m_heights.clear();
        m_heights.insert(width, height);
        return height;
    }
    QSize sizeHint() const override { return {width(), heightForWidth(std::max(1, width()))}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The rows stand from the top: a new height alone moves none of them.
        if (event->oldSize().width() == event->size().width() && !m_hiddenRows && m_placed)
            return;
        m_placed = true;
        int y = 0;
        for (QWidget *row : std::as_const(m_rows)) {
            const int height = rowHeight(row, width());
            row->setGeometry(0, y, width(), height);
            y += height + AssistantMarkdownContent::kLineSpacing;
        }
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_heights.clear();
        QWidget::changeEvent(event);
    }

private:
    static int rowHeight(const QWidget *row, int width)
    {
        return row->hasHeightForWidth() ? row->heightForWidth(width)
                                        : std::max(row->minimumHeight(), row->sizeHint().height());
    }

    QList<QWidget *> m_rows;
    bool m_hiddenRows = false;
    bool m_placed = false;
    mutable QHash<int, int> m_heights;
};

} // namespace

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
    if (!streaming) {
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normalised.replace(u'\r', u'\n');
    }
    if (!streaming)
        return normalised.split(u'\n');
    // A streamed line is laid out again with every update: a long run goes in
    // pieces, so each update lays out the last piece only.
    QStringList rows;
    for (const QString &line : normalised.split(u'\n'))
        rows.append(splitUnbrokenRuns(line, kMaxRowChars));
    return rows;
}

void AssistantMarkdownContent::setContent(const QString &content, bool streaming)
{
    if (m_shown && content == m_content && streaming == m_streaming)
        return;
    if (m_shown && streaming != m_streaming) {
        // A finished reply is laid out afresh: its segment views start anew.
        dropRowsFrom(0);
        dropSealed();
        m_segments.clear();
    }
    m_content = content;
    m_streaming = streaming;
    m_shown = true;
    m_column->setSpacing(streaming ? kLineSpacing : kSegmentSpacing);
    if (streaming)
        showStreaming();
    else
        showFormatted();
}

void AssistantMarkdownContent::showRowsPut()
{
    for (QWidget *group : std::as_const(m_sealed)) {
        LayoutPause::show(group);
        static_cast<SealedRows *>(group)->showRows();
    }
    for (QWidget *row : std::as_const(m_rows))
        LayoutPause::show(row);
}

void AssistantMarkdownContent::setMessageID(const QUuid &id)
{
    if (id == m_messageID)
        return;
    m_messageID = id;
    if (!m_streaming && m_shown) {
        // Segment views key their state by message: build them again.
        m_segments.clear();
        showFormatted();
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
        showFormatted();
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
            showFormatted();
            return;
        }
    }
}

void AssistantMarkdownContent::placeRow(qsizetype index, QWidget *next)
{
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

void AssistantMarkdownContent::dropRowsFrom(qsizetype count)
{
    // Taken out of the column by hand: a paused layout does not notice a
    // child going and would keep an item pointing at it.
    while (m_rows.size() > count) {
        QWidget *row = m_rows.takeLast();
        m_column->removeWidget(row);
        delete row;
    }
    m_sealedRows = std::min(m_sealedRows, count);
}

void AssistantMarkdownContent::showStreaming()
{
    // Rows put in while on screen are shown together and laid out once.
    const LayoutPause pause(this);
    const QStringList wanted = lines(m_content, true);
    // Sealed rows stay while their lines do (a reply only grows at its end);
    // any other change lays every row out anew.
    bool sealedKept = wanted.size() >= m_sealedRows;
    for (qsizetype i = 0; sealedKept && i < m_sealedRows; ++i) {
        const auto *text = qobject_cast<const TranscriptText *>(m_rows.at(i));
        const QString &line = wanted.at(i);
        sealedKept = text ? text->text() == (line.endsWith(u'\r') ? line.chopped(1) : line) : isBlankLine(line);
    }
    if (!sealedKept) {
        dropRowsFrom(0);
        dropSealed();
    }
    for (qsizetype i = m_sealedRows; i < wanted.size(); ++i)
        placeRow(i, row(i, wanted.at(i)));
    dropRowsFrom(wanted.size());
    sealOlderRows();
    showRowsPut();
}

void AssistantMarkdownContent::sealOlderRows()
{
    while (m_rows.size() - m_sealedRows > 2 * kSealedRows) {
        auto *group = new SealedRows(this);
        for (qsizetype i = m_sealedRows; i < m_sealedRows + kSealedRows; ++i) {
            m_column->removeWidget(m_rows.at(i));
            group->addRow(m_rows.at(i));
        }
        m_column->insertWidget(int(m_sealed.size()), group);
        m_sealed.append(group);
        m_sealedRows += kSealedRows;
    }
}

void AssistantMarkdownContent::dropSealed()
{
    for (QWidget *group : std::as_const(m_sealed))
        m_column->removeWidget(group);
    qDeleteAll(m_sealed);
    m_sealed.clear();
    m_sealedRows = 0;
}

void AssistantMarkdownContent::showFormatted()
{
    const LayoutPause pause(this);
    const auto reply = FormattedReply::of(m_content, m_media);
    const qsizetype count = reply->parts.size();
    for (qsizetype i = 0; i < count; ++i) {
        const FormattedReply::Part &part = reply->parts.at(i);
        QWidget *existing = i < m_rows.size() ? m_rows.at(i) : nullptr;
        QWidget *next = nullptr;
        if (part.segment.kind == MessageSegment::Kind::text && FormattedTextColumn::needed(part.lines)) {
            auto *column = qobject_cast<FormattedTextColumn *>(existing);
            if (!column)
                column = new FormattedTextColumn(m_theme, m_textColor, this);
            column->setLines(part.lines);
            next = column;
        } else if (part.segment.kind == MessageSegment::Kind::text) {
            auto *text = qobject_cast<FormattedTextBlock *>(existing);
            if (!text)
                text = new FormattedTextBlock(m_theme, m_textColor, this);
            text->setLines(part.lines);
            next = text;
        } else if (existing && !qobject_cast<FormattedTextBlock *>(existing)
                   && !qobject_cast<FormattedTextColumn *>(existing) && m_segments.value(i) == part.segment) {
            next = existing;
        } else {
            next = createSegmentView(part.segment, SegmentViewContext{&m_theme, m_messageID, int(i), m_media}, this);
        }
        placeRow(i, next);
    }
    dropRowsFrom(count);
    m_segments.clear();
    for (const FormattedReply::Part &part : reply->parts)
        m_segments.append(part.segment);
    showRowsPut();
}

QWidget *AssistantMarkdownContent::row(qsizetype index, const QString &line)
{
    QWidget *existing = index < m_rows.size() ? m_rows.at(index) : nullptr;
    if (isBlankLine(line))
        return dynamic_cast<BlankRow *>(existing) ? existing : new BlankRow(this);
    // A carriage return before the line feed belongs to the line but draws nothing.
    const QString shown = line.endsWith(u'\r') ? line.chopped(1) : line;
    auto *text = qobject_cast<TranscriptText *>(existing);
    if (!text) {
        text = new TranscriptText(m_theme, m_textColor, QELTTheme::bodyFont(), this);
        text->setObjectName(QStringLiteral("assistantContent.line"));
    }
    text->setPlainText(shown);
    return text;
}

QStringList AssistantMarkdownContent::shownLines() const
{
    QStringList shown;
    for (QWidget *row : m_rows) {
        if (auto *block = qobject_cast<FormattedTextBlock *>(row)) {
            shown.append(block->shownLines());
            continue;
        }
        if (auto *column = qobject_cast<FormattedTextColumn *>(row)) {
            shown.append(column->shownLines());
            continue;
        }
        if (!m_streaming)
            continue;
        auto *text = qobject_cast<TranscriptText *>(row);
        shown.append(text ? text->text() : QString());
    }
    return shown;
}

} // namespace qelt
