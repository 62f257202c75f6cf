#include "foundation/ErrorText.h"

#include "foundation/Text.h"

namespace qelt::text {

QString boundedErrorText(const QString &words)
{
    if (words.size() <= kErrorWordsLimit)
        return words;
    // Graphemes are counted in a head a few times the limit long, never
    // across the whole of a huge body.
    const QStringView head = QStringView(words).left(kErrorWordsLimit * 8);
    const qsizetype end = graphemesForward(head, 0, kErrorWordsLimit);
    if (end >= words.size())
        return words;
    return words.left(end) + QChar(0x2026);
}

} // namespace qelt::text
