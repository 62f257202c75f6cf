#include "views/chat/transcript/AssistantMarkdownContent.h"

#include "theme/ThemeApplier.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/chat/transcript/UnbrokenRuns.h"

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
    QStringList rows;
    for (const QString &line : normalised.split(u'\n'))
        rows.append(splitUnbrokenRuns(line, kMaxRowChars));
    return rows;
}

void AssistantMarkdownContent::setContent(const QString &content, bool streaming)
{
    if (content == m_content && streaming == m_streaming && !m_rows.isEmpty())
        return;
    m_content = content;
    m_streaming = streaming;
    const QStringList wanted = lines(content, streaming);
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        QWidget *next = row(i, wanted.at(i));
        if (i < m_rows.size()) {
            if (m_rows.at(i) != next) {
                m_column->replaceWidget(m_rows.at(i), next);
                delete m_rows.at(i);
                m_rows[i] = next;
            }
        } else {
            m_column->addWidget(next);
            m_rows.append(next);
        }
    }
    while (m_rows.size() > wanted.size())
        delete m_rows.takeLast();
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
        auto *text = qobject_cast<TranscriptText *>(row);
        shown.append(text ? text->text() : QString());
    }
    return shown;
}

} // namespace qelt
