// The Qt image handler of the four planar formats, over libplanar: what the plug-in
// (planar_image_plugin.cpp) creates for each image, kept apart so that a fuzz target can drive
// it without the plug-in machinery.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QVariant>
#include <QtGui/QImage>
#include <QtGui/QImageIOHandler>

namespace planar_qt {

// Whether the device's file is one of the four formats: a format the caller names decides,
// else MAKI's magic or the file's name.
bool readable(QIODevice* device, const QByteArray& format);
// vhp, mki, kty or blk in any case.
bool is_planar_format(const QByteArray& format);

class PlanarHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;

 private:
  bool decode();

  bool decoded_ = false;
  QImage image_;
};

}  // namespace planar_qt
