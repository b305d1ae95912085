// Which scene graph draws the window: the rule, and the real binary choosing by it on a display
// without a GPU (Xvfb, whose OpenGL is Mesa's llvmpipe) and without OpenGL at all (offscreen).
#include "app/xvfb_helpers.h"
#include "logic/slowdown.h"
#include "testutil.h"
#include "view/RendererChoice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// How many of the process's threads are llvmpipe's (it names them "llvmpipe-<n>").
int rasteriserThreads(qint64 pid) {
    int count = 0;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + task + u"/comm"_s);
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("llvmpipe-")) ++count;
    }
    return count;
}
} // namespace

class TestRendererChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rule_data() {
        QTest::addColumn<QString>("quickBackend");
        QTest::addColumn<QString>("rhiBackend");
        QTest::addColumn<QString>("glRenderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << "" << "" << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "" << "" << "softpipe" << true;
        QTest::newRow("old Mesa swrast") << "" << "" << "Software Rasterizer" << true;
        QTest::newRow("zink on lavapipe") << "" << "" << "zink (llvmpipe (LLVM 15.0.6, 256 bits))" << true;
        QTest::newRow("Windows without a driver") << "" << "" << "GDI Generic" << true;
        QTest::newRow("no OpenGL") << "" << "" << "" << true;
        QTest::newRow("Intel GPU") << "" << "" << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        QTest::newRow("AMD GPU") << "" << "" << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)" << false;
        QTest::newRow("NVIDIA GPU") << "" << "" << "NVIDIA GeForce GTX 1650/PCIe/SSE2" << false;
        QTest::newRow("asked for software") << "software" << "" << "NVIDIA GeForce GTX 1650/PCIe/SSE2" << true;
        QTest::newRow("asked for GL on llvmpipe") << "rhi" << "" << "llvmpipe (LLVM 15.0.6, 256 bits)" << false;
        QTest::newRow("asked for an RHI backend") << "" << "opengl" << "llvmpipe (LLVM 15.0.6, 256 bits)" << false;
    }
    void rule() {
        QFETCH(QString, quickBackend);
        QFETCH(QString, rhiBackend);
        QFETCH(QString, glRenderer);
        QFETCH(bool, software);
        const RendererChoice choice = chooseRenderer(quickBackend, rhiBackend, glRenderer);
        QCOMPARE(choice.software, software);
        QVERIFY(!choice.reason.isEmpty());
    }

    // The binary logs what it chose before it loads the window. The probe leaves none of
    // llvmpipe's threads behind; a window drawn by GL on llvmpipe has them.
    void binaryChooses_data() {
        QTest::addColumn<bool>("xvfb");
        QTest::addColumn<QString>("quickBackend");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("rasterises"); // llvmpipe's threads run
        QTest::newRow("display without a GPU")
            << true << "" << QByteArray("Scene graph: software (OpenGL is a software rasteriser: llvmpipe") << false;
        QTest::newRow("display without a GPU, GL asked for")
            << true << "rhi" << QByteArray("Scene graph: default (QT_QUICK_BACKEND=rhi)") << true;
        QTest::newRow("offscreen") << false << "" << QByteArray("Scene graph: software (no OpenGL)") << false;
    }
    void binaryChooses() {
        QFETCH(bool, xvfb);
        QFETCH(QString, quickBackend);
        QFETCH(QByteArray, line);
        QFETCH(bool, rasterises);
        TempXdg xdg;
        QProcessEnvironment env = xdg.processEnvironment();
        env.remove(u"QSG_RHI_BACKEND"_s);
        env.remove(u"QT_QUICK_BACKEND"_s);
        if (!quickBackend.isEmpty()) env.insert(u"QT_QUICK_BACKEND"_s, quickBackend);
        Xvfb x;
        if (xvfb) {
            if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty()) QSKIP("no Xvfb");
            QVERIFY(x.start());
            env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
            env.insert(u"DISPLAY"_s, x.display);
        } else {
            env.remove(u"DISPLAY"_s);
        }
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CORVANE_BINARY), {});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        const bool loaded = readOutputUntil(p, out, [](const QByteArray& o) { return o.contains("Main window loaded"); }, 20'000 * sanitizerSlowdown);
        // The probe is over by then; the window's own GL context comes with its first frame.
        int threads = rasteriserThreads(p.processId());
        if (rasterises) QTRY_VERIFY_WITH_TIMEOUT((threads = rasteriserThreads(p.processId())) > 0, 20'000 * sanitizerSlowdown);
        ::kill(pid_t(p.processId()), SIGTERM);
        p.waitForFinished(10'000);
        QVERIFY2(loaded, out.constData());
        QVERIFY2(out.contains(line), out.constData());
        QVERIFY(out.indexOf(line) < out.indexOf("Main window loaded"));
        if (!rasterises) QCOMPARE(threads, 0);
    }

    // Offscreen there is no pointer over the window, so the frames of a playing track deliver no
    // hover through the scene (Qt Quick's trace tells each delivery).
    void offscreenFramesDeliverNoHover() {
        TempXdg xdg;
        const QString music = xdg.root.path() + u"/Music"_s;
        QDir().mkpath(music);
        QVERIFY(QFile::copy(fixturePath(u"audio/tone.mp3"_s), music + u"/tone.mp3"_s));
        QProcessEnvironment env = xdg.processEnvironment();
        env.insert(u"QT_LOGGING_RULES"_s, u"qt.quick.hover.trace=true"_s);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(CORVANE_BINARY), {music + u"/tone.mp3"_s});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        const bool played = readOutputUntil(p, out, [](const QByteArray& o) { return o.contains("played "); }, 20'000 * sanitizerSlowdown);
        // The one-second tone plays to its end meanwhile, its progress line moving.
        const auto isOver = [](const QByteArray& o) { return o.contains("_stopWith(): playState=PlayState.endOfQueue"); };
        const bool ended = played && readOutputUntil(p, out, isOver, 30'000 * sanitizerSlowdown);
        ::kill(pid_t(p.processId()), SIGTERM);
        p.waitForFinished(10'000);
        out += p.readAll();
        QVERIFY2(played && ended, out.constData());
        QVERIFY2(!out.contains("frame-sync hover"), out.constData());
    }
};

QTEST_GUILESS_MAIN(TestRendererChoice)
#include "tst_renderer_choice.moc"
