// Reading the session cache file. A history can hold tens of megabytes of
// text, so the file is walked in place (simdjson's on-demand reader) and each
// text becomes a QString straight from its bytes, with no intermediate tree.
#include "models/rules/SessionCacheFile.h"

#include "foundation/Json.h"

#include <QStringDecoder>

#include <simdjson.h>

#include <cmath>
#include <cstring>

namespace qelt::sessioncache {

namespace {

namespace od = simdjson::ondemand;

static_assert(kReadAhead >= qsizetype(simdjson::SIMDJSON_PADDING));

// The document itself is broken: nothing of it is trusted.
struct Malformed
{
    simdjson::error_code code;
};

template<typename T>
T take(simdjson::simdjson_result<T> &&result)
{
    T value;
    if (const auto error = std::move(result).get(value))
        throw Malformed{error};
    return value;
}

od::json_type typeOf(od::value &value)
{
    return take(value.type());
}

// The four escapes JSON allows after "\u".
char16_t hexUnit(const char *p)
{
    char16_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            throw Malformed{simdjson::STRING_ERROR};
        unit = char16_t(unit << 4 | digit);
    }
    return unit;
}

// The text of a JSON string, from its bytes between the quotes. The reader
// has checked that the file is valid UTF-8.
QString unescaped(std::string_view raw)
{
    const char *p = raw.data();
    const char *const end = p + raw.size();
    const auto nextEscape = [&end](const char *from) {
        return static_cast<const char *>(std::memchr(from, '\\', size_t(end - from)));
    };
    const char *escape = nextEscape(p);
    if (!escape)
        return QString::fromUtf8(p, qsizetype(raw.size()));

    // No UTF-8 sequence or escape yields more UTF-16 units than it has bytes.
    QString text(qsizetype(raw.size()), Qt::Uninitialized);
    QChar *out = text.data();
    // Each piece between escapes is whole UTF-8; a U+FEFF opening one is text.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    while (escape) {
        out = utf8.appendToBuffer(out, QByteArrayView(p, escape - p));
        p = escape + 1;
        if (p == end)
            throw Malformed{simdjson::STRING_ERROR};
        switch (*p++) {
        case '"': *out++ = u'"'; break;
        case '\\': *out++ = u'\\'; break;
        case '/': *out++ = u'/'; break;
        case 'b': *out++ = u'\b'; break;
        case 'f': *out++ = u'\f'; break;
        case 'n': *out++ = u'\n'; break;
        case 'r': *out++ = u'\r'; break;
        case 't': *out++ = u'\t'; break;
        case 'u':
            if (end - p < 4)
                throw Malformed{simdjson::STRING_ERROR};
            *out++ = QChar(hexUnit(p));
            p += 4;
            break;
        default:
            throw Malformed{simdjson::STRING_ERROR};
        }
        escape = nextEscape(p);
    }
    out = utf8.appendToBuffer(out, QByteArrayView(p, end - p));
    text.truncate(out - text.constData());
    return text;
}

// A string value's bytes between its quotes, escapes as written; none when
// the value is of another type.
std::optional<std::string_view> rawString(od::value &value)
{
    if (typeOf(value) != od::json_type::string)
        return std::nullopt;
    std::string_view token = value.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
        token.remove_suffix(1);
    if (token.size() < 2 || token.back() != '"')
        throw Malformed{simdjson::STRING_ERROR};
    return token.substr(1, token.size() - 2);
}

// A string value's text; none when the value is of another type.
std::optional<QString> stringValue(od::value &value)
{
    const auto raw = rawString(value);
    return raw ? std::optional<QString>(unescaped(*raw)) : std::nullopt;
}

std::optional<QUuid> uuidValue(od::value &value)
{
    const auto raw = rawString(value);
    if (!raw)
        return std::nullopt;
    // Ids are written as plain ASCII: read from the bytes, no QString between.
    if (raw->find('\\') == std::string_view::npos)
        return json::parseUuid(QUtf8StringView(raw->data(), qsizetype(raw->size())));
    return json::parseUuid(unescaped(*raw));
}

std::optional<double> numberValue(od::value &value)
{
    if (typeOf(value) != od::json_type::number)
        return std::nullopt;
    return take(value.get_double());
}

bool isNull(od::value &value)
{
    return typeOf(value) == od::json_type::null && take(value.is_null());
}

// Calls `visit(key, value)` for each member of an object, in file order.
template<typename Visit>
void forEachMember(od::object object, Visit &&visit)
{
    for (auto entry : object) {
        od::field field = take(std::move(entry));
        const std::string_view key = take(field.unescaped_key());
        visit(key, field.value());
    }
}

template<typename Visit>
void forEachMember(od::value &value, Visit &&visit)
{
    forEachMember(take(value.get_object()), std::forward<Visit>(visit));
}

// A message, or none when it does not decode strictly. Unknown keys are
// ignored; a repeated key counts with its last value.
std::optional<ChatMessage> readMessage(od::value value)
{
    if (typeOf(value) != od::json_type::object)
        return std::nullopt;
    std::optional<QUuid> id;
    std::optional<ChatMessage::Role> role;
    std::optional<QString> content;
    forEachMember(value, [&](std::string_view key, od::value &member) {
        if (key == "content") {
            content = stringValue(member);
        } else if (key == "id") {
            id = uuidValue(member);
        } else if (key == "role") {
            const auto text = stringValue(member);
            role = text ? enumFromString(ChatMessage::kRoles, *text) : std::nullopt;
        }
    });
    if (!id || !role || !content)
        return std::nullopt;
    return ChatMessage{*id, *role, std::move(*content)};
}

using OriginalsInOrder = QList<std::pair<std::optional<QUuid>, APIChatMessage>>;

// The gateway's originals kept with a session: all or none, since a part of
// them would upload a gateway copy that misses messages.
std::optional<OriginalsInOrder> readOriginals(od::value &value)
{
    if (typeOf(value) != od::json_type::array)
        return std::nullopt;
    OriginalsInOrder list;
    bool whole = true;
    for (auto element : take(value.get_array())) {
        od::value entry = take(std::move(element));
        if (typeOf(entry) != od::json_type::object) {
            whole = false;
            continue;
        }
        std::optional<QString> role;
        std::optional<QString> content;
        std::optional<QUuid> id;
        bool idReadable = true;
        forEachMember(entry, [&](std::string_view key, od::value &member) {
            if (key == "content") {
                content = stringValue(member);
            } else if (key == "role") {
                role = stringValue(member);
            } else if (key == "id") {
                id = uuidValue(member);
                idReadable = id.has_value();
            }
        });
        if (!role || !content || !idReadable)
            whole = false;
        else
            list.append({id, APIChatMessage{std::move(*role), std::move(*content)}});
    }
    return whole ? std::optional<OriginalsInOrder>(std::move(list)) : std::nullopt;
}

// A session with the messages that decode; none when its own fields do not.
std::optional<ChatSession> readSession(od::value value, bool &skipped, OriginalsInOrder &originals)
{
    if (typeOf(value) != od::json_type::object)
        return std::nullopt;
    std::optional<QUuid> id;
    std::optional<QString> title;
    std::optional<double> updatedAt;
    bool costReadable = true;
    double cost = 0;
    double judgeSpend = 0; // optional: older caches have none
    std::optional<QList<ChatMessage>> messages;
    bool messagesSkipped = false;
    bool originalsSkipped = false;
    forEachMember(value, [&](std::string_view key, od::value &member) {
        if (key == "id") {
            id = uuidValue(member);
        } else if (key == "title") {
            title = stringValue(member);
        } else if (key == "updatedAt") {
            updatedAt = numberValue(member);
        } else if (key == "totalCostUsd") {
            const auto number = numberValue(member);
            costReadable = number || isNull(member);
            cost = number.value_or(0.0);
        } else if (key == "gatewayOriginals") {
            const auto read = readOriginals(member);
            originalsSkipped = !read;
            originals = read.value_or(OriginalsInOrder());
        } else if (key == "judgeSpendUsd") {
            judgeSpend = numberValue(member).value_or(0.0);
        } else if (key == "messages") {
            messages.reset();
            messagesSkipped = false;
            if (typeOf(member) != od::json_type::array)
                return;
            QList<ChatMessage> list;
            for (auto element : take(member.get_array())) {
                if (auto message = readMessage(take(std::move(element))))
                    list.append(std::move(*message));
                else
                    messagesSkipped = true;
            }
            messages = std::move(list);
        }
    });
    if (!id || !title || !updatedAt || !costReadable || !messages)
        return std::nullopt;
    skipped = skipped || messagesSkipped || originalsSkipped;
    ChatSession session{*id, std::move(*title), std::move(*messages), *updatedAt, cost};
    session.judgeSpendUsd = std::isfinite(judgeSpend) && judgeSpend > 0 ? judgeSpend : 0.0;
    if (session.totalCostUsd == 0.0)
        session.recomputeTotalCost();
    return session;
}

Result<Contents> read(simdjson::padded_string_view json)
{
    od::parser parser;
    od::document document;
    if (const auto error = parser.iterate(json).get(document))
        throw Malformed{error};
    if (take(document.type()) != od::json_type::object)
        return Error::decoding(QStringLiteral("The session cache holds no list of sessions."));

    Contents contents;
    bool haveSessions = false;
    forEachMember(take(document.get_object()), [&](std::string_view key, od::value &member) {
        if (key == "clearedSessionIDs") {
            contents.clearsPending.clear();
            if (typeOf(member) != od::json_type::array) {
                contents.skippedEntries = true;
                return;
            }
            for (auto element : take(member.get_array())) {
                od::value entry = take(std::move(element));
                if (const auto id = uuidValue(entry))
                    contents.clearsPending.insert(*id);
                else
                    contents.skippedEntries = true;
            }
        } else if (key == "selectedSessionID") {
            contents.selectedSessionID.reset();
            if (isNull(member))
                return;
            contents.selectedSessionID = uuidValue(member);
            if (!contents.selectedSessionID)
                contents.skippedEntries = true;
        } else if (key == "sessions") {
            contents.sessions.clear();
            haveSessions = typeOf(member) == od::json_type::array;
            if (!haveSessions)
                return;
            contents.originals.clear();
            for (auto element : take(member.get_array())) {
                OriginalsInOrder originals;
                if (auto session = readSession(take(std::move(element)), contents.skippedEntries, originals)) {
                    if (!originals.isEmpty()) {
                        auto kept = sessions::originalsFromOrder(*session, originals);
                        if (!kept.messages.isEmpty())
                            contents.originals.insert(session->id, std::move(kept));
                    }
                    contents.sessions.append(std::move(*session));
                } else {
                    contents.skippedEntries = true;
                }
            }
        }
    });
    // Past the root object only the end may follow.
    if (const char *rest = nullptr; document.current_location().get(rest) == simdjson::SUCCESS)
        throw Malformed{simdjson::TRAILING_CONTENT};
    if (!haveSessions)
        return Error::decoding(QStringLiteral("The session cache holds no list of sessions."));
    return contents;
}

} // namespace

Result<Contents> decode(const QByteArray &bytes, qsizetype roomAfter)
{
    // A byte-order mark some editors put first is no part of the JSON.
    const qsizetype skip = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const char *json = bytes.constData() + skip;
    const auto size = size_t(bytes.size() - skip);
    try {
        if (roomAfter >= qsizetype(simdjson::SIMDJSON_PADDING))
            return read(simdjson::padded_string_view(json, size, size + size_t(roomAfter)));
        const simdjson::padded_string padded(json, size);
        return read(padded);
    } catch (const Malformed &malformed) {
        return Error::decoding(QStringLiteral("The session cache is not valid JSON: ")
                               + QString::fromUtf8(simdjson::error_message(malformed.code)));
    }
}

} // namespace qelt::sessioncache
