#pragma once

#include <QString>
#include <QTest>

#include <optional>

namespace qelt::test {

// An MCP server's docs link as stored, and the address a click opens (empty:
// no link is offered). Shared by the rule's test and the row's.
inline void addDocsLinkRows()
{
    QTest::addColumn<std::optional<QString>>("docs");
    QTest::addColumn<QString>("opens");
    using D = std::optional<QString>;
    QTest::newRow("https with host") << D(QStringLiteral("https://example.com/docs")) << "https://example.com/docs";
    QTest::newRow("http with host") << D(QStringLiteral("http://example.com/")) << "http://example.com/";
    QTest::newRow("upper-case scheme") << D(QStringLiteral("HTTPS://example.com/a")) << "https://example.com/a";
    QTest::newRow("surrounding blanks") << D(QStringLiteral("  https://example.com/a\n")) << "https://example.com/a";
    QTest::newRow("file") << D(QStringLiteral("file:///etc/passwd")) << QString();
    QTest::newRow("file with host") << D(QStringLiteral("file://server/share")) << QString();
    QTest::newRow("javascript") << D(QStringLiteral("javascript:alert(1)")) << QString();
    QTest::newRow("mailto") << D(QStringLiteral("mailto:a@b.c")) << QString();
    QTest::newRow("custom scheme") << D(QStringLiteral("steam://run/1")) << QString();
    QTest::newRow("ftp") << D(QStringLiteral("ftp://example.com/")) << QString();
    QTest::newRow("no scheme") << D(QStringLiteral("example.com/docs")) << QString();
    QTest::newRow("https without host") << D(QStringLiteral("https://")) << QString();
    QTest::newRow("not strictly valid") << D(QStringLiteral("https://exa mple.com/")) << QString();
    QTest::newRow("empty") << D(QString()) << QString();
    QTest::newRow("absent") << D() << QString();
}

} // namespace qelt::test
