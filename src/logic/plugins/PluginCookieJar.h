#pragma once

#include "logic/Json.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <optional>

// The cookie store of one plugin's web view channels. Each plugin source owns its own, so no
// plugin reads or sets another plugin's cookies.
class PluginCookieJar final : public QNetworkCookieJar {
public:
    void clear() { setAllCookies({}); }
    bool hasCookies() const { return !allCookies().isEmpty(); }
    // The cookies for the address, all of them for none, each as the script sees it.
    Json getCookies(const std::optional<QString>& url) const;
    // Builds a cookie from each object and stores them for the origin; throws on a bad cookie.
    void setCookies(const Json& cookies, const std::optional<QString>& origin);

    static Json cookieToJson(const QNetworkCookie& cookie);
};
