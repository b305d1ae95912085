/*
 * Renders a source as text through one lambda per variant alternative, so an alternative without a
 * lambda does not compile.
 */
#include "pelloq/PlayerSource.h"

namespace {
// The using line is needed: call operators inherited from several lambdas would otherwise be
// ambiguous.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
} // namespace

QString toString(const PlayerSource& source) {
    return std::visit(Overloaded{
                          [](const UrlSource& s) { return QStringLiteral("UrlSource(url: ") + s.url + QLatin1Char(')'); },
                          [](const DeviceFileSource& s) {
                              return QStringLiteral("DeviceFileSource(path: ") + s.path + QLatin1Char(')');
                          },
                          [](const ByteStreamSource&) { return QStringLiteral("ByteStreamSource()"); },
                      },
                      source);
}

QString toString(const std::optional<PlayerSource>& source) {
    // `*source` is a plain PlayerSource, so the overload above is picked, not this one again.
    return source ? toString(*source) : QStringLiteral("null");
}
