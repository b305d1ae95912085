/*
 * Collects licence texts, registers font files and downloads pictures. Licences go into one list
 * that lives as long as the program and is read through a const reference. A download passes
 * through nested coroutines: the outermost turns every exception into a log line and an empty
 * result, the next checks and reads the body, the retry loop repeats failed attempts, and the
 * innermost sends one request. A property set on the reply tells these layers that the size limit,
 * and not the network, ended it.
 */
#include "logic/utils_host.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/network.h"
#include "logic/utils.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace {
QList<LicenseEntry>& licenses() {
    // Created on first use, which avoids any dependence on the order of static initialisation.
    // References to it stay valid, and entries added later show through them.
    static QList<LicenseEntry> list;
    return list;
}

QString loadAssetAsString(const QString& name) {
    // The ":/" prefix makes QFile read from the resources built into the program.
    QFile file(QStringLiteral(":/") + name);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("Unable to load asset: ") + name);
    return QString::fromUtf8(file.readAll());
}

QByteArray readFont(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(file.errorString() + QStringLiteral(": ") + path);
    const QByteArray bytes = file.readAll();
    // readAll() cannot report a failure itself; without this check a read that broke off would
    // pass as a shorter font.
    if (file.error() != QFileDevice::NoError) throw AppException(file.errorString() + QStringLiteral(": ") + path);
    return bytes;
}
} // namespace

// Nothing here suspends, so the work is done when the call returns, and an exception is kept in
// the task until it is awaited. A second call would append every entry again.
QCoro::Task<> addLicense() {
    const QString text = loadAssetAsString(QStringLiteral("assets/LICENSE"));
    licenses().append({QStringList{QStringLiteral("corvane")}, text});
    // The npm packages bundled into the plugin engines' libraries, then other code built into the
    // player: one file per package, named after it.
    for (const QString& folder : {QStringLiteral("assets/corvane_js_libs/licenses"), QStringLiteral("assets/licenses")}) {
        // Sorting by name gives a stable order. completeBaseName() removes the last suffix only,
        // so "a.b.txt" is listed as "a.b". A folder that does not exist simply yields no entries.
        for (const QString& file : QDir(QStringLiteral(":/") + folder).entryList(QDir::Files, QDir::Name))
            licenses().append({QStringList{QFileInfo(file).completeBaseName()}, loadAssetAsString(folder + u'/' + file)});
    }
    // The window's icon font.
    licenses().append({QStringList{QStringLiteral("phosphor-icons")}, loadAssetAsString(QStringLiteral("assets/fonts/phosphor/LICENSE"))});
    co_return;
}

const QList<LicenseEntry>& registeredLicenses() {
    return licenses();
}

QCoro::Task<std::optional<QString>> loadFont(const QString& family, const QString& path) {
    // The match is case-sensitive and concerns the name only; whether the content is a font is
    // decided at registration.
    static const QRegularExpression fontFile(QStringLiteral("\\.(ttf|otf)\\z"));
    if (!fontFile.match(path).hasMatch()) {
        const QString text = QStringLiteral("File must have \"ttf\" or \"otf\" extension.");
        gLogger().warn(text);
        co_return text;
    }
    QString error;
    try {
        const int id = QFontDatabase::addApplicationFontFromData(readFont(path));
        if (id < 0) throw AppException(QStringLiteral("the font data could not be registered: ") + path);
        // Qt names a font by the family inside the file; the substitution makes `family` select it.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // Substitutions add up, so an earlier font loaded under the same name would otherwise stay
        // first in the list. No new one is needed when the file already contains that family name.
        QFont::removeSubstitutions(family);
        if (!families.contains(family)) QFont::insertSubstitutions(family, families);
        co_return std::nullopt;
    } catch (...) {
        error = exceptionText(std::current_exception());
    }
    const QString text = QStringLiteral("------------\nError loading font: ") + error + QLatin1Char('.');
    gLogger().warn(text);
    co_return text;
}

namespace {
// A coroutine resumes from within the reply's own finished signal, and Qt forbids deleting the
// sender there. deleteLater() leaves the deletion to the event loop.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// Set by limitBody() and read by fetchOnce() and downloadPicture(), which could not otherwise tell
// this abort from another cancelled request.
const char* const bodyTooLargeProperty = "corvaneBodyTooLarge";

// Ends the reply once its body (announced or received) passes `maxBytes`.
void limitBody(QNetworkReply* reply, qint64 maxBytes) {
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        // An unknown length is reported as -1 and passes, so the received count decides then. The
        // limit is inclusive: 20'971'520 bytes are accepted, and one more ends the reply.
        if (received <= maxBytes && total <= maxBytes) return;
        if (reply->property(bodyTooLargeProperty).toBool()) return;
        // The mark must come before abort(), which emits signals at once: the waiting coroutine
        // may resume inside that call and has to find it, and a nested progress signal must stop
        // at the check above.
        reply->setProperty(bodyTooLargeProperty, true);
        reply->abort();
    });
}

ReplyPtr startPictureGet(const QString& url, QNetworkAccessManager& client) {
    // Plugins give picture addresses as browsers take them (`|` or `{` in a query, say).
    const QUrl parsed(url);
    if (!parsed.isValid()) throw AppException(QStringLiteral("Exception: Invalid address: \"") + url + QLatin1Char('"'));
    if (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))
        throw AppException(QStringLiteral("Exception: Only http and https pictures are downloaded: \"") + url +
                           QLatin1Char('"'));
    if (parsed.host().isEmpty())
        throw AppException(QStringLiteral("Exception: Invalid address: \"") + url + QLatin1Char('"'));
    ReplyPtr reply(client.get(QNetworkRequest(parsed)));
    // Connected before control goes back to the event loop, so no progress signal is missed.
    limitBody(reply.get(), maxPictureBytes);
    return reply;
}

// One attempt: the finished reply with status 200 (its body may still have failed), or an exception.
QCoro::Task<ReplyPtr> fetchOnce(const QString& url, QNetworkAccessManager& client) {
    ReplyPtr reply = startPictureGet(url, client);
    co_await reply.get();
    // Comes back as a result and not as an exception, which ends the retry loop: another attempt
    // would meet the same large body.
    if (reply->property(bodyTooLargeProperty).toBool()) co_return reply;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived at all, for example because the connection failed.
    if (!status.isValid()) throw AppException(QStringLiteral("Exception: ") + replyErrorText(*reply));
    // Other success codes, such as 204, count as failures too.
    if (status.toInt() != 200)
        throw AppException(QStringLiteral("Exception: Bad status: ") + QString::number(status.toInt()) +
                           QStringLiteral(" for \"") + url + QLatin1Char('"'));
    co_return reply;
}

// An address that startPictureGet() rejects also goes through all three attempts, since that check
// is part of an attempt.
QCoro::Task<ReplyPtr> fetchWithRetry(const QString& url, QNetworkAccessManager& client, const RetryWait& wait) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) gLogger().log(QStringLiteral("_fetchWithRetry retrying: ") + QString::number(attempt));
        // Carried out of the handler because C++ does not allow co_await inside a catch block, and
        // the pause below needs it.
        QString error;
        try {
            co_return co_await fetchOnce(url, client);
        } catch (...) {
            error = exceptionText(std::current_exception());
        }
        gLogger().warn(error);
        if (attempt < 3) {
            gLogger().warn(QStringLiteral("Retrying"));
            // Gives (1 + 1) * 200 = 400 ms after the first attempt and 600 ms after the second;
            // the third has no pause after it.
            co_await wait(std::chrono::milliseconds((attempt + 1) * 200));
        }
    }
    // The causes are found in the warnings logged above; this text names none of them.
    throw AppException(QStringLiteral("Exception: Failed fetch after 3 attempts"));
}

// A coarse timer may end up to 5 % early; the waits between attempts are meant as given.
QCoro::Task<> preciseSleep(std::chrono::milliseconds pause) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(pause);
    co_await timer;
}

std::optional<QString> mimeOfContentType(const QByteArray& header) {
    // Parameters are cut off and the case is folded, since the picture tables compare exactly:
    // "Image/PNG; q=1" becomes "image/png". A missing header reads as empty and gives none, which
    // leads to the default type.
    const QString mime = QString::fromLatin1(header).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return mime.isEmpty() ? std::nullopt : std::optional<QString>(mime);
}

QCoro::Task<PictureTag> downloadPicture(const QString& url, QNetworkAccessManager& client, const RetryWait& wait) {
    const ReplyPtr reply = co_await fetchWithRetry(url, client, wait);
    // Tested before error(), because the abort sets an error as well and its text would hide the
    // real reason.
    if (reply->property(bodyTooLargeProperty).toBool())
        throw AppException(QStringLiteral("Exception: Picture body is larger than ") + QString::number(maxPictureBytes) +
                           QStringLiteral(" bytes: \"") + url + QLatin1Char('"'));
    // Status 200 had arrived but the body broke off. This lies outside the retry loop, so it is
    // not tried again.
    if (reply->error() != QNetworkReply::NoError)
        throw AppException(QStringLiteral("Exception: ") + replyErrorText(*reply));
    const QByteArray bytes = reply->readAll();
    co_return bytesToPictureTag(bytes, mimeOfContentType(reply->rawHeader("Content-Type")));
}
} // namespace

// The address and the client are held by reference while the task is suspended, so both must live
// until it finishes. The wait function is a copy owned by this coroutine, and the inner ones refer
// to it.
QCoro::Task<std::optional<PictureTag>> downloadPictureAsync(const QString& url, QNetworkAccessManager& client,
                                                            RetryWait wait) {
    if (!wait) wait = preciseSleep;
    QString error;
    try {
        co_return co_await downloadPicture(url, client, wait);
    } catch (...) {
        error = exceptionText(std::current_exception());
    }
    gLogger().error(QStringLiteral("downloadPicture(): Exception downloading image data: ") + error);
    co_return std::nullopt;
}

QCoro::Task<bool> requestAudioPermission() {
    co_return true;
}
