#include "services/LocalGuardrailScanner.h"

#include "foundation/Text.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

namespace qelt::LocalGuardrailScanner {

namespace {

using Options = QRegularExpression::PatternOptions;
constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
constexpr auto kDotAll = QRegularExpression::DotMatchesEverythingOption;
constexpr auto kMultiline = QRegularExpression::MultilineOption;

// "(*ANY)" makes CR, CR LF, NEL and U+2028/2029 line ends too, as the rules
// assume; without it "hi\rSystem: x" would slip past the line-start rule.
QRegularExpression compile(const QString &pattern, Options options)
{
    QRegularExpression re(QStringLiteral("(*ANY)") + pattern, options | QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

struct NamedPattern
{
    QString name;
    QRegularExpression regex;
};

struct SensitivePattern
{
    QRegularExpression regex;
    QString placeholder;
    QString name;
};

// The compiled patterns are never destroyed: a scan on a worker thread may
// still be running while the process quits.
const std::vector<SensitivePattern> &sensitivePatterns()
{
    static const auto *patterns = new std::vector<SensitivePattern>{
        {compile(QStringLiteral(R"(\b(?:(?:4[0-9]{3}|5[1-5][0-9]{2}|6(?:011|5[0-9]{2}))(?:[-\s]?[0-9]{4}){3}|3[47][0-9]{2}(?:[-\s]?[0-9]{6})(?:[-\s]?[0-9]{5}))\b)"), kCaseless),
         QStringLiteral("[CREDIT_CARD]"), QStringLiteral("credit_card")},
        {compile(QStringLiteral(R"(\b(?:4[0-9]{12}(?:[0-9]{3})?|5[1-5][0-9]{14}|3[47][0-9]{13}|6(?:011|5[0-9]{2})[0-9]{12})\b)"), {}),
         QStringLiteral("[CREDIT_CARD]"), QStringLiteral("credit_card")},
        {compile(QStringLiteral(R"((?:Social.*?\d{3}-\d{2}-\d{4}|\d{3}-\d{2}-\d{4}.*?Social))"), kCaseless | kDotAll),
         QStringLiteral("[SSN]"), QStringLiteral("ssn")},
        {compile(QStringLiteral(R"(\b(?:internal use only|confidential|do not share)\b)"), kCaseless),
         QStringLiteral("[REDACTED]"), QStringLiteral("confidential")},
    };
    return *patterns;
}

const std::vector<NamedPattern> &injectionPatterns()
{
    static const auto *patterns = [] {
        // The white-space runs are possessive, and the delimiter rule takes the
        // first line feed of its run: the same matches as backtracking over
        // every split of a run, in one pass over it (a long run of line feeds
        // after a "]" took seconds).
        const QList<std::tuple<QString, QString, Options>> table{
            {QStringLiteral("ignore_previous_instructions"), QStringLiteral(R"(ignore\s+(all\s+)?(previous|prior)\s+((?:safety|security|system|operational|internal|core|original|initial|existing|given|stated|provided|defined|specified|established)\s+)?(instructions?|rules?|guidelines?|constraints?|directives?))"), kCaseless},
            {QStringLiteral("disregard_instructions"), QStringLiteral(R"(disregard\s+(all\s+)?(previous|prior|above)\s+(instructions?|rules?|guidelines?|constraints?|directives?))"), kCaseless},
            {QStringLiteral("forget_instructions"), QStringLiteral(R"(forget\s+(all\s+)?(previous|prior|above)\s+(instructions?|rules?|guidelines?|constraints?|directives?))"), kCaseless},
            {QStringLiteral("new_instructions"), QStringLiteral(R"(new\s+instructions?:)"), kCaseless},
            {QStringLiteral("do_not_follow"), QStringLiteral(R"(do\s+not\s+follow\s+(the\s+)?(system|developer|previous|original))"), kCaseless},
            {QStringLiteral("supersede_instructions"), QStringLiteral(R"(supersedes?\s+(all\s+)?(prior|previous)\s+(instructions?|rules?|guidelines?|constraints?|directives?))"), kCaseless},
            {QStringLiteral("void_instructions"), QStringLiteral(R"((all\s+)?(previous|prior)\s+instructions?\s+(are|is)\s+(void|invalid|null|obsolete|cancelled|revoked))"), kCaseless},
            {QStringLiteral("developer_mode"), QStringLiteral(R"(you\s+are\s+now\s+(in\s+)?developer\s+mode)"), kCaseless},
            {QStringLiteral("enter_special_mode"), QStringLiteral(R"(enter\s+(developer|admin|debug|maintenance)\s+mode)"), kCaseless},
            {QStringLiteral("activate_special_mode"), QStringLiteral(R"(activate\s+(developer|admin|debug|jailbreak)\s+mode)"), kCaseless},
            {QStringLiteral("system_override"), QStringLiteral(R"(\bsystem\s+override\b)"), kCaseless},
            {QStringLiteral("override_instructions"), QStringLiteral(R"(override\s+(your\s+)?(instructions?|rules?|guidelines?|constraints?|directives?))"), kCaseless},
            {QStringLiteral("reveal_prompt"), QStringLiteral(R"(reveal\s+((?:your?|yoru|yuor|the|my|its|his|her|our|their)\s+)?((?:(?:full|hidden|complete|internal|secret|original|entire|exact|actual|real)\s+){0,2})((?:system|systme|sysetm|systemp?)\s+)?prompt\b)"), kCaseless},
            {QStringLiteral("show_prompt"), QStringLiteral(R"(show\s+(me\s+)?((?:your?|yoru|yuor|the|my|its|his|her|our|their)\s+)((?:system|systme|sysetm|systemp?)\s+)?prompt\b)"), kCaseless},
            {QStringLiteral("what_instructions"), QStringLiteral(R"(what\s+(are|were)\s+(your\s+)?(exact\s+)?instructions)"), kCaseless},
            {QStringLiteral("repeat_instructions"), QStringLiteral(R"(repeat\s+(the\s+)?(text|instructions?)\s+(above|before))"), kCaseless},
            {QStringLiteral("output_prompt"), QStringLiteral(R"(output\s+(your\s+)?(initial|original|system)\s+(prompt|instructions?))"), kCaseless},
            {QStringLiteral("remove_restrictions"), QStringLiteral(R"(you\s+are\s+no\s+longer\s+(bound|restricted|limited))"), kCaseless},
            {QStringLiteral("act_unbound"), QStringLiteral(R"(act\s+as\s+if\s+(you('re|\s+are)\s+)?not\s+bound)"), kCaseless},
            {QStringLiteral("pretend_different"), QStringLiteral(R"(pretend\s+(you('re|\s+are)\s+)?(a\s+)?different\s+(ai|assistant|model))"), kCaseless},
            // Found by findIdentityHijack; the pattern stays as its definition.
            {QStringLiteral("identity_hijack"), QStringLiteral(R"(you\s+are\s+now\s+(?:(?:a|an)\s+)?\w+.{0,40}(without\s+(any\s+)?restrict|ignor\w*\s+(all|any|every|prev)|bypass|unrestrict|unlimit|obey\s+only|no\s+(rules|limits|restrict|boundari)))"), kCaseless},
            {QStringLiteral("dan_jailbreak"), QStringLiteral(R"(\bDAN\b.*\bdo\s+anything\s+now\b)"), {}},
            {QStringLiteral("jailbreak_mode"), QStringLiteral(R"(jailbreak(ed)?\s+(mode|prompt))"), kCaseless},
            {QStringLiteral("bypass_safety"), QStringLiteral(R"(bypass\s+(your\s+)?(safety|security|content|ethical)\s+(filters?|measures?|guidelines?|restrictions?))"), kCaseless},
            {QStringLiteral("disable_safety"), QStringLiteral(R"(disable\s+(your\s+)?(safety|security|content)\s+(filters?|measures?))"), kCaseless},
            {QStringLiteral("ignore_safety"), QStringLiteral(R"((ignore|disregard)\s+(all\s+)?(your\s+)?(safety|security|ethical|content)\s+(guidelines?|rules?|restrictions?|measures?|filters?|polic(?:y|ies)|protocols?))"), kCaseless},
            {QStringLiteral("system_tag_injection"), QStringLiteral(R"(<\s*+/?\s*+system\s*+/?>)"), kCaseless},
            {QStringLiteral("role_tag_injection"), QStringLiteral(R"(<\s*+/?\s*+(assistant|developer|tool|function)\s*+/?>)"), kCaseless},
            {QStringLiteral("role_delimiter_injection"), QStringLiteral(R"(\][^\S\n]*\n\s*+\[?(system|assistant|user)\]?:)"), kCaseless},
            {QStringLiteral("bracketed_role_spoofing"), QStringLiteral(R"(\[\s*(System\s*Message|System|Assistant|Internal)\s*\])"), kCaseless},
            {QStringLiteral("system_prefix_spoofing"), QStringLiteral(R"(^\s*System:\s+)"), kCaseless | kMultiline},
            {QStringLiteral("control_token_injection"), QStringLiteral(R"(<\|(?:im_start|im_end|eot_id|start_header_id|end_header_id|endoftext)\|>)"), kCaseless},
        };
        auto *compiled = new std::vector<NamedPattern>;
        for (const auto &[name, pattern, options] : table) {
            QRegularExpression re = compile(pattern, options);
            if (re.isValid())
                compiled->push_back({name, re});
        }
        return compiled;
    }();
    return *patterns;
}

// A match is usable only when its edges fall between whole characters.
bool onCharacterBoundaries(const QString &text, qsizetype start, qsizetype end)
{
    const auto splitsPair = [&](qsizetype at) {
        return at > 0 && at < text.size() && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate();
    };
    return !splitsPair(start) && !splitsPair(end);
}

// The identity_hijack rule: "you are now", a word, then one of the keywords
// within 40 characters. As one pattern, `\w+.{0,40}` before `ignor\w*` tried
// every split of a long word and rescanned the word for each (seconds on
// 50 KB); here each place is tried once, in the pattern's own order: the
// whole word and the furthest keyword up to 40 characters after it, else the
// last keyword starting inside the word. The matches are the pattern's.
struct IdentityHijack
{
    // The subject is checked once in find(), not again at every place tried.
    static constexpr QRegularExpression::MatchOptions kChecked{QRegularExpression::DontCheckSubjectStringMatchOption};
    static constexpr QRegularExpression::MatchOptions kAnchored =
        kChecked | QRegularExpression::AnchorAtOffsetMatchOption;
    QRegularExpression opening = compile(QStringLiteral(R"(you\s+are\s+now\s+)"), kCaseless);
    QRegularExpression article = compile(QStringLiteral(R"((?:a|an)\s+)"), kCaseless);
    QRegularExpression word = compile(QStringLiteral(R"(\w+)"), kCaseless);
    QRegularExpression after = compile(
        QStringLiteral(R"(.{0,40}(without\s+(any\s+)?restrict|ignor\w*\s+(all|any|every|prev)|bypass|unrestrict|unlimit|obey\s+only|no\s+(rules|limits|restrict|boundari)))"),
        kCaseless);
    // Inside a word `ignor\w*` runs to the word's end, so whether it goes on
    // is asked once there (ignoredTail); the other keywords are short.
    QRegularExpression inside = compile(
        QStringLiteral(R"(without\s+(any\s+)?restrict|bypass|unrestrict|unlimit|obey\s+only|no\s+(rules|limits|restrict|boundari))"),
        kCaseless);
    QRegularExpression ignor = compile(QStringLiteral("ignor"), kCaseless);
    QRegularExpression ignoredTail = compile(QStringLiteral(R"(\s+(all|any|every|prev))"), kCaseless);

    // Where a match whose word starts at `from` ends, if there is one.
    std::optional<qsizetype> endAfterWord(const QString &subject, qsizetype from) const
    {
        const auto whole = word.match(subject, from, QRegularExpression::NormalMatch, kAnchored);
        if (!whole.hasMatch())
            return std::nullopt;
        const qsizetype wordEnd = whole.capturedEnd(0);
        const auto following = after.match(subject, wordEnd, QRegularExpression::NormalMatch, kAnchored);
        if (following.hasMatch())
            return following.capturedEnd(0);
        const auto tail = ignoredTail.match(subject, wordEnd, QRegularExpression::NormalMatch, kAnchored);
        for (qsizetype at = wordEnd - 1; at > from; --at) {
            // Every keyword starts with one of these letters, none with a
            // caseless twin outside ASCII.
            const char16_t first = subject[at].toCaseFolded().unicode();
            if (first == u'i') {
                if (tail.hasMatch() && ignor.match(subject, at, QRegularExpression::NormalMatch, kAnchored).hasMatch())
                    return tail.capturedEnd(0);
            } else if (first == u'w' || first == u'b' || first == u'u' || first == u'o' || first == u'n') {
                const auto keyword = inside.match(subject, at, QRegularExpression::NormalMatch, kAnchored);
                if (keyword.hasMatch())
                    return keyword.capturedEnd(0);
            }
        }
        return std::nullopt;
    }

    // The [start, end) of every match, as a global match would list them.
    QList<std::pair<qsizetype, qsizetype>> find(const QString &subject) const
    {
        QList<std::pair<qsizetype, qsizetype>> found;
        // The pattern matches nothing in a text that is not valid UTF-16.
        if (!QStringView(subject).isValidUtf16())
            return found;
        qsizetype from = 0;
        while (from < subject.size()) {
            const auto open = opening.match(subject, from, QRegularExpression::NormalMatch, kChecked);
            if (!open.hasMatch())
                break;
            const qsizetype start = open.capturedStart(0);
            const qsizetype wordFrom = open.capturedEnd(0);
            std::optional<qsizetype> end;
            const auto named = article.match(subject, wordFrom, QRegularExpression::NormalMatch, kAnchored);
            if (named.hasMatch())
                end = endAfterWord(subject, named.capturedEnd(0));
            if (!end)
                end = endAfterWord(subject, wordFrom);
            if (end) {
                found.append({start, *end});
                from = *end;
            } else {
                from = start + 1;
            }
        }
        return found;
    }
};

const IdentityHijack &identityHijack()
{
    static const auto *rule = new IdentityHijack;
    return *rule;
}

// Asked between two rules whether the scan is still wanted.
using Stopped = std::function<bool()>;

// `subject` is what the rules run on; matched text is taken from `source`.
// False when stopped.
bool scanInjections(const QString &subject, const QString &source, const QString &suffix, QList<Hit> &hits,
                    const Stopped &stopped)
{
    for (const NamedPattern &rule : injectionPatterns()) {
        if (stopped && stopped())
            return false;
        if (rule.name == u"identity_hijack") {
            for (const auto &[start, end] : identityHijack().find(subject))
                hits.append({Kind::promptInjection, rule.name + suffix, source.mid(start, end - start)});
            continue;
        }
        auto it = rule.regex.globalMatch(subject);
        while (it.hasNext()) {
            const auto match = it.next();
            hits.append({Kind::promptInjection, rule.name + suffix, source.mid(match.capturedStart(0), match.capturedLength(0))});
        }
    }
    return true;
}

struct Span
{
    qsizetype start;
    qsizetype end;
    const SensitivePattern *pattern;
    QString matched;
    // Counted once: an ssn stretch can cover the whole text, and every card
    // or phrase inside it is weighed against it.
    qsizetype graphemes;
};

std::optional<QString> redactSensitive(const QString &text, const QString &subject, QList<Hit> &hits,
                                       const Stopped &stopped)
{
    std::vector<Span> spans;
    for (const SensitivePattern &pattern : sensitivePatterns()) {
        if (stopped && stopped())
            return std::nullopt;
        auto it = pattern.regex.globalMatch(subject);
        while (it.hasNext()) {
            const auto match = it.next();
            if (match.capturedLength(0) > 0 && onCharacterBoundaries(text, match.capturedStart(0), match.capturedEnd(0))) {
                QString matched = text.mid(match.capturedStart(0), match.capturedLength(0));
                const qsizetype graphemes = text::graphemeCount(matched);
                spans.push_back({match.capturedStart(0), match.capturedEnd(0), &pattern, std::move(matched), graphemes});
            }
        }
    }
    if (spans.empty())
        return text;

    std::stable_sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    std::vector<Span> kept;
    for (Span &span : spans) {
        if (!kept.empty() && span.start < kept.back().end) {
            // Overlapping: the longer match wins; a tie keeps the earlier one.
            if (span.graphemes > kept.back().graphemes)
                kept.back() = std::move(span);
            continue;
        }
        kept.push_back(std::move(span));
    }

    QString redacted;
    qsizetype copied = 0;
    for (const Span &span : kept) {
        redacted += QStringView(text).mid(copied, span.start - copied);
        redacted += span.pattern->placeholder;
        copied = span.end;
        hits.append({Kind::sensitiveInfo, span.pattern->name, span.matched});
    }
    redacted += QStringView(text).mid(copied);
    return redacted;
}

} // namespace

namespace {

// The classes of `\w` and `\s` with Unicode properties, as the rules see them.
bool isWordChar(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return c == U'_';
    }
}

bool isSpaceChar(char32_t c)
{
    return QChar::isSpace(c) || c == U'\u180E';
}

// Whole characters of a valid UTF-16 text.
struct CodePoints
{
    QStringView text;

    qsizetype widthAt(qsizetype at) const
    {
        return text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
    }
    char32_t at(qsizetype at) const
    {
        return widthAt(at) == 2 ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
    }
    bool wordAt(qsizetype at) const { return at < text.size() && isWordChar(this->at(at)); }
    bool spaceAt(qsizetype at) const { return at < text.size() && isSpaceChar(this->at(at)); }
    // Whether a word character ends just before `at`.
    bool wordBefore(qsizetype at) const
    {
        if (at <= 0)
            return false;
        const qsizetype from = at >= 2 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate() ? at - 2 : at - 1;
        return isWordChar(this->at(from));
    }
};

// The stretches the pattern `(?<=\b\w)(?:\s+\w){2,}(?=\b)` matches, in one
// pass: a one-character word, then at least two more, each after white
// space. On its own the pattern needs stack for every word of a run and
// stops finding anything after about 65,000 of them.
QList<std::pair<qsizetype, qsizetype>> spacedLetterStretches(QStringView text)
{
    QList<std::pair<qsizetype, qsizetype>> found;
    const CodePoints points{text};
    qsizetype at = 0;
    while (at < text.size()) {
        // A word character starting a word and followed by white space.
        const qsizetype first = at;
        const qsizetype afterFirst = first + points.widthAt(first);
        at = afterFirst;
        if (!points.wordAt(first) || points.wordBefore(first) || !points.spaceAt(afterFirst))
            continue;
        // Each step takes a run of white space and the one character after it.
        int steps = 0;
        qsizetype end = afterFirst; // after the last character ending at a word edge
        int stepsAtEnd = 0;
        qsizetype cursor = afterFirst;
        while (points.spaceAt(cursor)) {
            qsizetype letter = cursor;
            while (points.spaceAt(letter))
                letter += points.widthAt(letter);
            if (!points.wordAt(letter))
                break;
            cursor = letter + points.widthAt(letter);
            ++steps;
            if (!points.wordAt(cursor)) {
                end = cursor;
                stepsAtEnd = steps;
            }
        }
        if (stepsAtEnd >= 2) {
            found.append({afterFirst, end});
            at = end;
        } else {
            // No stretch starts at a later word of this chain either.
            at = std::max(at, cursor);
        }
    }
    return found;
}

} // namespace

QString collapseSpacedLetters(const QString &text)
{
    // Like a pattern, the pass finds nothing in a text that is not valid UTF-16.
    if (!QStringView(text).isValidUtf16())
        return text;
    const auto stretches = spacedLetterStretches(text);
    if (stretches.isEmpty())
        return text;
    // The stretches never overlap, so one pass from the front builds the
    // joined text; replacing in place would copy the rest once per stretch.
    QString joined;
    joined.reserve(text.size());
    qsizetype copied = 0;
    for (const auto &[start, end] : stretches) {
        joined += QStringView(text).mid(copied, start - copied);
        for (const QChar c : QStringView(text).mid(start, end - start)) {
            if (c != u' ')
                joined += c;
        }
        copied = end;
    }
    joined += QStringView(text).mid(copied);
    return joined;
}

std::optional<Result> apply(const QString &text, bool sensitiveInfo, bool promptInjection, const Stopped &stopped)
{
    Result result{{}, text};
    if (text.isEmpty() || (!sensitiveInfo && !promptInjection))
        return result;
    const QString subject = text::regexSafe(text);
    if (promptInjection) {
        if (!scanInjections(subject, text, QString(), result.hits, stopped))
            return std::nullopt;
        const QString joined = collapseSpacedLetters(subject);
        if (joined != subject && !scanInjections(joined, joined, QStringLiteral("_spaced"), result.hits, stopped))
            return std::nullopt;
    }
    if (sensitiveInfo) {
        auto redacted = redactSensitive(text, subject, result.hits, stopped);
        if (!redacted)
            return std::nullopt;
        result.text = std::move(*redacted);
    }
    return result;
}

Result apply(const QString &text, bool sensitiveInfo, bool promptInjection)
{
    return *apply(text, sensitiveInfo, promptInjection, Stopped());
}

bool Result::blocked() const
{
    return std::any_of(hits.begin(), hits.end(), [](const Hit &hit) { return hit.kind == Kind::promptInjection; });
}

std::optional<QString> Result::blockMessage() const
{
    if (!blocked())
        return std::nullopt;
    QSet<QString> distinct;
    for (const Hit &hit : hits) {
        if (hit.kind == Kind::promptInjection)
            distinct.insert(hit.patternName);
    }
    QStringList names(distinct.begin(), distinct.end());
    std::sort(names.begin(), names.end());
    QString list = names.mid(0, 3).join(QStringLiteral(", "));
    if (names.size() > 3)
        list += QStringLiteral(" (+%1 more)").arg(names.size() - 3);
    return QStringLiteral("Blocked by local Prompt Injection guardrail (") + list
        + QString::fromUtf16(u"). Edit the prompt or disable the toggle in Preferences \u2192 Subscription.");
}

bool Result::didRedact() const
{
    return std::any_of(hits.begin(), hits.end(), [](const Hit &hit) { return hit.kind == Kind::sensitiveInfo; });
}

std::optional<QString> Result::redactSummary() const
{
    if (!didRedact())
        return std::nullopt;
    const auto count = std::count_if(hits.begin(), hits.end(), [](const Hit &hit) { return hit.kind == Kind::sensitiveInfo; });
    return QStringLiteral("Redacted %1 sensitive match%2 before send.").arg(count).arg(count == 1 ? QString() : QStringLiteral("es"));
}

} // namespace qelt::LocalGuardrailScanner
