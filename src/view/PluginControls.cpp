/*
 * Shows controls described by a plugin as JSON and runs the plugin's functions when they are used.
 * PluginControls follows the application state and keeps up to two pages, one for the open
 * settings and one for the current source's page, replacing a page when its list, proxy or pool
 * name changes. A page checks its list once when built, then offers the elements as variants.
 * Using a control goes through call and callAsync, which build a script with callCode and run it
 * in the plugin's proxy. The JSON list is shared with its owner, so values written by storeInitial
 * outlast the page.
 */
#include "view/PluginControls.h"

#include "logic/Exception.h"
#include "logic/IsolateMessager.h"
#include "logic/Source.h"
#include "logic/async.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginSource.h"
#include "states/AppState.h"
#include "states/PluginsPages.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
Logger& logger() {
    static Logger l(u"PluginControlsBody: "_s);
    return l;
}

// These types must carry an id, because a call looks up its function in the pool by that id;
// "text" and "space" need none.
const QStringList inputTypes{u"textInput"_s, u"selectInput"_s, u"radioGroupInput"_s, u"checkboxInput"_s,
                             u"switchInput"_s, u"buttonInput"_s};

// The element's id as the pool knows it: a text, or a number written as text.
std::optional<QString> idOf(const Json& element) {
    // Integers are handled before other numbers because the double form keeps six significant
    // digits: 1234567 would become "1.23457e+06" and no longer match its id.
    const auto found = element.find("id");
    if (found == element.end()) return std::nullopt;
    if (found->is_string()) return textOf(*found);
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    if (found->is_number()) return QString::number(found->get<double>());
    return std::nullopt;
}

// Converts nested lists and objects recursively. Integers become doubles as well, and null becomes
// an invalid variant.
QVariant toVariant(const Json& value) {
    if (value.is_string()) return textOf(value);
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>();
    if (value.is_array()) {
        QVariantList list;
        for (const Json& entry : value) list.append(toVariant(entry));
        return list;
    }
    if (value.is_object()) {
        QVariantMap map;
        for (const auto& [key, entry] : value.items()) map.insert(QString::fromStdString(key), toVariant(entry));
        return map;
    }
    return {};
}

// Absent and null both mean "not given".
const Json* given(const Json& element, const char* key) {
    const auto found = element.find(key);
    return found == element.end() || found->is_null() ? nullptr : &*found;
}

// What is wrong with one field, or nothing.
std::optional<QString> badField(const Json& element, const char* key, Json::value_t kind, bool required) {
    const Json* value = given(element, key);
    if (!value) {
        if (required) return u"missing \""_s + QLatin1String(key) + u'"';
        return std::nullopt;
    }
    // number_float stands for any number here: the JSON library gives whole numbers types of their
    // own, so a plain type comparison would refuse a width of 200 and accept 200.5.
    const bool ok = kind == Json::value_t::number_float ? value->is_number() : value->type() == kind;
    if (!ok) return u'"' + QLatin1String(key) + u"\" has the wrong type"_s;
    return std::nullopt;
}

// The list itself is required, but an empty one passes.
std::optional<QString> badPairs(const Json& element) {
    const Json* pairs = given(element, "elements");
    if (!pairs || !pairs->is_array()) return u"\"elements\" is not a list"_s;
    for (const Json& pair : *pairs)
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return u"an entry of \"elements\" is not a pair of texts"_s;
    return std::nullopt;
}

// Gives the first problem found, with the id checked before the other fields. "Controls type
// error" marks something that is no known control at all; checkControls compares against this
// exact text, so both must change together.
std::optional<QString> badElement(const Json& element) {
    if (!element.is_object()) return u"Controls type error"_s;
    const Json* typeValue = given(element, "type");
    const QString type = typeValue && typeValue->is_string() ? textOf(*typeValue) : QString();
    using T = Json::value_t;
    constexpr T text = T::string, boolean = T::boolean, number = T::number_float;
    if (inputTypes.contains(type) && !idOf(element)) return u"missing \"id\", or it is not a text"_s;
    std::vector<std::optional<QString>> checks;
    if (type == u"textInput"_s)
        checks = {badField(element, "initial", text, false), badField(element, "hintText", text, false),
                  badField(element, "label", text, false), badField(element, "maxWidth", number, false),
                  badField(element, "isWithCopy", boolean, false)};
    else if (type == u"selectInput"_s)
        checks = {badPairs(element), badField(element, "initial", text, false)};
    else if (type == u"radioGroupInput"_s)
        checks = {badPairs(element), badField(element, "initial", text, true)};
    else if (type == u"checkboxInput"_s || type == u"switchInput"_s)
        checks = {badField(element, "initial", boolean, true), badField(element, "text", text, false)};
    else if (type == u"buttonInput"_s)
        checks = {badField(element, "text", text, true)};
    else if (type == u"text"_s)
        checks = {badField(element, "text", text, true), badField(element, "fontSize", number, false)};
    else if (type == u"space"_s)
        checks = {badField(element, "width", number, false), badField(element, "height", number, false)};
    else
        return u"Controls type error"_s;
    for (const auto& check : checks)
        if (check) return check;
    return std::nullopt;
}

// A size within [low, high]; none for a value that is no number at all.
std::optional<double> bounded(double value, double low, double high) {
    // NaN has to be caught first, since clamp's comparisons are all false for it and would hand it
    // back unchanged. Infinities need no such case: they end at a bound.
    if (std::isnan(value)) return std::nullopt;
    return std::clamp(value, low, high);
}
} // namespace

// Without a value the argument stays empty and the script calls fn(); with true it calls fn(true).
// The three texts are filled in by one arg call, because chained calls would also replace a "%2"
// that happens to stand inside the pool name or the id.
QString PluginControlsBody::callCode(const QString& poolName, const QString& id, const std::optional<Json>& value) {
    QString argument;
    if (value) argument = value->is_boolean() ? (value->get<bool>() ? u"true"_s : u"false"_s) : jsLiteral(*value);
    return u"velmora.logger.warn(\"controls\", \"pool: \" + %1);\n"
           u"const fn = velmora._poolManager.getPool(%1).get(%2);\n"
           u"return await fn(%3);"_s.arg(jsLiteral(poolName), jsLiteral(id), argument);
}

// Stops at the first bad element and names its index, counted from zero: a third element of type
// "text" without its text gives Element 2: missing "text". The general type error is returned
// without an index.
std::optional<QString> PluginControlsBody::checkControls(const Json& controls) {
    if (!controls.is_array()) return u"Controls type error"_s;
    for (size_t i = 0; i < controls.size(); ++i)
        if (auto bad = badElement(controls[i])) {
            if (*bad == u"Controls type error"_s) return bad;
            return u"Element %1: %2"_s.arg(i).arg(*bad);
        }
    return std::nullopt;
}

// Starts from a full copy, then overwrites what needs adjusting: the id becomes text even if it
// was a number, and sizes are pulled into range, so a fontSize of 200 is shown as 96 and one of 2
// as 6. The JSON itself is not changed.
QVariantMap PluginControlsBody::shownElement(const Json& element) {
    QVariantMap shown = toVariant(element).toMap();
    if (const auto id = idOf(element)) shown.insert(u"id"_s, *id);
    const auto bound = [&](const char* key, double low, double high) {
        const Json* value = given(element, key);
        if (!value || !value->is_number()) return;
        if (const auto size = bounded(value->get<double>(), low, high))
            shown.insert(QLatin1String(key), *size);
        else
            shown.remove(QLatin1String(key));
    };
    bound("maxWidth", 0, 4096);
    bound("width", 0, 4096);
    bound("height", 0, 4096);
    bound("fontSize", 6, 96);
    return shown;
}

// The list must not be null, as it is read at once. The proxy is held weakly, so a page that
// lingers does not keep the plugin's engine alive.
PluginControlsPage::PluginControlsPage(std::shared_ptr<Json> controls, std::weak_ptr<DartJsProxy> proxy,
                                       QString poolName, QObject* parent)
    : QObject(parent), _controls(std::move(controls)), _proxy(std::move(proxy)), _poolName(std::move(poolName)) {
    if (const auto bad = PluginControlsBody::checkControls(*_controls)) {
        _error = *bad;
        logger().error(u"Controls rejected: "_s + _error);
    }
}

// Built anew at each call, so it includes values written by storeInitial. A rejected list shows
// nothing, not even its valid elements.
QVariantList PluginControlsPage::elements() const {
    QVariantList elements;
    if (_error.isEmpty())
        for (const Json& element : *_controls) elements.append(PluginControlsBody::shownElement(element));
    return elements;
}

// Compares identity, not content: values stored into the same list keep the page, while an equal
// list in a new object replaces it.
bool PluginControlsPage::isBuiltFrom(const Json* controls, const DartJsProxy* proxy, const QString& poolName) const {
    return _controls.get() == controls && _proxy.lock().get() == proxy && _poolName == poolName;
}

// A boolean stays a boolean, undefined means a call without argument, and anything else is passed
// as text, so the number 3 arrives as "3".
void PluginControlsPage::call(int index, const QJSValue& value, const QJSValue& done) {
    std::optional<Json> argument;
    if (value.isBool()) argument = Json(value.toBool());
    else if (!value.isUndefined()) argument = jsonText(value.toString());
    const QPointer<QJSEngine> engine = qjsEngine(this);
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine, while captures would be gone with the lambda object once this method returns.
    auto reporting = [](QCoro::Task<bool> calling, QPointer<QJSEngine> engine, QJSValue done) -> QCoro::Task<> {
        const bool ok = co_await std::move(calling);
        // The engine may have been destroyed during the wait, and a JS callback cannot run without
        // it. A caller that passes no function gets no report.
        if (engine && done.isCallable()) done.call({QJSValue(ok)});
    };
    startWithoutWaiting(reporting(callAsync(index, std::move(argument)), engine, done), u"control call"_s, logger());
}

QCoro::Task<bool> PluginControlsPage::callAsync(int index, std::optional<Json> value) {
    // Held across the call: the description may be replaced or this page freed meanwhile.
    const std::shared_ptr<Json> controls = _controls;
    const std::shared_ptr<DartJsProxy> proxy = _proxy.lock();
    const QString poolName = _poolName;
    // Read before the wait, so the log message below can still name the control.
    const std::optional<QString> id =
        index >= 0 && size_t(index) < controls->size() ? idOf((*controls)[size_t(index)]) : std::nullopt;
    try {
        // Thrown inside the try so that a bad index or a vanished plugin ends like a failing
        // script: logged, and reported as false.
        if (!id) throw AppException(u"No control %1"_s.arg(index));
        if (!proxy) throw AppException(u"The plugin is gone"_s);
        auto running = proxy->runCodeInAsyncFunc(PluginControlsBody::callCode(poolName, *id, value));
        co_await std::move(running);
        co_return true;
    } catch (...) {
        logger().error(u"Control \"%1\" of pool \"%2\" failed: %3"_s.arg(id.value_or(QString()), poolName,
                                                                       exceptionText(std::current_exception())));
    }
    co_return false;
}

// Writes the user's input into the shared list, so that a page built later from the same list
// starts with it. The index and object checks are needed because a rejected list can hold elements
// of any kind.
void PluginControlsPage::storeInitial(int index, const QVariant& value) {
    if (index < 0 || size_t(index) >= _controls->size() || !(*_controls)[size_t(index)].is_object()) return;
    (*_controls)[size_t(index)]["initial"] =
        value.typeId() == QMetaType::Bool ? Json(value.toBool()) : jsonText(value.toString());
}

PluginControls::PluginControls(AppState& appState, QObject* parent) : QObject(parent), _appState(appState) {
    connect(&_appState, &AppState::changed, this, &PluginControls::update);
    // The state may already have a page open, and its signal would come only with the next change.
    update();
}

// Runs at every state change, so it must be cheap when nothing relevant changed: _replace compares
// first, and a signal goes out just for the page that was really swapped, which spares the other
// one's inputs a rebuild.
void PluginControls::update() {
    std::shared_ptr<PluginSource> settingsSource;
    PluginsPages& pages = _appState.pluginsPages();
    // The cast gives null for a source that is no plugin or is absent, and a null source clears
    // the page below, as closed settings do.
    if (pages.isSettingsOpen())
        settingsSource = std::dynamic_pointer_cast<PluginSource>(_appState.sources().value(pages.selectedPluginId));
    const bool settingsNew =
        settingsSource ? _replace(_settingsPage, settingsSource->settingsControlsList(), settingsSource->proxy(), settingsPool)
                       : _replace(_settingsPage, nullptr, nullptr, {});
    if (settingsNew) {
        // Invalid UTF-8 from a plugin is replaced in the log; the library's default handler would
        // throw here and stop the update before the signal.
        if (_settingsPage)
            logger().log(u"settingsControls: "_s + QString::fromStdString(_settingsPage->controls()->dump(
                                                       -1, ' ', false, Json::error_handler_t::replace)));
        Q_EMIT settingsPageChanged();
    }

    const auto source = std::dynamic_pointer_cast<PluginSource>(_appState.sources().value(_appState.currentSourceId()));
    // Null when the source shows some other kind of page, which then removes the controls page.
    const auto page = source ? std::dynamic_pointer_cast<ControlsPageDescr>(source->currPage()) : nullptr;
    // The list lives in its page: holding it holds the page.
    const bool sourceNew = page ? _replace(_sourcePage, std::shared_ptr<Json>(page, &page->controls), source->proxy(),
                                           source->currPageId())
                                : _replace(_sourcePage, nullptr, nullptr, {});
    if (sourceNew) Q_EMIT sourcePageChanged();
}

// Returns whether the page changed, so the caller knows to signal. Having no page and no controls
// counts as unchanged; a page that was destroyed elsewhere reads as null and is built again.
bool PluginControls::_replace(QPointer<PluginControlsPage>& page, std::shared_ptr<Json> controls,
                              const std::shared_ptr<DartJsProxy>& proxy, const QString& poolName) {
    if (page ? page->isBuiltFrom(controls.get(), proxy.get(), poolName) : !controls) return false;
    if (page) {
        // Inputs of the old page may still write back: the engine frees it once none refers to it.
        page->setParent(nullptr);
        // The engine does not collect an object that has a parent, which is why the parent is
        // cleared first. A page QML has not touched has no engine to free it, so it is deleted
        // through the event loop.
        if (qjsEngine(page)) QJSEngine::setObjectOwnership(page, QJSEngine::JavaScriptOwnership);
        else page->deleteLater();
    }
    // The new page is a child of this object and so stays owned by C++ until it is replaced in
    // turn.
    page = controls ? new PluginControlsPage(std::move(controls), proxy, poolName, this) : nullptr;
    return true;
}
