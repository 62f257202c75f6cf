#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace qelt {

// The two optional local guardrails run before a prompt leaves the machine:
// prompt-injection blocking and sensitive-data redaction. Pure functions over
// patterns compiled once.
namespace LocalGuardrailScanner {

enum class Kind { promptInjection, sensitiveInfo };

struct Hit
{
    Kind kind = Kind::promptInjection;
    QString patternName;
    QString match;

    bool operator==(const Hit &) const = default;
};

struct Result
{
    QList<Hit> hits;
    QString text; // what to send: the input, or the input with sensitive spans replaced

    bool blocked() const;
    // "Blocked by local Prompt Injection guardrail (<rules>). Edit the prompt ..."
    std::optional<QString> blockMessage() const;
    bool didRedact() const;
    // "Redacted N sensitive match(es) before send."
    std::optional<QString> redactSummary() const;
};

Result apply(const QString &text, bool sensitiveInfo, bool promptInjection);

// The same scan, given up between two rules once `stopped` says so; then no
// result.
std::optional<Result> apply(const QString &text, bool sensitiveInfo, bool promptInjection,
                            const std::function<bool()> &stopped);

// Runs of three or more one-character words ("i g n o r e") with the spaces
// between them removed; exposed for tests.
QString collapseSpacedLetters(const QString &text);

} // namespace LocalGuardrailScanner

} // namespace qelt
