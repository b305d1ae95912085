// The window's close button on a display without a window manager: the test sends what a window
// manager sends (WM_DELETE_WINDOW) to the shown window of the real binary, at each moment the
// window can be there, and the player ends the orderly way.
#include "app/xvfb_helpers.h"
#include "testutil.h"

#include <QProcess>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#ifdef CORVANE_HAVE_XCB
#include <xcb/xcb.h>
#endif

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 60'000;

#ifdef CORVANE_HAVE_XCB
// A client of the display that finds the shown windows by title and closes them.
class WindowCloser {
public:
    explicit WindowCloser(const QString& display) : _c(xcb_connect(display.toLocal8Bit().constData(), nullptr)) {
        if (xcb_connection_has_error(_c)) return;
        _protocols = atom("WM_PROTOCOLS");
        _delete = atom("WM_DELETE_WINDOW");
    }
    ~WindowCloser() { xcb_disconnect(_c); }
    bool isConnected() const { return !xcb_connection_has_error(_c) && _protocols && _delete; }

    // The mapped top-level windows titled `title`: without a window manager, the root's children.
    std::vector<xcb_window_t> shown(const QByteArray& title) {
        std::vector<xcb_window_t> found;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(_c, xcb_query_tree(_c, root), nullptr), &std::free);
        if (!tree) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, children[i]), nullptr), &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> name(
                xcb_get_property_reply(_c, xcb_get_property(_c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr),
                &std::free);
            if (name && QByteArray(static_cast<const char*>(xcb_get_property_value(name.get())), xcb_get_property_value_length(name.get())) == title)
                found.push_back(children[i]);
        }
        return found;
    }

    void close(xcb_window_t window) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = _protocols;
        event.data.data32[0] = _delete;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr)); // the server has sent it
    }

private:
    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
        return reply ? reply->atom : 0;
    }
    xcb_connection_t* _c;
    xcb_atom_t _protocols = 0;
    xcb_atom_t _delete = 0;
};
#endif
} // namespace

class TestE2eWindowClose : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aCloseEndsThePlayer_data() {
        QTest::addColumn<bool>("atOnce"); // closed the moment it shows, or once the window is loaded
        // Start-up still runs in its own loop then: the event loop has not run yet.
        QTest::newRow("the moment the window shows") << true;
        // The event loop runs; the first page's scan and the rest of the start-up chain go on.
        QTest::newRow("once the window is loaded") << false;
    }
    void aCloseEndsThePlayer() {
#ifndef CORVANE_HAVE_XCB
        QSKIP("built without the xcb library");
#else
        QFETCH(bool, atOnce);
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty()) QSKIP("Xvfb is needed");
        Xvfb x;
        QVERIFY(x.start());
        WindowCloser closer(x.display);
        QVERIFY(closer.isConnected());
        TempXdg xdg;
        const QString music = xdg.root.path() + u"/Music"_s;
        QDir().mkpath(music);
        for (const QString& name : {u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s}) QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), music + u'/' + name));
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + u"/config.json"_s, "{\"musicSourceDir\":\"" + music.toUtf8() + "\"}"));
        QProcessEnvironment env = xdg.processEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DISPLAY"_s, x.display);
        env.remove(u"WAYLAND_DISPLAY"_s);
        // A use of freed memory in the end crashes instead of reading what was left there.
        env.insert(u"MALLOC_PERTURB_"_s, u"165"_s);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(CORVANE_BINARY), {});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        if (!atOnce) QVERIFY2(readOutputUntil(p, out, [](const QByteArray& o) { return o.contains("Main window loaded"); }, waitMs), out.constData());
        // Watched without waiting on anything else: the window is closed as soon as it is mapped.
        std::vector<xcb_window_t> shown;
        QElapsedTimer watching;
        watching.start();
        while ((shown = closer.shown("Corvane")).empty() && p.state() == QProcess::Running && watching.elapsed() < waitMs) ::usleep(500);
        QVERIFY2(!shown.empty(), (out + p.readAll()).right(3000).constData());
        for (xcb_window_t window : shown) closer.close(window);

        const bool ended = p.waitForFinished(waitMs);
        out += p.readAll();
        QVERIFY2(ended, ("still running after the close\n" + out.right(3000)).constData());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.right(3000).constData());
        QVERIFY2(!out.contains("Shutdown did not end in time"), out.right(3000).constData());
        QVERIFY(out.contains("App: Main window loaded"));
        QVERIFY(readAll(xdg.appDir() + u"/log.txt"_s).contains("App: Main window loaded"));
#endif
    }
};

QTEST_GUILESS_MAIN(TestE2eWindowClose)
#include "tst_e2e_window_close.moc"
