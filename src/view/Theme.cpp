#include "view/Theme.h"

#include "states/AppearanceState.h"
#include "view/PickerFocus.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <functional>

Theme::Theme(AppearanceState& appearance, QObject* parent) : QObject(parent), _appearance(&appearance) {
    connect(&appearance, &AppearanceState::changed, this, &Theme::changed);
    connect(&appearance, &AppearanceState::changed, this, &Theme::menuColorChanged);
}

void Theme::setWallpaperShown(bool shown) {
    if (_wallpaperShown == shown) return;
    _wallpaperShown = shown;
    Q_EMIT menuColorChanged();
}

QColor Theme::menuColor() const {
    if (!_appearance) return {};
    return _wallpaperShown ? _appearance->overBgColorWithAlpha() : QColor::fromRgba(_appearance->color(ColorType::bg));
}

QFont Theme::font() const {
    QStringList families;
    if (_appearance) {
        // A font file is known by its path, a substitution for the families inside it. Qt tries a
        // font's substitutions only after all of its families, so the fallbacks below would win:
        // the file's own families go first.
        const QString chosen = _appearance->fontFamily();
        const QStringList inFile = QFont::substitutes(chosen);
        if (inFile.isEmpty()) families << chosen;
        // Qt keeps substitutions in lower case: the database's spelling reads better where shown.
        const QStringList known = QFontDatabase::families();
        for (const QString& family : inFile) {
            const auto spelled = std::find_if(known.begin(), known.end(),
                                              [&](const QString& k) { return k.compare(family, Qt::CaseInsensitive) == 0; });
            families << (spelled != known.end() ? *spelled : family);
        }
    }
    for (const QString& fallback : {QStringLiteral("Roboto"), QStringLiteral("Lato"), QStringLiteral("Arial")})
        if (!families.contains(fallback, Qt::CaseInsensitive)) families << fallback;
    QFont font;
    font.setFamilies(families);
    return font;
}

double Theme::pointSize(double pixels) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    return pixels * 72.0 / dpi;
}

void Theme::fitFilePickers(QQuickItem* overlay) const {
    if (!overlay || !_appearance) return;
    const QColor background = _appearance->lerpBgColor(0.04);
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->inherits("QQuickFolderBreadcrumbBar"))
            if (auto* bar = item->property("background").value<QQuickItem*>()) bar->setProperty("color", background);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    for (QQuickItem* popup : overlay->childItems()) {
        if (!PickerFocus::isPicker(popup)) continue;
        // The style draws a focused control's glyph, text and ring in the highlight colour, in the
        // window's palette a faint tint of the background: the focused glyph would vanish.
        if (auto* palette = popup->property("palette").value<QObject*>())
            palette->setProperty("highlight", QColor::fromRgba(_appearance->color(ColorType::primary)));
        // The folder picker's ringed row is no picked one: the style fills a row that has the
        // focus from Tab as it fills a picked one, only without the tint. Its rows keep the list's
        // background then, and the ring alone shows the focus.
        QObject* dialog = popup->parent();
        auto* list = dialog && dialog->metaObject()->indexOfProperty("selectedFolder") >= 0
                         ? dialog->property("contentItem").value<QQuickItem*>() : nullptr;
        if (auto* rows = list ? list->property("palette").value<QObject*>() : nullptr)
            rows->setProperty("light", QColor::fromRgba(_appearance->color(ColorType::bg)));
        walk(popup);
    }
}

QQuickItem* Theme::pickerFocusRingTarget(QQuickItem* item) {
    if (!item || !item->inherits("QQuickAbstractButton")) return nullptr;
    // A non-flat button's own background draws the ring; a list row's only tints the chosen row.
    if (!PickerFocus::isListRow(item) && !item->inherits("QQuickToolButton") && !item->property("flat").toBool()) return nullptr;
    return PickerFocus::pickerOf(item) ? item : nullptr;
}

bool Theme::isPickerListRow(QQuickItem* item) { return PickerFocus::isListRow(item); }

QFont Theme::logFont() {
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace"), QStringLiteral("Noto Color Emoji")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(12);
    return font;
}

QColor Theme::_lerp(double t) const { return _appearance ? _appearance->lerpBgColor(t) : QColor(); }
