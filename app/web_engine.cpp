#include "app/web_engine.h"

#include <QCoreApplication>
#include <QOpenGLContext>

// Qt's own setter of the shared context; the web engine reads it when its module loads.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace crv {

void WebEngineStarter::prepare()
{
    if (QOpenGLContext::globalShareContext())
        return;
    // It lives as long as the application: the web engine keeps using it.
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->create();
    qt_gl_set_global_share_context(context);
}

}  // namespace crv
