#include "view/RendererChoice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {
// Mesa's llvmpipe starts two threads per core with the first context on a display and keeps them
// until the display closes, which Qt's does at exit: where the probe then chooses the software
// scene graph, they would sit idle for the life of the process. Told to start none, the probe's
// llvmpipe draws on the calling thread. Only llvmpipe reads LP_NUM_THREADS (a GPU's driver does
// not), and a count the user set stays.
class NoRasteriserThreads {
public:
    NoRasteriserThreads() : _set(!qEnvironmentVariableIsSet(name)) {
        if (_set) qputenv(name, "0");
    }
    ~NoRasteriserThreads() {
        if (_set) qunsetenv(name);
    }
    NoRasteriserThreads(const NoRasteriserThreads&) = delete;
    NoRasteriserThreads& operator=(const NoRasteriserThreads&) = delete;

private:
    static constexpr const char* name = "LP_NUM_THREADS";
    bool _set;
};

// GL_RENDERER of a context made on the default surface format; empty when there is no OpenGL.
QString probeGlRenderer() {
    const NoRasteriserThreads noThreads;
    QOpenGLContext context;
    if (!context.create()) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromUtf8(name) : QString();
    context.doneCurrent();
    return renderer;
}
} // namespace

bool isSoftwareRasteriser(const QString& glRenderer) {
    static const QRegularExpression cpu(u"llvmpipe|softpipe|swrast|software rasterizer|\\bswr\\b|gdi generic"_s,
                                        QRegularExpression::CaseInsensitiveOption);
    return cpu.match(glRenderer).hasMatch();
}

RendererChoice chooseRenderer(const QString& quickBackend, const QString& rhiBackend, const QString& glRenderer) {
    if (!quickBackend.isEmpty()) return {quickBackend == u"software"_s, u"QT_QUICK_BACKEND="_s + quickBackend};
    if (!rhiBackend.isEmpty()) return {false, u"QSG_RHI_BACKEND="_s + rhiBackend};
    if (glRenderer.isEmpty()) return {true, u"no OpenGL"_s};
    if (isSoftwareRasteriser(glRenderer)) return {true, u"OpenGL is a software rasteriser: "_s + glRenderer};
    return {false, u"OpenGL renderer: "_s + glRenderer};
}

RendererChoice applyRendererChoice() {
    const QString quickBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
    const QString rhiBackend = qEnvironmentVariable("QSG_RHI_BACKEND");
    const bool open = quickBackend.isEmpty() && rhiBackend.isEmpty();
    const RendererChoice choice = chooseRenderer(quickBackend, rhiBackend, open ? probeGlRenderer() : QString());
    if (open && choice.software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return choice;
}

namespace {
// Image, AnimatedImage and BorderImage: an empty source drops the picture.
// Every object the window holds is visited, through the visual tree and through ownership both:
// an item taken out of the scene (a page or a delegate kept aside) still holds its picture.
void clearImageSources(QQuickWindow& window) {
    QSet<QObject*> seen;
    QList<QObject*> pending{&window, window.contentItem()};
    while (!pending.isEmpty()) {
        QObject* object = pending.takeLast();
        if (!object || seen.contains(object)) continue;
        seen.insert(object);
        if (object->inherits("QQuickImageBase")) object->setProperty("source", QUrl());
        pending += object->children();
        if (auto* item = qobject_cast<QQuickItem*>(object))
            for (QQuickItem* child : item->childItems()) pending << child;
    }
}
} // namespace

void releaseSceneImages(QQuickWindow& window) {
    const QSGRendererInterface* renderer = window.rendererInterface();
    if (!renderer || renderer->graphicsApi() != QSGRendererInterface::Software) return;
    clearImageSources(window);
    // Purges the pictures no image holds; the software scene graph can render while hidden, and
    // the frame's synchronisation deletes the textures of the purged pictures.
    window.releaseResources();
    window.grabWindow();
}
