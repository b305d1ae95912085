#pragma once

#include "logic/Item.h"
#include "logic/PageDescr.h"
#include "states/SelectionState.h"

#include <QAbstractListModel>
#include <QList>

class DownloadsState;
class TapHandlers;
class Pictures;

// What every item model of a page works with; all of them outlive the models.
struct ItemsModelLinks {
    TapHandlers& taps;
    SelectionState& selection;
    DownloadsState& downloads;
    // Names the covers.
    Pictures& pictures;
};

// The items of one page section: the rows of the track list or the tiles of one grid section. The
// items are taken once, when the page is shown; marks that change while it shows (downloads,
// selection, learnt durations) change single roles of single rows, never the whole model.
class ItemsModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count CONSTANT)
    Q_PROPERTY(int sectionId READ sectionId CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(bool hasAction READ hasAction CONSTANT)
    Q_PROPERTY(QString actionText READ actionText CONSTANT)
    Q_PROPERTY(bool isBigTile READ isBigTile CONSTANT)
    Q_PROPERTY(int rowsCount READ rowsCount CONSTANT)
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        SubtitleRole,
        PictureRole,
        IsTrackRole,
        LoadingRole,
        SelectedRole,
        DurationRole,
        ArtistRole,
        AlbumRole,
    };

    // `selectionKey` names the view's selection set; `actionSectionIndex` is what the action list
    // is told of the section.
    ItemsModel(ItemsModelLinks links, SectionDescrPtr section, int selectionKey, int actionSectionIndex,
               QObject* parent = nullptr);
    ~ItemsModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The gestures on row `row`; out-of-range rows are ignored.
    Q_INVOKABLE void tap(int row);
    Q_INVOKABLE void longPress(int row);
    // A secondary click passes the pointer's window position; the menu button passes none.
    Q_INVOKABLE void secondaryTap(int row, bool hasPos = false, qreal x = 0, qreal y = 0);
    // Runs the section header's button.
    Q_INVOKABLE void runAction();

    // Re-reads the marks and tells the views of the rows and roles that changed.
    void refresh();

    int count() const { return int(_items.size()); }
    int sectionId() const { return _section->id; }
    QString title() const;
    QString subtitle() const;
    bool hasAction() const;
    QString actionText() const;
    bool isBigTile() const { return _section->isBigTile; }
    // At least 1: a grid of no rows would have no columns.
    int rowsCount() const { return qMax(1, _section->rowsCount); }
    ItemPtr itemAt(int row) const;
    SelectionSet& selectionSet() const { return *_set; }

private:
    struct Marks {
        bool loading = false;
        bool selected = false;
        qint64 seconds = 0;
    };
    Marks _marksOf(int row) const;
    // One dataChanged per run of consecutive rows.
    void _emitRuns(const QList<int>& rows, const QList<int>& roles);

    ItemsModelLinks _links;
    SectionDescrPtr _section;
    ItemList _items;
    int _actionSectionIndex;
    SelectionSetPtr _set;
    QList<Marks> _marks;
};
