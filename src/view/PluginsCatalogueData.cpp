/*
 * Turns the plugin server's JSON answers into plain structs and texts that a view can show. Reads
 * go through field(), which gives a null value instead of failing, so the builders only choose a
 * fallback for null or for a wrong type. An answer is meant to pass catalogueAnswerError() before
 * its count and limit reach pageCount() and the page buttons. The info page also runs its readme
 * through markdownToHtml(), which edits a parsed document and not the HTML text.
 */
#include "view/PluginsCatalogueData.h"

#include "logic/Logger.h"
#include "logic/lang/Lang.h"
#include "logic/utils.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <vector>

using namespace Qt::StringLiterals;

namespace catalogue {
namespace {
// Gives a reference into `object`, or to one shared null when the key is absent or `object` is no
// JSON object. The result must not outlive `object`, so don't pass a temporary and keep the
// reference.
const Json& field(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// The "langs_" field when it is present and not null, else the plain one.
const Json& localized(const Json& object, const char* key) {
    // Only null falls back to the plain field: a "langs_" text of "" still wins.
    const Json& own = field(object, (std::string("langs_") + key).c_str());
    return own.is_null() ? field(object, key) : own;
}

std::optional<QString> optionalText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return std::nullopt;
}

// Unlike textForm(), which writes null as "null", this leaves a missing value blank.
QString textOrEmpty(const Json& value) { return value.is_null() ? QString() : textForm(value); }

// A shown text that is neither absent nor "".
std::optional<QString> nonEmpty(const Json& value) {
    if (value.is_null()) return std::nullopt;
    QString text = textForm(value);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// A fraction such as 3.0 is refused. An unsigned number above the qint64 range turns negative in
// get() and so fails the minimum too.
bool isCount(const Json& value, qint64 minimum) {
    return value.is_number_integer() && value.get<qint64>() >= minimum;
}
} // namespace

QString textForm(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    // The replace handler matters: with the default one, dump() throws on a string that holds
    // invalid UTF-8.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The first failed check is the one reported. The limit must be at least 1 because pageCount()
// divides by it, while a count of 0 is a valid empty result.
std::optional<QString> catalogueAnswerError(const Json& answer) {
    if (!answer.is_object()) return u"the answer is not an object"_s;
    if (!field(answer, "plugins").is_array()) return u"no \"plugins\" list"_s;
    if (!isCount(field(answer, "count"), 0)) return u"\"count\" is not an integer of at least 0"_s;
    if (!isCount(field(answer, "limit"), 1)) return u"\"limit\" is not an integer above 0"_s;
    return std::nullopt;
}

// Adds a page for the remainder instead of rounding up with count + limit - 1, which could
// overflow. For 41 entries at 20 a page: 41 / 20 = 2, remainder 1, so 3 pages.
qint64 pageCount(qint64 count, qint64 limit) {
    if (limit < 1 || count < 1) return 0;
    return count / limit + (count % limit ? 1 : 0);
}

// `a` is the current page and `c` the last one. Page 5 of 9 gives < 1 ... 4 [5] 6 ... 9 >. The
// differing thresholds avoid doubles: on page 2 the previous page is already the "1" box, and on
// page 3 nothing lies between 1 and 2, so no dots. With `c` at 0 and `a` at 1 only the selected
// "1" remains.
QList<PageBox> paginationBoxes(qint64 a, qint64 c) {
    QList<PageBox> boxes;
    if (a > 1) boxes << PageBox{u"<"_s, false, a - 1} << PageBox{u"1"_s, false, 1};
    if (a > 3) boxes << PageBox{u"..."_s, false, std::nullopt};
    if (a > 2) boxes << PageBox{QString::number(a - 1), false, a - 1};
    boxes << PageBox{QString::number(a), true, a};
    if (a < c - 1) boxes << PageBox{QString::number(a + 1), false, a + 1};
    if (a < c - 2) boxes << PageBox{u"..."_s, false, std::nullopt};
    if (a < c) boxes << PageBox{QString::number(c), false, c} << PageBox{u">"_s, false, a + 1};
    return boxes;
}

QList<SortChoice> sortChoices(const Json& answer, Logger& logger) {
    QList<SortChoice> choices;
    const Json& sortBy = field(answer, "sort_by");
    // A missing list is normal and is not logged, unlike one of the wrong type.
    if (sortBy.is_null()) return choices;
    if (!sortBy.is_array()) {
        logger.error(u"Bad sortBy structure"_s);
        return choices;
    }
    for (const Json& element : sortBy) {
        const auto orderBy = optionalText(field(element, "order_by"));
        const auto direction = optionalText(field(element, "order_direction"));
        const auto text = optionalText(field(element, "text"));
        if (!orderBy || !direction || !text) {
            logger.error(u"Bad sortBy structure"_s);
            continue;
        }
        choices.append({*orderBy, *direction, *text});
    }
    return choices;
}

PluginCard pluginCard(const Json& entry) {
    PluginCard card;
    const Json& name = field(entry, "name");
    card.nameIsText = name.is_string();
    card.name = textOrEmpty(name);
    card.approvedBy = optionalText(field(entry, "approved_by")).value_or(QString());
    // The first title that is not null wins, so the order of the keys is the order of preference.
    // An empty text also ends the search.
    for (const char* key : {"langs_longtitle", "longtitle", "title"}) {
        const Json& title = field(entry, key);
        if (!title.is_null()) {
            card.title = textForm(title);
            break;
        }
    }
    card.descr = textOrEmpty(localized(entry, "descr"));
    // Not blanked when missing: the card then shows "null".
    card.downloads = textForm(field(entry, "downloads"));
    // Left unset for null, which is how the card tells a deleted account from an author with an
    // empty name.
    const Json& author = field(entry, "author");
    if (!author.is_null()) card.author = textForm(author);
    return card;
}

PluginInfoView pluginInfoView(const Json& details) {
    const Lang& l = lang();
    PluginInfoView view;
    const Json& name = field(details, "name");
    view.nameIsText = name.is_string();
    view.name = textOrEmpty(name);
    view.approvedBy = optionalText(field(details, "approved_by")).value_or(QString());
    view.title = textOrEmpty(localized(details, "title"));

    // Appends a line only when there is text to show. Lines that must appear even for a bad value
    // are appended directly below, and the order of the calls is the order on the page.
    const auto hideEmpty = [&view](const QString& label, const Json& value) {
        if (auto text = nonEmpty(value)) view.lines.append({label, *text});
    };
    hideEmpty(l.Long_title, localized(details, "longtitle"));
    view.lines.append({l.Version, textForm(field(details, "version"))});
    view.lines.append({l.Minimum_app_version, textForm(field(details, "minimum_app_version"))});
    view.lines.append({l.Permissions, optionalText(field(details, "permissions")).value_or(badValue)});
    hideEmpty(l.Homepage, field(details, "homepage"));
    hideEmpty(l.Repository, field(details, "repository"));
    const Json& author = field(details, "author");
    // Only null means a deleted account. An author of "" gets no line at all.
    if (author.is_null()) view.lines.append({l.Author, u"<"_s + l.Deleted_User + u">"_s});
    else hideEmpty(l.Author, author);
    hideEmpty(l.Published_at, field(details, "published_at"));
    const Json& size = field(details, "unpacked_size");
    view.lines.append({l.Unpacked_size, size.is_number_integer() ? formatBytes(size.get<qint64>()) : badValue});
    hideEmpty(l.Downloads__genetive, field(details, "downloads"));

    // A non-empty readme takes the place of the description. One that is missing, empty or not a
    // text leads to the plain description, with isMarkdown left false.
    const auto markdown = optionalText(field(details, "readme_md"));
    if (markdown && !markdown->isEmpty()) {
        view.isMarkdown = true;
        view.descrHtml = markdownToHtml(*markdown);
    } else {
        view.descrText = textOrEmpty(localized(details, "descr"));
    }
    return view;
}

QString markdownToHtml(QString markdown) {
    if (markdown.size() > maxMarkdownBytes / 2) {
        QByteArray bytes = markdown.toUtf8();
        if (bytes.size() > maxMarkdownBytes) markdown = QString::fromUtf8(bytes.left(maxMarkdownBytes));
    }
    // A plain line break is only a space in Markdown, and with HTML off "<br>" would show as it is.
    static const QRegularExpression lineBreak(u"<br\\s*/?>"_s, QRegularExpression::CaseInsensitiveOption);
    // Two spaces before a newline are Markdown's hard line break. This has to happen before
    // parsing, since the parser would keep the tag as literal text.
    markdown.replace(lineBreak, u"  \n"_s);

    QTextDocument document;
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                   QTextDocument::MarkdownNoHTML));
    // Pictures become their alt text (back to front: a replacement shifts what follows it); links
    // get a colour that reads on the dark background.
    struct Span {
        int position;
        int length;
        // Stays empty for links, which need only the range.
        QString alt;
    };
    std::vector<Span> pictures;
    std::vector<std::pair<Span, QTextCharFormat>> links;
    // Ranges are only collected here and changed afterwards, because an edit can split or merge
    // the fragments being walked. A fragment that is both picture and link counts as a picture.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                pictures.push_back({fragment.position(), fragment.length(), format.stringProperty(QTextFormat::ImageAltText)});
            } else if (format.isAnchor()) {
                // Starts from the fragment's own format because setCharFormat() replaces the whole
                // format: the target address and any bold or italic would be lost otherwise.
                QTextCharFormat coloured = format;
                coloured.setForeground(QColor(0x6e, 0xa8, 0xfe));
                coloured.setFontUnderline(true);
                links.push_back({{fragment.position(), fragment.length(), {}}, coloured});
            }
        }
    }
    // Links go first: a new format changes no length, so the picture positions stay right. The
    // other way round, inserted alt texts would shift the link ranges.
    for (const auto& [span, format] : links) {
        QTextCursor cursor(&document);
        cursor.setPosition(span.position);
        cursor.setPosition(span.position + span.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
    }
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        // Replaces the selected picture. The blank format keeps the text from taking over a
        // picture or link format, and an empty alt text just removes the picture.
        cursor.insertText(it->alt, QTextCharFormat());
    }
    // The text view's own font and size, not the document's defaults.
    static const QRegularExpression bodyStyle(u"<body style=\"[^\"]*\">"_s);
    // toHtml() writes the document's default font into the body tag's style, so that style is cut
    // out.
    return document.toHtml().replace(bodyStyle, u"<body>"_s);
}

bool isCatalogueServerUrl(const QString& url) {
    // Strict parsing refuses malformed input instead of repairing it. A bare host name parses as a
    // relative address and is refused as well.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.isRelative() && (scheme == u"http"_s || scheme == u"https"_s) &&
           !parsed.host().isEmpty();
}

// No host is asked for, since a mailto address has none. A relative link has an empty scheme and
// fails the comparison.
bool isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s || scheme == u"mailto"_s);
}

} // namespace catalogue
