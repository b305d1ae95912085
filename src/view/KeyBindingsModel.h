#pragma once

#include "logic/Logger.h"
#include "logic/enums.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QMap>
#include <QStringList>

#include <optional>

class AppearanceState;
class BindingsHandler;
class KeyboardHandler;
class WindowHost;

// Every action's label in the current language, made anew on each call.
QMap<KeyboardAction, QString> getActionToLangMap();

// The key-bindings table and the key-mapping dialog's capture (singleton "KeyBindings"). Rows are the
// user mappings in their order (roles "action", "label", "keys"), read again after every edit.
// Add and Change open the dialog with every binding switched off and switch them back on however
// the dialog ends; Remove asks first.
class KeyBindingsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString capturedKeys READ capturedKeys NOTIFY captureChanged)
    Q_PROPERTY(QString conflictsText READ conflictsText NOTIFY captureChanged)

public:
    enum Role { ActionRole = Qt::UserRole + 1, LabelRole, KeysRole };
    // The key names a combination may end in.
    static const QStringList& allowedKeys();
    // The combination of a published key code ("[down] <Ctrl>-K" gives "<Ctrl>-K"), taken apart by its
    // modifier prefixes; none when the key is not an allowed one or Alt is held (no dispatched code
    // carries Alt, so such a mapping could never fire).
    static std::optional<QString> combinationOf(const QString& code);

    KeyBindingsModel(BindingsHandler& bindings, KeyboardHandler& keyboard, WindowHost& host, AppearanceState& appearance,
                     QObject* parent = nullptr);
    ~KeyBindingsModel() override;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Reads the mappings again.
    Q_INVOKABLE void reload();

    Q_INVOKABLE void add(const QString& action);
    Q_INVOKABLE void change(const QString& action, const QString& key);
    Q_INVOKABLE void remove(const QString& action, const QString& key);
    QCoro::Task<> addAsync(QString action);
    QCoro::Task<> changeAsync(QString action, QString key);
    QCoro::Task<> removeAsync(QString action, QString key);

    // ---- The key-mapping dialog
    // Listens to the keyboard's published codes for the action ("" while adding).
    Q_INVOKABLE void startCapture(const QString& actionName);
    Q_INVOKABLE void stopCapture();
    // Takes the captured combination from the actions it conflicts with; answers it, or null.
    Q_INVOKABLE QVariant saveCapture();
    void onKeyCodes(const QString& code);
    QString capturedKeys() const { return _keyCodes.value_or(QString()); }
    QString conflictsText() const;

Q_SIGNALS:
    void captureChanged();

private:
    // Waits for the dialog; none when it gave no combination.
    QCoro::Task<std::optional<QString>> _askCombination(QString actionName);

    BindingsHandler& _bindings;
    KeyboardHandler& _keyboard;
    WindowHost& _host;
    QList<std::pair<QString, QStringList>> _rows;
    QString _langCode; // the labels' language
    QString _captureAction;
    std::optional<QString> _keyCodes;
    QStringList _conflicts;
    Logger _logger{QStringLiteral("KeyBindings: ")};
};
