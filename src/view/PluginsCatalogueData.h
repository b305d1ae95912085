#pragma once

#include "logic/Json.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class Logger;

// What the plugin catalogue shows of the plugin server's answers. Every field comes from outside:
// a missing or mistyped one gives an empty text or "<Bad_value>", never a failure.
namespace catalogue {

inline const QString badValue = QStringLiteral("<Bad_value>");

// A value as the page writes it: a text as it is, anything else as its JSON form ("null" for none).
QString textForm(const Json& value);

// Why a catalogue answer cannot be shown (no "plugins" list, "count" not an integer >= 0, "limit"
// not an integer > 0); none when it can.
std::optional<QString> catalogueAnswerError(const Json& answer);
// The ceiling of count / limit; 0 for a limit below 1.
qint64 pageCount(qint64 count, qint64 limit);

// One page button: its text, whether it is the current page, and the page it goes to (none for "...").
struct PageBox {
    QString text;
    bool selected = false;
    std::optional<qint64> target;
    bool operator==(const PageBox&) const = default;
};
QList<PageBox> paginationBoxes(qint64 page, qint64 pages);

struct SortChoice {
    QString orderBy;
    QString orderDirection;
    QString text;
};
// The well-formed entries of "sort_by", in order; each bad one is logged as "Bad sortBy structure".
QList<SortChoice> sortChoices(const Json& answer, Logger& logger);

// One card of the result list.
struct PluginCard {
    QString name;
    bool nameIsText = false;  // the info and download requests need the name as a text
    QString approvedBy;
    QString title;
    QString descr;
    QString downloads;
    std::optional<QString> author;  // none: a deleted account
};
PluginCard pluginCard(const Json& entry);

// One detail line of the info page.
struct InfoLine {
    QString label;
    QString value;
    bool operator==(const InfoLine&) const = default;
};
struct PluginInfoView {
    QString name;
    bool nameIsText = false;
    QString approvedBy;
    QString title;
    QList<InfoLine> lines;
    // The description: Markdown turned into the text view's rich text, else plain text, else none.
    bool isMarkdown = false;
    QString descrHtml;
    QString descrText;
    bool hasDescr() const { return isMarkdown || !descrText.isEmpty(); }
};
PluginInfoView pluginInfoView(const Json& details);

// The longest Markdown description read, in UTF-8 bytes.
inline constexpr qsizetype maxMarkdownBytes = 1024 * 1024;
// Markdown (GitHub dialect, raw HTML kept as text, "<br>" as a hard line break) as rich text for a
// text view. Pictures are never fetched: each shows its alt text.
QString markdownToHtml(QString markdown);

// An absolute http or https address with a host: the only plugin servers the catalogue talks to.
bool isCatalogueServerUrl(const QString& url);
// Links a tap may open: http, https and mailto.
bool isOpenableLink(const QUrl& url);

} // namespace catalogue
