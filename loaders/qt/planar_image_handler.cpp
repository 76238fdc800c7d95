// The Qt image handler of the four planar formats, over libplanar; the same source builds
// the Qt 5 and the Qt 6 plug-in.
//
// Formats (QImageReader's names) vhp, mki, kty and blk. A picture reads as Format_Indexed8
// with its 16 colours (4-bit levels v as v * 17, MAKI's 8-bit levels as stored), pixels twice
// as tall as wide with every row twice, and the texts x-planar-aspect ("1:2" or "1:1") and
// x-planar-format (the short name). Only MAKI has a magic number, so content alone finds only
// MAKI; the others are read when the name's extension or the caller names the format. A file
// that fails to decode gives false from read() and the decoder's message in Qt's log, since
// QImageReader puts a text of its own in place of a handler's error.
#include "loaders/qt/planar_image_handler.h"

#include <QtCore/QFileDevice>
#include <QtCore/QSize>
#include <QtCore/QVector>
#include <QtCore/QtGlobal>
#include <cstring>

#include "loaders/common/loader_picture.h"

namespace planar_qt {
namespace {

// The start of a file is enough to tell MAKI by its magic.
constexpr qint64 kDetectBytes = 16;

QByteArray device_name(QIODevice* device) {
  if (auto* file = qobject_cast<QFileDevice*>(device)) return file->fileName().toLocal8Bit();
  return QByteArray();
}

// What the library takes the device's file for: a format the caller named decides, else the
// file's name; MAKI's magic wins over either.
planar_format detect(QIODevice* device, const QByteArray& format) {
  if (device == nullptr) return PLANAR_UNKNOWN;
  const QByteArray start = device->peek(kDetectBytes);
  const QByteArray name = is_planar_format(format) ? "picture." + format : device_name(device);
  return planar_detect(start.constData(), static_cast<std::size_t>(start.size()),
                       name.isEmpty() ? nullptr : name.constData());
}

}  // namespace

bool is_planar_format(const QByteArray& format) {
  const QByteArray lower = format.toLower();
  return lower == "vhp" || lower == "mki" || lower == "kty" || lower == "blk";
}

bool readable(QIODevice* device, const QByteArray& format) {
  if (is_planar_format(format)) return true;
  if (!format.isEmpty() || device == nullptr || !device->isOpen() || !device->isReadable())
    return false;
  return detect(device, QByteArray()) != PLANAR_UNKNOWN;
}

bool PlanarHandler::canRead() const {
  const planar_format format = detect(device(), this->format());
  if (format == PLANAR_UNKNOWN) return false;
  setFormat(planar_format_name(format));
  return true;
}

bool PlanarHandler::read(QImage* image) {
  if (!decode()) return false;
  *image = image_;
  return true;
}

bool PlanarHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat;
}

QVariant PlanarHandler::option(ImageOption option) const {
  if (option == ImageFormat) return QImage::Format_Indexed8;
  if (option == Size && const_cast<PlanarHandler*>(this)->decode()) return image_.size();
  return QVariant();
}

// Reads the device to its end (or the loaders' limit) and decodes it once; a second call
// gives what the first did.
bool PlanarHandler::decode() {
  if (decoded_) return !image_.isNull();
  decoded_ = true;
  QIODevice* input = device();
  if (input == nullptr) return false;
  const QByteArray name = device_name(input);
  const char* shown = name.isEmpty() ? "planar picture" : name.constData();
  QByteArray bytes;
  while (static_cast<std::size_t>(bytes.size()) < loader::kMaxInputBytes) {
    const QByteArray chunk =
        input->read(qMin<qint64>(65536, loader::kMaxInputBytes - bytes.size()));
    if (chunk.isEmpty()) break;
    bytes += chunk;
  }
  // As detect() takes it: the format the caller or the name gave, MAKI's magic before both.
  const QByteArray detect_name =
      is_planar_format(this->format()) ? "picture." + this->format() : name;
  const loader::Decoded decoded =
      loader::decode(bytes.constData(), static_cast<std::size_t>(bytes.size()),
                     detect_name.isEmpty() ? nullptr : detect_name.constData());
  if (decoded.status != PLANAR_OK) {
    qWarning("%s: %s", shown, planar_status_text(decoded.status));
    return false;
  }
  const planar_picture& picture = *decoded.picture;
  const unsigned repeat = loader::row_repeat(picture);
  QImage image(static_cast<int>(picture.width), static_cast<int>(picture.height * repeat),
               QImage::Format_Indexed8);
  if (image.isNull()) {
    qWarning("%s: not enough memory for the picture", shown);
    return false;
  }
  QVector<QRgb> colours;
  for (const loader::Rgb& colour : loader::display_palette(decoded.format, picture))
    colours.append(qRgb(colour[0], colour[1], colour[2]));
  image.setColorTable(colours);
  for (unsigned y = 0; y < picture.height; ++y)
    for (unsigned copy = 0; copy < repeat; ++copy)
      std::memcpy(image.scanLine(static_cast<int>(y * repeat + copy)),
                  picture.pixels + static_cast<std::size_t>(y) * picture.width, picture.width);
  image.setText(loader::kAspectKey, loader::aspect_text(picture));
  image.setText(loader::kFormatKey, planar_format_name(decoded.format));
  setFormat(planar_format_name(decoded.format));
  image_ = image;
  return true;
}

}  // namespace planar_qt
