// Cover colour benchmark: a 1000x1000 JPEG cover from bytes to its ambient colours.
//
//   build/bench/color_bench [material-color-utilities package folder]
//
// Measures, over 30 runs each (median, min, max; wall time and this thread's CPU time):
//  - the C++ port (decode at reduced size, quantize, score, scheme) on the calling thread;
//  - the same through AppearanceState::deriveOnWorker, as the appearance state runs it: the
//    user-interface thread only waits in its event loop; goal: under 60 ms;
//  - with a package folder (scripts/setup.sh unpacks it under build/third_party), the reference
//    library itself in a QuickJS engine on the same decoded pixels, the other way we could have
//    taken (3 runs: it is slow).
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/async.h"
#include "logic/materialColor.h"
#include "states/AppearanceState.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>

#include <quickjs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {
using bench::report;
using bench::cpuMs;



// A photo-like 1000x1000 cover: smooth colour fields, a bright disc and grain, so that the sample
// holds thousands of distinct colours as a real cover does.
QByteArray makeCover() {
    QImage image(1000, 1000, QImage::Format_RGB32);
    quint32 grain = 1;
    for (int y = 0; y < 1000; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < 1000; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const double n = int(grain >> 27) - 16;
            double r = 120 + 90 * std::sin(x / 140.0) + n, g = 70 + y / 6.0 + n, b = 160 + 70 * std::cos((x + y) / 210.0) + n;
            if (std::hypot(x - 700, y - 260) < 140) r = 250, g = 215 + n, b = 120;
            line[x] = qRgb(std::clamp(int(r), 0, 255), std::clamp(int(g), 0, 255), std::clamp(int(b), 0, 255));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return jpeg;
}

struct Stats {
    std::vector<double> wall, cpu;
    QString text(const QString& what) const {
        auto sorted = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        const std::vector<double> w = sorted(wall), c = sorted(cpu);
        return QStringLiteral("%1: wall median %2 ms (min %3, max %4); cpu median %5 ms (min %6)")
            .arg(what)
            .arg(w[w.size() / 2], 0, 'f', 1)
            .arg(w.front(), 0, 'f', 1)
            .arg(w.back(), 0, 'f', 1)
            .arg(c[c.size() / 2], 0, 'f', 1)
            .arg(c.front(), 0, 'f', 1);
    }
};

Stats measure(int runs, const std::function<void()>& work) {
    Stats stats;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = cpuMs();
        work();
        stats.cpu.push_back(cpuMs() - cpu0);
        stats.wall.push_back(wall.nsecsElapsed() / 1e6);
    }
    return stats;
}

// ---- the reference library in QuickJS (for the comparison only) ----

char* normalizeModule(JSContext* ctx, const char* base, const char* name, void*) {
    QString path = QString::fromUtf8(name);
    if (path.startsWith(QLatin1Char('.'))) path = QFileInfo(QString::fromUtf8(base)).path() + QLatin1Char('/') + path;
    path = QDir::cleanPath(path);
    // The published package imports some modules without their ".js".
    if (!path.endsWith(QLatin1String(".js"))) path += QLatin1String(".js");
    return js_strdup(ctx, path.toUtf8().constData());
}

JSModuleDef* loadModule(JSContext* ctx, const char* name, void*) {
    QFile file(QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly)) {
        JS_ThrowReferenceError(ctx, "cannot load %s", name);
        return nullptr;
    }
    const QByteArray source = file.readAll();
    JSValue module = JS_Eval(ctx, source.constData(), size_t(source.size()), name,
                             JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(module)) return nullptr;
    auto* def = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(module));
    JS_FreeValue(ctx, module);
    return def;
}

JSValue jsNow(JSContext* ctx, JSValueConst, int, JSValueConst*) { return JS_NewFloat64(ctx, cpuMs()); }

JSValue jsReport(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    const char* text = JS_ToCString(ctx, argv[0]);
    report(QString::fromUtf8(text));
    JS_FreeCString(ctx, text);
    return JS_UNDEFINED;
}

void runReferenceInQuickJs(const QString& packageDir, const std::vector<material::Argb>& pixels) {
    QString list;
    for (const material::Argb p : pixels) list += QString::number(p) + QLatin1Char(',');
    const QString dir = QDir(packageDir).absolutePath();
    const QByteArray script = QStringLiteral(R"(
import { QuantizerCelebi } from '%1/quantize/quantizer_celebi.js';
import { Score } from '%1/score/score.js';
import { Hct } from '%1/hct/hct.js';
import { SchemeTonalSpot } from '%1/scheme/scheme_tonal_spot.js';
import { MaterialDynamicColors } from '%1/dynamiccolor/material_dynamic_colors.js';
const pixels = [%2];
for (let run = 0; run < 3; run++) {
  const t0 = now();
  const seed = Score.score(QuantizerCelebi.quantize(pixels, 128))[0];
  const scheme = new SchemeTonalSpot(Hct.fromInt(seed), true, 0);
  const secondary = MaterialDynamicColors.secondary.getArgb(scheme) >>> 0;
  report('reference library in QuickJS, ' + pixels.length + ' pixels: cpu ' + (now() - t0).toFixed(1) +
         ' ms (secondary ' + secondary.toString(16) + ')');
}
)")
                                 .arg(dir, list)
                                 .toUtf8();
    JSRuntime* rt = JS_NewRuntime();
    JSContext* ctx = JS_NewContext(rt);
    JS_SetModuleLoaderFunc(rt, normalizeModule, loadModule, nullptr);
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "now", JS_NewCFunction(ctx, jsNow, "now", 0));
    JS_SetPropertyStr(ctx, global, "report", JS_NewCFunction(ctx, jsReport, "report", 1));
    JS_FreeValue(ctx, global);
    JSValue result = JS_Eval(ctx, script.constData(), size_t(script.size()), "bench.js", JS_EVAL_TYPE_MODULE);
    if (JS_IsException(result)) {
        JSValue error = JS_GetException(ctx);
        const char* text = JS_ToCString(ctx, error);
        report(QStringLiteral("QuickJS failed: ") + QString::fromUtf8(text));
        JS_FreeCString(ctx, text);
        JS_FreeValue(ctx, error);
    }
    JS_FreeValue(ctx, result);
    JSContext* pending = nullptr;
    while (JS_ExecutePendingJob(rt, &pending) > 0) {
    }
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray cover = makeCover();
    const std::optional<std::vector<material::Argb>> pixels = material::decodeCoverPixels(cover);
    report(QStringLiteral("cover: 1000x1000 JPEG, %1 bytes, sampled to %2 pixels")
               .arg(cover.size())
               .arg(pixels ? pixels->size() : 0));

    material::SchemeColors colors;
    report(measure(30, [&] { colors = material::schemeColorsFromCover(cover).value(); })
               .text(QStringLiteral("C++ port, calling thread")));
    report(measure(30, [&] { material::decodeCoverPixels(cover); }).text(QStringLiteral("  of which the decoding")));
    report(QStringLiteral("  colours: secondary %1, on-secondary %2")
               .arg(colors.secondary, 8, 16, QLatin1Char('0'))
               .arg(colors.onSecondary, 8, 16, QLatin1Char('0')));

    // Through the worker: wall time from the request to the answer back on this thread; the CPU
    // time is this thread's, which only runs its event loop meanwhile.
    report(measure(30, [&] { waitForTask(AppearanceState::deriveOnWorker(cover)); })
               .text(QStringLiteral("C++ port on a worker (deriveOnWorker)")));

    if (argc > 1) runReferenceInQuickJs(QString::fromLocal8Bit(argv[1]), *pixels);
    return 0;
}
