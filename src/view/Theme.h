#pragma once

#include "logic/lang/Lang.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

class AppearanceState;

// What the theme adds to the appearance state for the window: the font with its fallbacks, and the
// fixed colours of the dark scheme.
class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QFont font READ font NOTIFY changed)
    // The log view's: monospace at 12 px, with an emoji font for the pictographs of log prefixes.
    Q_PROPERTY(QFont logFont READ logFont CONSTANT)
    // The current text table: a language change re-reads every text bound to it.
    Q_PROPERTY(Lang lang READ lang NOTIFY changed)
    Q_PROPERTY(QColor errorColor READ errorColor CONSTANT)
    Q_PROPERTY(QColor onPrimaryColor READ onPrimaryColor CONSTANT)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor CONSTANT)
    // Tints of the background the shared parts use besides the appearance state's own.
    Q_PROPERTY(QColor chipColor READ chipColor NOTIFY changed)
    Q_PROPERTY(QColor chipCrossColor READ chipCrossColor NOTIFY changed)
    Q_PROPERTY(QColor disabledColor READ disabledColor NOTIFY changed)
    Q_PROPERTY(QColor scrollThumbColor READ scrollThumbColor NOTIFY changed)
    // Whether the window shows the wallpaper now (the wide layout draws it and says so).
    Q_PROPERTY(bool wallpaperShown READ wallpaperShown WRITE setWallpaperShown NOTIFY menuColorChanged)
    // The box of the action menus and the small menus: translucent over a shown wallpaper, the
    // opaque background elsewhere (a menu carried into the narrow layout, which shows none).
    Q_PROPERTY(QColor menuColor READ menuColor NOTIFY menuColorChanged)
public:
    explicit Theme(AppearanceState& appearance, QObject* parent = nullptr);

    // The appearance's family, then "Roboto", "Lato" and "Arial": a missing family falls through.
    QFont font() const;
    // The point size that draws `pixels` high: for the sizes between whole pixels (a font's pixel
    // size is whole), at the screen's logical density, which the text takes its points by.
    Q_INVOKABLE static double pointSize(double pixels);
    // Qt's own file and folder pickers draw their path bar on a fixed white, and a focused control
    // in the palette's highlight: under `overlay`, every such bar takes the background colour of
    // the theme instead, and every picker the primary colour as its highlight; the folder
    // picker's rows draw no fill for the focus alone, which its ring shows (a fill is a pick).
    Q_INVOKABLE void fitFilePickers(QQuickItem* overlay) const;
    // The item when it is a button of a picker whose style shows its focus by no ring (a tool or
    // flat button: the up arrow, the path's folders; a row of the list); null otherwise.
    Q_INVOKABLE static QQuickItem* pickerFocusRingTarget(QQuickItem* item);
    // A row of a picker's list has the ring whenever it has the focus, from the keyboard or not:
    // the list takes the focus on opening and after each arrow.
    Q_INVOKABLE static bool isPickerListRow(QQuickItem* item);
    static QFont logFont();
    Lang lang() const { return ::lang(); }
    QColor errorColor() const { return QColor::fromRgba(0xFFCF6679); }
    QColor onPrimaryColor() const { return Qt::black; }
    QColor backgroundColor() const { return QColor::fromRgba(0xFF121212); }
    QColor chipColor() const { return _lerp(0.04); }
    QColor chipCrossColor() const { return _lerp(0.07); }
    QColor disabledColor() const { return _lerp(0.4); }
    QColor scrollThumbColor() const { return _lerp(0.05); }
    bool wallpaperShown() const { return _wallpaperShown; }
    void setWallpaperShown(bool shown);
    QColor menuColor() const;

Q_SIGNALS:
    void changed();
    void menuColorChanged();

private:
    QColor _lerp(double t) const;

    QPointer<AppearanceState> _appearance;
    bool _wallpaperShown = false;
};
