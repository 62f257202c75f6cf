#include "views/chat/transcript/FormattedTextColumn.h"

#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/FormattedTextBlock.h"

#include <QVBoxLayout>

#include <algorithm>

namespace qelt {

FormattedTextColumn::FormattedTextColumn(const ThemeStore &theme, const ThemeColor &color, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_color(color), m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("assistantContent.textColumn"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(AssistantMarkdownContent::kLineSpacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

bool FormattedTextColumn::needed(const QList<FormattedReply::Line> &lines)
{
    return lines.size() > 1 && std::any_of(lines.cbegin(), lines.cend(), FormattedReply::breaksAnywhere);
}

void FormattedTextColumn::setLines(const QList<FormattedReply::Line> &lines)
{
    if (lines == m_lines && !m_blocks.isEmpty())
        return;
    m_lines = lines;
    // Runs of ordinary lines share a block; each line to wrap anywhere has its own.
    QList<QList<FormattedReply::Line>> groups;
    bool lastAnywhere = true;
    for (const FormattedReply::Line &line : lines) {
        const bool anywhere = FormattedReply::breaksAnywhere(line);
        if (anywhere || lastAnywhere)
            groups.append(QList<FormattedReply::Line>{});
        groups.last().append(line);
        lastAnywhere = anywhere;
    }
    while (m_blocks.size() < groups.size()) {
        auto *block = new FormattedTextBlock(m_theme, m_color, this);
        block->setPacedLayout(m_paced);
        m_column->addWidget(block);
        m_blocks.append(block);
    }
    while (m_blocks.size() > groups.size())
        delete m_blocks.takeLast();
    for (qsizetype i = 0; i < groups.size(); ++i)
        m_blocks.at(i)->setLines(groups.at(i));
}

void FormattedTextColumn::setPacedLayout(bool paced)
{
    m_paced = paced;
    for (FormattedTextBlock *block : std::as_const(m_blocks))
        block->setPacedLayout(paced);
}

QStringList FormattedTextColumn::shownLines() const
{
    QStringList shown;
    for (const FormattedTextBlock *block : m_blocks)
        shown.append(block->shownLines());
    return shown;
}

} // namespace qelt
