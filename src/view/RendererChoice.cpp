#include "view/RendererChoice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {
// GL_RENDERER of a context made on the default surface format; empty when there is no OpenGL.
QString probeGlRenderer() {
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
void clearImageSources(QQuickItem& item) {
    // Image, AnimatedImage and BorderImage: an empty source drops the picture (and its binding).
    if (item.inherits("QQuickImageBase")) item.setProperty("source", QUrl());
    for (QQuickItem* child : item.childItems()) clearImageSources(*child);
}
} // namespace

void releaseSceneImages(QQuickWindow& window) {
    const QSGRendererInterface* renderer = window.rendererInterface();
    if (!renderer || renderer->graphicsApi() != QSGRendererInterface::Software) return;
    if (QQuickItem* root = window.contentItem()) clearImageSources(*root);
    // Purges the pictures no image holds; the software scene graph can render while hidden, and
    // the frame's synchronisation deletes the textures of the purged pictures.
    window.releaseResources();
    window.grabWindow();
}
