/*
 * Answers the Source interface with fixed values, so a test can subclass it and replace single
 * methods. Apart from id, navType and currPage, which return the constructor's arguments and page,
 * the answers are constants, and the asynchronous methods finish without suspending.
 */
#pragma once

#include "logic/GroupItem.h"
#include "logic/PageDescr.h"
#include "logic/Source.h"

#include <QCoroTask>

#include <utility>

// A music source that does nothing and shows `page`: tests override only what they look at.
class StubSource : public Source {
public:
    explicit StubSource(QString id = QStringLiteral("FsSource"), NavType nav = NavType::none)
        : nav(nav), _id(std::move(id)) {}
    // Public and read on each call, so a test can change it at any time.
    NavType nav;
    // Null until a test sets it, and currPage then answers null too.
    PageDescrPtr page;

    QString id() const override { return _id; }
    NavType navType() const override { return nav; }
    bool isShowSearch() const override { return false; }
    bool isShowPreloader() const override { return false; }
    QString errorText() const override { return {}; }
    QStringList rightControls() const override { return {}; }
    int currTabIdx() const override { return 0; }
    int currSearchTabIdx() const override { return 0; }
    QList<TabDescr> getTabs() const override { return {}; }
    QStringList getSearchTabs() const override { return {}; }
    PageDescrPtr currPage() const override { return page; }
    // The co_return makes the empty body a coroutine, which is what yields a finished task to
    // await.
    QCoro::Task<> chooseTabAsync(int) override { co_return; }
    QCoro::Task<> chooseSearchTabAsync(int) override { co_return; }
    QCoro::Task<> chooseGroupAsync(std::shared_ptr<GroupItem>) override { co_return; }
    QCoro::Task<> chooseSourceAsync() override { co_return; }
    QCoro::Task<> reloadAsync() override { co_return; }
    QCoro::Task<> searchAsync(QString) override { co_return; }
    // Answers no list at all, which a caller can tell from an empty list.
    QCoro::Task<std::optional<QStringList>> getSuggestionsAsync(QString) override { co_return std::nullopt; }
    bool canBack() const override { return false; }
    // Answers true although canBack says false; a test that depends on going back has to override
    // both.
    bool back() override { return true; }
    QCoro::Task<QList<ItemAction>> buildActionsAsync(IndexedItem, int) override { co_return QList<ItemAction>{}; }
    QCoro::Task<QList<ItemAction>> buildMultiActionsAsync(SortedSelection, std::function<void()>) override {
        co_return QList<ItemAction>{};
    }
    QCoro::Task<> triggerEventAsync(QString, SourceEventArgs) override { co_return; }
    QCoro::Task<bool> seekAsync(qint64) override { co_return false; }
    QCoro::Task<> setPlaybackSourceAsync(MusicItemPtr) override { co_return; }

private:
    QString _id;
};
