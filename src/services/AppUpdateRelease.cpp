#include "services/AppUpdateRelease.h"

#include "services/AppUpdateError.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace qelt::AppUpdateService {

namespace {

// Only ASCII digits read as a number; other numeric characters (say,
// Arabic-Indic digits) make the whole segment 0, like a failed integer parse.
qint64 componentValue(const QString &segment)
{
    QString digits;
    for (const char32_t c : segment.toUcs4()) {
        if (QChar::isNumber(c))
            digits.append(QString::fromUcs4(&c, 1));
    }
    if (digits.isEmpty())
        return 0;
    if (!std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return 0;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? value : 0;
}

std::optional<QUrl> parsedURL(const QJsonValue &value)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Anything but a list made only of objects counts as no assets.
QList<QJsonObject> assetList(const QJsonValue &value)
{
    QList<QJsonObject> assets;
    if (!value.isArray())
        return assets;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isObject())
            return {};
        assets.append(item.toObject());
    }
    return assets;
}

} // namespace

QString versionFromTag(const QString &tag)
{
    const auto isV = [](QChar c) { return c == u'v' || c == u'V'; };
    qsizetype start = 0;
    qsizetype end = tag.size();
    while (start < end && isV(tag[start]))
        ++start;
    while (end > start && isV(tag[end - 1]))
        --end;
    return tag.mid(start, end - start);
}

bool isArchiveName(const QString &name, const QString &architecture)
{
    const QString lower = name.toLower();
    return lower.startsWith(u"qelt-") && lower.endsWith(QStringLiteral("-linux-") + architecture.toLower() + QStringLiteral(".tar.gz"));
}

bool isSafeFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(QStringLiteral(".."));
}

bool isAllowedArchiveURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    // Plain http stays on this machine, where nobody can tamper with it in transit.
    return url.scheme() == u"http"
        && (url.host().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(url.host()).isLoopback());
}

std::optional<QByteArray> sha256FromDigest(const QString &digest)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("sha256:([0-9A-Fa-f]{64})")));
    const QRegularExpressionMatch match = form.match(digest);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLower().toLatin1();
}

Result<LatestRelease> LatestRelease::fromFeed(const QByteArray &body, const QString &architecture)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return UpdateError::noRelease();
    const QJsonObject release = document.object();
    const QJsonValue tag = release.value(QStringLiteral("tag_name"));
    if (!tag.isString())
        return UpdateError::noRelease();

    const QList<QJsonObject> assets = assetList(release.value(QStringLiteral("assets")));
    const auto chosen = std::find_if(assets.cbegin(), assets.cend(), [&](const QJsonObject &asset) {
        return isArchiveName(asset.value(QStringLiteral("name")).toString(), architecture);
    });
    if (chosen == assets.cend())
        return UpdateError::noArchive(architecture);
    const QString name = chosen->value(QStringLiteral("name")).toString();
    const auto download = parsedURL(chosen->value(QStringLiteral("browser_download_url")));
    // The name becomes a file in the staging folder; it must not reach out of it.
    if (!download || !isSafeFileName(name))
        return UpdateError::noArchive(architecture);

    LatestRelease latest;
    latest.tag = tag.toString();
    latest.version = versionFromTag(latest.tag);
    latest.archiveURL = *download;
    latest.archiveName = name;
    latest.htmlURL = parsedURL(release.value(QStringLiteral("html_url")));
    const QJsonValue digest = chosen->value(QStringLiteral("digest"));
    if (!digest.isUndefined() && !digest.isNull())
        latest.digest = digest.toString();
    const double size = chosen->value(QStringLiteral("size")).toDouble(-1);
    if (size >= 1 && size <= double(qint64(1) << 53) && size == std::floor(size))
        latest.size = qint64(size);
    return latest;
}

QList<qint64> parseVersion(const QString &text)
{
    const QString trimmed = versionFromTag(text);
    const QStringList parts = trimmed.split(u'-', Qt::SkipEmptyParts);
    const QString core = parts.isEmpty() ? trimmed : parts.first();
    QList<qint64> components;
    for (const QString &segment : core.split(u'.', Qt::SkipEmptyParts))
        components.append(componentValue(segment));
    return components;
}

Ordering compareVersions(const QString &first, const QString &second)
{
    const QList<qint64> a = parseVersion(first);
    const QList<qint64> b = parseVersion(second);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 left = i < a.size() ? a[i] : 0;
        const qint64 right = i < b.size() ? b[i] : 0;
        if (left < right)
            return Ordering::ascending;
        if (left > right)
            return Ordering::descending;
    }
    return Ordering::same;
}

} // namespace qelt::AppUpdateService
