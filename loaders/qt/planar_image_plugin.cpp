// The Qt image plug-in of the four planar formats: Qt's entry, which answers what it can read
// and creates a planar_qt::PlanarHandler for each image (planar_image_handler.cpp). The same
// source builds the Qt 5 and the Qt 6 plug-in; planar.json gives Qt the format names and MIME
// types without loading the plug-in.
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtGui/QImageIOPlugin>

#include "loaders/qt/planar_image_handler.h"

class PlanarImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "planar.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    return planar_qt::readable(device, format) ? CanRead : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new planar_qt::PlanarHandler;
    handler->setDevice(device);
    handler->setFormat(planar_qt::is_planar_format(format) ? format.toLower() : format);
    return handler;
  }
};

#include "planar_image_plugin.moc"
