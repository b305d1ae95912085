#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

// Operations that need the host platform.

struct LicenseEntry {
    QStringList packages;
    QString text;
};

// Loads the licence text from the asset bundle and registers it; fails when the asset is missing.
QCoro::Task<> addLicense();
// The licences registered so far (shown by the about page).
const QList<LicenseEntry>& registeredLicenses();
