/*
 * Delivers an event and prunes listeners whose owner is gone; entries are shared pointers, so
 * removal goes by identity and stays right even if the list grew meanwhile.
 */
#include "logic/EventRegistrar.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

void ListenerList::fire(const Json& event) {
    const QList<Entry> snapshot = _entries;
    for (const Entry& entry : snapshot) {
        try {
            if (!(*entry)(event)) _entries.removeOne(entry);
        } catch (...) {
            static Logger logger(QStringLiteral("EventRegistrar: "));
            logger.error(QStringLiteral("Listener failed: ") + exceptionText(std::current_exception()));
        }
    }
}

EventRegistrar& eventRegistrar() {
    static EventRegistrar instance;
    return instance;
}
