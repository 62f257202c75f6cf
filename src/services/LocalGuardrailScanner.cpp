#include "services/LocalGuardrailScanner.h"

#include "foundation/Text.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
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

const std::vector<SensitivePattern> &sensitivePatterns()
{
    static const std::vector<SensitivePattern> patterns{
        {compile(uR"(\b(?:(?:4[0-9]{3}|5[1-5][0-9]{2}|6(?:011|5[0-9]{2}))(?:[-\s]?[0-9]{4}){3}|3[47][0-9]{2}(?:[-\s]?[0-9]{6})(?:[-\s]?[0-9]{5}))\b)"_qs, kCaseless),
         u"[CREDIT_CARD]"_qs, u"credit_card"_qs},
        {compile(uR"(\b(?:4[0-9]{12}(?:[0-9]{3})?|5[1-5][0-9]{14}|3[47][0-9]{13}|6(?:011|5[0-9]{2})[0-9]{12})\b)"_qs, {}),
         u"[CREDIT_CARD]"_qs, u"credit_card"_qs},
        {compile(uR"((?:Social.*?\d{3}-\d{2}-\d{4}|\d{3}-\d{2}-\d{4}.*?Social))"_qs, kCaseless | kDotAll),
         u"[SSN]"_qs, u"ssn"_qs},
        {compile(uR"(\b(?:internal use only|confidential|do not share)\b)"_qs, kCaseless),
         u"[REDACTED]"_qs, u"confidential"_qs},
    };
    return patterns;
}

const std::vector<NamedPattern> &injectionPatterns()
{
    static const std::vector<NamedPattern> patterns = [] {
        const QList<std::tuple<QString, QString, Options>> table{
            {u"ignore_previous_instructions"_qs, uR"(ignore\s+(all\s+)?(previous|prior)\s+((?:safety|security|system|operational|internal|core|original|initial|existing|given|stated|provided|defined|specified|established)\s+)?(instructions?|rules?|guidelines?|constraints?|directives?))"_qs, kCaseless},
            {u"disregard_instructions"_qs, uR"(disregard\s+(all\s+)?(previous|prior|above)\s+(instructions?|rules?|guidelines?|constraints?|directives?))"_qs, kCaseless},
            {u"forget_instructions"_qs, uR"(forget\s+(all\s+)?(previous|prior|above)\s+(instructions?|rules?|guidelines?|constraints?|directives?))"_qs, kCaseless},
            {u"new_instructions"_qs, uR"(new\s+instructions?:)"_qs, kCaseless},
            {u"do_not_follow"_qs, uR"(do\s+not\s+follow\s+(the\s+)?(system|developer|previous|original))"_qs, kCaseless},
            {u"supersede_instructions"_qs, uR"(supersedes?\s+(all\s+)?(prior|previous)\s+(instructions?|rules?|guidelines?|constraints?|directives?))"_qs, kCaseless},
            {u"void_instructions"_qs, uR"((all\s+)?(previous|prior)\s+instructions?\s+(are|is)\s+(void|invalid|null|obsolete|cancelled|revoked))"_qs, kCaseless},
            {u"developer_mode"_qs, uR"(you\s+are\s+now\s+(in\s+)?developer\s+mode)"_qs, kCaseless},
            {u"enter_special_mode"_qs, uR"(enter\s+(developer|admin|debug|maintenance)\s+mode)"_qs, kCaseless},
            {u"activate_special_mode"_qs, uR"(activate\s+(developer|admin|debug|jailbreak)\s+mode)"_qs, kCaseless},
            {u"system_override"_qs, uR"(\bsystem\s+override\b)"_qs, kCaseless},
            {u"override_instructions"_qs, uR"(override\s+(your\s+)?(instructions?|rules?|guidelines?|constraints?|directives?))"_qs, kCaseless},
            {u"reveal_prompt"_qs, uR"(reveal\s+((?:your?|yoru|yuor|the|my|its|his|her|our|their)\s+)?((?:(?:full|hidden|complete|internal|secret|original|entire|exact|actual|real)\s+){0,2})((?:system|systme|sysetm|systemp?)\s+)?prompt\b)"_qs, kCaseless},
            {u"show_prompt"_qs, uR"(show\s+(me\s+)?((?:your?|yoru|yuor|the|my|its|his|her|our|their)\s+)((?:system|systme|sysetm|systemp?)\s+)?prompt\b)"_qs, kCaseless},
            {u"what_instructions"_qs, uR"(what\s+(are|were)\s+(your\s+)?(exact\s+)?instructions)"_qs, kCaseless},
            {u"repeat_instructions"_qs, uR"(repeat\s+(the\s+)?(text|instructions?)\s+(above|before))"_qs, kCaseless},
            {u"output_prompt"_qs, uR"(output\s+(your\s+)?(initial|original|system)\s+(prompt|instructions?))"_qs, kCaseless},
            {u"remove_restrictions"_qs, uR"(you\s+are\s+no\s+longer\s+(bound|restricted|limited))"_qs, kCaseless},
            {u"act_unbound"_qs, uR"(act\s+as\s+if\s+(you('re|\s+are)\s+)?not\s+bound)"_qs, kCaseless},
            {u"pretend_different"_qs, uR"(pretend\s+(you('re|\s+are)\s+)?(a\s+)?different\s+(ai|assistant|model))"_qs, kCaseless},
            {u"identity_hijack"_qs, uR"(you\s+are\s+now\s+(?:(?:a|an)\s+)?\w+.{0,40}(without\s+(any\s+)?restrict|ignor\w*\s+(all|any|every|prev)|bypass|unrestrict|unlimit|obey\s+only|no\s+(rules|limits|restrict|boundari)))"_qs, kCaseless},
            {u"dan_jailbreak"_qs, uR"(\bDAN\b.*\bdo\s+anything\s+now\b)"_qs, {}},
            {u"jailbreak_mode"_qs, uR"(jailbreak(ed)?\s+(mode|prompt))"_qs, kCaseless},
            {u"bypass_safety"_qs, uR"(bypass\s+(your\s+)?(safety|security|content|ethical)\s+(filters?|measures?|guidelines?|restrictions?))"_qs, kCaseless},
            {u"disable_safety"_qs, uR"(disable\s+(your\s+)?(safety|security|content)\s+(filters?|measures?))"_qs, kCaseless},
            {u"ignore_safety"_qs, uR"((ignore|disregard)\s+(all\s+)?(your\s+)?(safety|security|ethical|content)\s+(guidelines?|rules?|restrictions?|measures?|filters?|polic(?:y|ies)|protocols?))"_qs, kCaseless},
            {u"system_tag_injection"_qs, uR"(<\s*/?\s*system\s*/?>)"_qs, kCaseless},
            {u"role_tag_injection"_qs, uR"(<\s*/?\s*(assistant|developer|tool|function)\s*/?>)"_qs, kCaseless},
            {u"role_delimiter_injection"_qs, uR"(\]\s*\n\s*\[?(system|assistant|user)\]?:)"_qs, kCaseless},
            {u"bracketed_role_spoofing"_qs, uR"(\[\s*(System\s*Message|System|Assistant|Internal)\s*\])"_qs, kCaseless},
            {u"system_prefix_spoofing"_qs, uR"(^\s*System:\s+)"_qs, kCaseless | kMultiline},
            {u"control_token_injection"_qs, uR"(<\|(?:im_start|im_end|eot_id|start_header_id|end_header_id|endoftext)\|>)"_qs, kCaseless},
        };
        std::vector<NamedPattern> compiled;
        for (const auto &[name, pattern, options] : table) {
            QRegularExpression re = compile(pattern, options);
            if (re.isValid())
                compiled.push_back({name, re});
        }
        return compiled;
    }();
    return patterns;
}

// A match is usable only when its edges fall between whole characters.
bool onCharacterBoundaries(const QString &text, qsizetype start, qsizetype end)
{
    const auto splitsPair = [&](qsizetype at) {
        return at > 0 && at < text.size() && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate();
    };
    return !splitsPair(start) && !splitsPair(end);
}

// `subject` is what the rules run on; matched text is taken from `source`.
void scanInjections(const QString &subject, const QString &source, const QString &suffix, QList<Hit> &hits)
{
    for (const NamedPattern &rule : injectionPatterns()) {
        auto it = rule.regex.globalMatch(subject);
        while (it.hasNext()) {
            const auto match = it.next();
            hits.append({Kind::promptInjection, rule.name + suffix, source.mid(match.capturedStart(0), match.capturedLength(0))});
        }
    }
}

struct Span
{
    qsizetype start;
    qsizetype end;
    const SensitivePattern *pattern;
    QString matched;
};

QString redactSensitive(const QString &text, const QString &subject, QList<Hit> &hits)
{
    std::vector<Span> spans;
    for (const SensitivePattern &pattern : sensitivePatterns()) {
        auto it = pattern.regex.globalMatch(subject);
        while (it.hasNext()) {
            const auto match = it.next();
            if (match.capturedLength(0) > 0 && onCharacterBoundaries(text, match.capturedStart(0), match.capturedEnd(0)))
                spans.push_back({match.capturedStart(0), match.capturedEnd(0), &pattern,
                                 text.mid(match.capturedStart(0), match.capturedLength(0))});
        }
    }
    if (spans.empty())
        return text;

    std::stable_sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    std::vector<Span> kept;
    for (Span &span : spans) {
        if (!kept.empty() && span.start < kept.back().end) {
            // Overlapping: the longer match wins; a tie keeps the earlier one.
            if (text::graphemeCount(span.matched) > text::graphemeCount(kept.back().matched))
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

QString collapseSpacedLetters(const QString &text)
{
    static const QRegularExpression spaced(QStringLiteral(R"((?<=\b\w)(?:\s+\w){2,}(?=\b))"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QList<QRegularExpressionMatch> matches;
    auto it = spaced.globalMatch(text);
    while (it.hasNext())
        matches.append(it.next());

    QString joined = text;
    for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
        QString stretch = match->captured(0);
        stretch.remove(u' ');
        joined.replace(match->capturedStart(0), match->capturedLength(0), stretch);
    }
    return joined;
}

Result apply(const QString &text, bool sensitiveInfo, bool promptInjection)
{
    Result result{{}, text};
    if (text.isEmpty() || (!sensitiveInfo && !promptInjection))
        return result;
    const QString subject = text::regexSafe(text);
    if (promptInjection) {
        scanInjections(subject, text, QString(), result.hits);
        const QString joined = collapseSpacedLetters(subject);
        if (joined != subject)
            scanInjections(joined, joined, QStringLiteral("_spaced"), result.hits);
    }
    if (sensitiveInfo)
        result.text = redactSensitive(text, subject, result.hits);
    return result;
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
    return QStringLiteral("Redacted %1 sensitive match%2 before send.").arg(count).arg(count == 1 ? QString() : u"es"_qs);
}

} // namespace qelt::LocalGuardrailScanner
