#include "view/Theme.h"

#include "states/AppearanceState.h"

#include <QGuiApplication>
#include <QScreen>

Theme::Theme(AppearanceState& appearance, QObject* parent) : QObject(parent), _appearance(&appearance) {
    connect(&appearance, &AppearanceState::changed, this, &Theme::changed);
}

QFont Theme::font() const {
    QStringList families;
    if (_appearance) families << _appearance->fontFamily();
    for (const QString& fallback : {QStringLiteral("Roboto"), QStringLiteral("Lato"), QStringLiteral("Arial")})
        if (!families.contains(fallback)) families << fallback;
    QFont font;
    font.setFamilies(families);
    return font;
}

double Theme::pointSize(double pixels) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    return pixels * 72.0 / dpi;
}

QColor Theme::_lerp(double t) const { return _appearance ? _appearance->lerpBgColor(t) : QColor(); }
