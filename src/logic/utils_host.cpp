#include "logic/utils_host.h"

#include "logic/Exception.h"

#include <QFile>

namespace {
QList<LicenseEntry>& licenses() {
    static QList<LicenseEntry> list;
    return list;
}

QString loadAssetAsString(const QString& name) {
    QFile file(QStringLiteral(":/") + name);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("Unable to load asset: ") + name);
    return QString::fromUtf8(file.readAll());
}
} // namespace

QCoro::Task<> addLicense() {
    const QString text = loadAssetAsString(QStringLiteral("assets/LICENSE"));
    licenses().append({QStringList{QStringLiteral("corvane")}, text});
    co_return;
}

const QList<LicenseEntry>& registeredLicenses() {
    return licenses();
}
