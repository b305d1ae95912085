/*
 * Looks up interface texts by property name through Qt's meta-object, fills placeholders, and
 * holds the process-wide current table, which starts as an EnLang.
 */
#include "logic/lang/Lang.h"

#include "logic/Config.h"
#include "logic/lang/EnLang.h"

#include <QMetaProperty>
#include <QUrl>

QString Lang::byField(const QString& fieldName) const {
    const int index = staticMetaObject.indexOfProperty(fieldName.toLatin1().constData());
    // An unknown name gives a null string, not an error.
    if (index < 0) return {};
    return staticMetaObject.property(index).readOnGadget(this).toString();
}

const QStringList& Lang::fieldNames() {
    static const QStringList names = [] {
        QStringList list;
        for (int i = staticMetaObject.propertyOffset(); i < staticMetaObject.propertyCount(); ++i)
            list.append(QString::fromLatin1(staticMetaObject.property(i).name()));
        return list;
    }();
    return names;
}

// Only the first "{}" is replaced: "{} of {}" with "3" gives "3 of {}".
QString Lang::fill(const QString& text, const QString& value) {
    const qsizetype at = text.indexOf(QStringLiteral("{}"));
    if (at < 0) return text;
    return text.left(at) + value + text.mid(at + 2);
}

QString defaultPluginServerWebAddress() {
    return QUrl(QString::fromUtf8(Config::defaultPluginsServerUrl))
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

namespace {
std::shared_ptr<const Lang>& current() {
    static std::shared_ptr<const Lang> table = std::make_shared<const EnLang>();
    return table;
}
} // namespace

// The reference is good only while the table lives; currentLang() shares ownership, so its table
// survives a switch.
const Lang& lang() { return *current(); }
std::shared_ptr<const Lang> currentLang() { return current(); }

void setCurrentLang(std::shared_ptr<const Lang> table) {
    // A null table is ignored, which keeps the dereference in lang() valid.
    if (table) current() = std::move(table);
}
