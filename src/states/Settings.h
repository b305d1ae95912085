#pragma once

#include <QString>

// Where the Settings page stands: its sub-page, kept across visits.
class Settings {
public:
    static inline const QString mainPage = QStringLiteral("Main");
    static inline const QString keyBindingsPage = QStringLiteral("KeyBindings");
    static inline const QString logPage = QStringLiteral("Log");

    const QString& page() const { return _page; }
    void open(const QString& page) { _page = page; }

    bool canBack() const { return _page != mainPage; }
    // Back to "Main": false when it went back, true when already there.
    bool back();

private:
    QString _page = mainPage;
};
