/*
 * Turns a plugin script's cookie objects into entries of the Qt cookie jar, and stored cookies
 * back into JSON for the script. Setting runs in two passes: each object is checked field by field
 * and built into a QNetworkCookie, and storing begins once the whole list has passed. Reading
 * picks the cookies that match an address, or the whole jar, and converts them one by one. Input
 * that breaks a rule ends in an AppException.
 */
#include "logic/plugins/PluginCookieJar.h"

#include "logic/Exception.h"
#include "logic/plugins/JsText.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>

namespace {
// RFC 6265: a token for the name, cookie-octets for the value, no controls or ";" in the path.
bool isTokenChar(QChar c) {
    return c.unicode() > 0x20 && c.unicode() < 0x7f && !QStringLiteral("()<>@,;:\\\"/[]?={}").contains(c);
}
bool isValueChar(QChar c) {
    return c.unicode() > 0x20 && c.unicode() < 0x7f && !QStringLiteral("\",;\\").contains(c);
}
bool isPathChar(QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7f && c != QLatin1Char(';'); }

// Throws at the first character that `allowed` turns down; `what` is the field name put into the
// message. With mayBeEmpty true an empty text passes, as the loop has nothing to look at.
template <class Pred> void check(const QString& text, const QString& what, Pred allowed, bool mayBeEmpty) {
    if (text.isEmpty() && !mayBeEmpty) throw AppException(QStringLiteral("Cookie %1 is empty").arg(what));
    for (const QChar c : text)
        if (!allowed(c)) throw AppException(QStringLiteral("Cookie %1 has a character cookies do not allow").arg(what));
}

// A missing key and an explicit null both give nullopt, and the caller then leaves that part of
// the cookie unset.
std::optional<QString> optText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return textOf(*found, QString::fromLatin1(key));
}
// Missing and null both read as false, while a text such as "true" or a number such as 1 throws
// instead of being converted.
bool optBool(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return false;
    if (!found->is_boolean()) throw AppException(QStringLiteral("Cookie \"%1\" must be a boolean").arg(QLatin1String(key)));
    return found->get<bool>();
}
} // namespace

Json PluginCookieJar::cookieToJson(const QNetworkCookie& cookie) {
    const QDateTime expires = cookie.expirationDate();
    Json maxAge = nullptr;
    // Seconds left, held at 0 for a time already past: an expiry 90 s ahead gives 90, one 5 s ago
    // gives 0. A session cookie has no valid date, so both maxAge and expiresMs stay null.
    if (expires.isValid()) maxAge = std::max<qint64>(0, QDateTime::currentDateTime().secsTo(expires));
    return Json{{"name", jsonText(QString::fromUtf8(cookie.name()))},
                {"value", jsonText(QString::fromUtf8(cookie.value()))},
                {"path", cookie.path().isEmpty() ? Json(nullptr) : jsonText(cookie.path())},
                {"domain", cookie.domain().isEmpty() ? Json(nullptr) : jsonText(cookie.domain())},
                {"secure", cookie.isSecure()},
                {"httpOnly", cookie.isHttpOnly()},
                {"expiresMs", expires.isValid() ? Json(expires.toMSecsSinceEpoch()) : Json(nullptr)},
                {"maxAge", maxAge},
                {"asString", jsonText(QString::fromUtf8(cookie.toRawForm()))}};
}

Json PluginCookieJar::getCookies(const std::optional<QString>& url) const {
    const QList<QNetworkCookie> cookies = url ? cookiesForUrl(QUrl(*url)) : allCookies();
    Json list = Json::array();
    for (const auto& cookie : cookies) list.push_back(cookieToJson(cookie));
    return list;
}

void PluginCookieJar::setCookies(const Json& cookies, const std::optional<QString>& origin) {
    if (!cookies.is_array()) throw AppException(QStringLiteral("\"cookies\" must be a list"));
    // Nothing is stored while this list is being filled, so a bad third cookie keeps the first two
    // out of the jar as well.
    QList<QNetworkCookie> built;
    for (const Json& object : cookies) {
        if (!object.is_object()) throw AppException(QStringLiteral("A cookie must be an object"));
        const QString name = textOf(object.value("name", Json()), QStringLiteral("name"));
        const QString value = textOf(object.value("value", Json()), QStringLiteral("value"));
        check(name, QStringLiteral("name"), isTokenChar, false);
        check(value, QStringLiteral("value"), isValueChar, true);
        QNetworkCookie cookie(name.toUtf8(), value.toUtf8());
        if (const auto path = optText(object, "path")) {
            check(*path, QStringLiteral("path"), isPathChar, true);
            cookie.setPath(*path);
        }
        if (const auto domain = optText(object, "domain")) {
            check(*domain, QStringLiteral("domain"), isValueChar, true);
            cookie.setDomain(*domain);
        }
        cookie.setSecure(optBool(object, "secure"));
        cookie.setHttpOnly(optBool(object, "httpOnly"));
        const Json maxAge = object.value("maxAge", Json());
        // Counted from now. A negative number gives a date in the past, which makes insertCookie
        // remove a stored cookie of the same name, domain and path.
        if (maxAge.is_number()) cookie.setExpirationDate(QDateTime::currentDateTime().addSecs(maxAge.get<qint64>()));
        else if (!maxAge.is_null()) throw AppException(QStringLiteral("Cookie \"maxAge\" must be a number"));
        const Json expires = object.value("expires", Json());
        // A non-null "expires" only switches this branch on; the time itself is the number in
        // "expiresMs", in milliseconds since the epoch. Coming after maxAge, it wins when both are
        // given.
        if (!expires.is_null()) {
            const Json ms = object.value("expiresMs", Json());
            if (!ms.is_number()) throw AppException(QStringLiteral("Cookie \"expiresMs\" must be a number"));
            cookie.setExpirationDate(QDateTime::fromMSecsSinceEpoch(ms.get<qint64>()));
        }
        built.append(cookie);
    }
    const QUrl originUrl(origin.value_or(QString()));
    for (auto& cookie : built) {
        // normalize fills in a missing domain and path from the origin. Without an origin, the
        // cookie goes to the jar with the fields the script gave it.
        if (originUrl.isValid() && !originUrl.isEmpty()) cookie.normalize(originUrl);
        insertCookie(cookie);
    }
}
