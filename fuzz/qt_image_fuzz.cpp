// Fuzz target of the Qt image handler: any bytes read through it as each of the four formats
// and as a device without a name, the way QImageReader drives a handler (canRead, the size,
// then read). A read gives a 640 x 400 indexed image of 16 colours or false; anything else (a
// crash, a sanitizer report, an index above 15) is a finding.
#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QSize>
#include <QtGui/QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "loaders/qt/planar_image_handler.h"

namespace {

// The handler's messages for damaged files would fill the fuzzer's output.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (qInstallMessageHandler(quiet), true);
  (void)installed;
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (const char* format : {"vhp", "mki", "kty", "blk", ""}) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    if (!planar_qt::readable(&buffer, format)) continue;
    planar_qt::PlanarHandler handler;
    handler.setDevice(&buffer);
    handler.setFormat(format);
    if (!handler.canRead()) std::abort();
    const QVariant size_option = handler.option(QImageIOHandler::Size);
    QImage image;
    const bool read = handler.read(&image);
    if (read != size_option.isValid()) std::abort();
    if (!read) continue;
    if (image.size() != QSize(640, 400) || image.format() != QImage::Format_Indexed8 ||
        image.colorCount() != 16 || size_option.toSize() != image.size())
      std::abort();
    for (int y = 0; y < image.height(); ++y) {
      const uchar* row = image.constScanLine(y);
      for (int x = 0; x < image.width(); ++x)
        if (row[x] > 15) std::abort();
    }
  }
  return 0;
}
