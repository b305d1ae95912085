#pragma once

#include "logic/EqPresets.h"
#include "logic/Json.h"
#include "logic/Logger.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QVariant>

#include <functional>
#include <optional>

class Config;
class Equalizer;
class WindowHost;

// The equalizer panel's bands over the equalizer settings read at start-up: one row per band
// (gain and frequency label), the switch, the preset that the gains match and the preset
// chooser. A gain goes to the native equalizer and the settings only when a drag ends or a
// preset is applied. The model outlives the panels, so a preset still being applied when a panel
// closes finishes on the model alone.
class EqualizerModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool errored READ errored NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(bool hasLimits READ hasLimits NOTIFY changed)
    Q_PROPERTY(double minGain READ minGain NOTIFY changed)
    Q_PROPERTY(double maxGain READ maxGain NOTIFY changed)
    Q_PROPERTY(bool hasPresets READ hasPresets NOTIFY changed)
    Q_PROPERTY(int preset READ preset NOTIFY changed)
    Q_PROPERTY(QVariantList presetChoices READ presetChoices NOTIFY changed)
    Q_PROPERTY(QSizeF size READ size NOTIFY changed)

public:
    enum Role { GainRole = Qt::UserRole + 1, LabelRole };

    struct Links {
        // The settings map of AppState: the panel writes the switch and the gains back into it.
        std::function<Json&()> eqSettings;
        // The playback player's equalizer; none when the player has none.
        std::function<Equalizer*()> equalizer;
        // The window's size, for the floating panel.
        std::function<QSizeF()> windowSize;
    };

    EqualizerModel(Config& config, WindowHost& host, Links links, QObject* parent = nullptr);

    // (52 px per band + 36, 400); a width of 400 without a band count (logged).
    static QSizeF calcEqSizes(std::optional<int> numBands);
    Q_INVOKABLE static QSizeF calcEqSizes(const QVariant& numBands);
    // "125 ", "16 K".
    Q_INVOKABLE static QString toHzString(double frequency);
    // The floating panel for a tap at `tapY`: above the tap, 8 px from the right edge, inside the
    // window (top at least 0, shorter and narrower when the window is).
    static QRectF floatingPanelRect(QSizeF panel, double tapY, QSizeF window);

    // Reads the settings again: every panel opening shows the values of that moment.
    Q_INVOKABLE void reload();
    // The switch: the settings map, the native equalizer (not waited for) and "isEqEnabled".
    Q_INVOKABLE void setEnabled(bool enabled);
    // A drag of band `band` ended at `gain`.
    Q_INVOKABLE void setBandGain(int band, double gain);
    // A choice of the preset chooser (an EqPreset value). It supersedes a preset still being
    // applied: that one stops before its next band.
    Q_INVOKABLE void applyPreset(int preset);
    // The now-playing page's dialog and the wide bar's floating panel, which closes when its
    // opener (the wide bar's button) goes with the wide layout.
    Q_INVOKABLE void showEqualizerDialog();
    Q_INVOKABLE void showEqualizerContextMenu(double tapY, QObject* opener = nullptr);
    Q_INVOKABLE void logBuild(const QString& what) { _logger.blue(what); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool errored() const { return _errored; }
    bool isEnabled() const;
    bool hasLimits() const { return _limits.has_value(); }
    double minGain() const { return _limits ? _limits->first : 0.0; }
    double maxGain() const { return _limits ? _limits->second : 0.0; }
    bool hasPresets() const { return _table != nullptr; }
    // The preset the gains match; custom when none does.
    int preset() const;
    // [value, label] of the 17 presets, in enumeration order.
    QVariantList presetChoices() const;
    QSizeF size() const;
    QList<double> gains() const;

Q_SIGNALS:
    void changed();

private:
    Json* _bands() const;
    // Writes the gain into the settings map, saves "EQ.gain-<i>" and waits for the native call; a
    // failing call is logged.
    QCoro::Task<> _setBandGain(int band, double gain);
    static QCoro::Task<> _applyGains(QPointer<EqualizerModel> self, quint64 run, QList<double> gains);

    Config& _config;
    WindowHost& _host;
    Links _links;
    bool _errored = true;
    int _rows = 0;
    std::optional<std::pair<double, double>> _limits;
    const EqPresetTable* _table = nullptr;
    // Numbers the preset applications: only the newest goes on.
    quint64 _presetRun = 0;
    mutable Logger _logger{QStringLiteral("Equalizer: ")};
};
