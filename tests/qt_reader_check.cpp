// The Qt image plug-in as a Qt program meets it, through QImageReader: every example against
// planar's PNG of it (pixels and colour table), the texts, the formats and MIME types Qt
// lists, what is found by content and by name, and the decoder's message for damaged files.
// The same source is built for Qt 5 and Qt 6. The plug-in is found the ordinary way: through
// QT_PLUGIN_PATH inside the build, in Qt's own folder once the package is installed.
//
//   qt5_reader_check PLANAR EXAMPLES_DIR (qt6_reader_check for Qt 6)
//
// PLANAR is the planar program, which writes the reference PNGs.
#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <cstdio>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const QString& what) {
  if (ok) return;
  std::fprintf(stderr, "FAIL: %s\n", qPrintable(what));
  ++failures;
}

QStringList warnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtWarningMsg) warnings << message;
}

QByteArray read_file(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The image against the reference PNG: same size, colour table and indices.
void compare(const QString& what, const QImage& image, const QImage& png) {
  check(image.format() == QImage::Format_Indexed8,
        what + QString(": format %1, not Indexed8").arg(image.format()));
  check(image.colorCount() == 16, what + QString(": %1 colours").arg(image.colorCount()));
  check(image.size() == png.size(), what + ": size differs from the PNG's");
  if (image.size() != png.size() || png.format() != QImage::Format_Indexed8) {
    check(png.format() == QImage::Format_Indexed8, what + ": the PNG is not read as indexed");
    return;
  }
  check(image.colorTable() == png.colorTable(), what + ": colour table differs from the PNG's");
  int differing = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelIndex(x, y) != png.pixelIndex(x, y)) ++differing;
  check(differing == 0, what + QString(": %1 pixels differ from the PNG").arg(differing));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PLANAR EXAMPLES_DIR\n", argv[0]);
    return 2;
  }
  const QString planar = QString::fromLocal8Bit(argv[1]);
  const QDir examples(QString::fromLocal8Bit(argv[2]));
  QTemporaryDir work;
  if (!work.isValid()) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const QDir dir(work.path());

  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  const QList<QByteArray> mime_types = QImageReader::supportedMimeTypes();
  struct Example {
    const char* format;
    const char* mime_type;
    const char* aspect;
  };
  const Example kExamples[] = {
      {"vhp", "image/x-vhp", "1:1"},
      {"mki", "image/x-mki", "1:1"},
      {"kty", "image/x-kty", "1:2"},
      {"blk", "image/x-blk", "1:1"},
  };
  for (const Example& example : kExamples) {
    check(formats.contains(example.format),
          QString("%1 is not a format Qt lists").arg(example.format));
    check(mime_types.contains(example.mime_type),
          QString("%1 is not a MIME type Qt lists").arg(example.mime_type));

    const QString source = examples.filePath(QString("testcard.") + example.format);
    const QString png_path = dir.filePath(QString(example.format) + ".png");
    QProcess convert;
    convert.start(planar, {"convert", "-q", "-o", png_path, source});
    if (!convert.waitForFinished(-1) || convert.exitCode() != 0) {
      check(false, "planar convert " + source + ": " + convert.readAllStandardError());
      continue;
    }
    const QImage png(png_path, "png");

    // By the name's extension, in either case, and through a device without a name when the
    // format is named.
    const QString upper = dir.filePath(QString("CARD.") + QString(example.format).toUpper());
    const QByteArray bytes = read_file(source);
    write_file(upper, bytes);
    for (const QString& path : {source, upper}) {
      QImageReader reader(path);
      check(reader.canRead(), path + ": not readable");
      check(reader.format() == example.format, path + ": taken for " + reader.format());
      check(reader.size() == QSize(640, 400), path + ": size before reading is not 640 x 400");
      const QImage image = reader.read();
      if (image.isNull()) {
        check(false, path + ": " + reader.errorString());
        continue;
      }
      compare(path, image, png);
      check(image.text("x-planar-aspect") == example.aspect,
            path + ": x-planar-aspect is " + image.text("x-planar-aspect"));
      check(image.text("x-planar-format") == example.format,
            path + ": x-planar-format is " + image.text("x-planar-format"));
    }
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader named(&buffer, example.format);
    compare(QString("bytes read as %1").arg(example.format), named.read(), png);

    // A name that says nothing: MAKI is still found by its magic, the others are not taken.
    const QString anonymous = dir.filePath(QString("card-") + example.format + ".bin");
    write_file(anonymous, bytes);
    QImageReader by_content(anonymous);
    const bool is_maki = QByteArray(example.format) == "mki";
    check(by_content.canRead() == is_maki,
          anonymous + (is_maki ? ": MAKI not found by its magic" : ": taken without a name"));
    if (is_maki) compare(anonymous, by_content.read(), png);
  }

  // Other pictures still go to their own readers.
  QImage other(3, 2, QImage::Format_RGB32);
  other.fill(qRgb(1, 2, 3));
  const QString other_path = dir.filePath("other.png");
  other.save(other_path, "png");
  QImageReader other_reader(other_path);
  check(other_reader.format() == "png", "a PNG is taken for " + other_reader.format());
  const QImage other_image = other_reader.read();
  check(!other_image.isNull() && other_image.pixel(0, 0) == qRgb(1, 2, 3),
        "a PNG is not read as PNG: " + other_reader.errorString());

  // Damaged files: no image, and the decoder's message in Qt's log.
  const QByteArray vhp = read_file(examples.filePath("testcard.vhp"));
  struct Damaged {
    const char* name;
    QByteArray bytes;
    const char* message;
  };
  const Damaged kDamaged[] = {
      {"cut.vhp", vhp.left(40), "[VHP-DECODER]"},
      {"no-magic.mki", vhp, "[MKI-DECODER] Bad ID"},
      {"empty.blk", QByteArray(), "empty file"},
  };
  qInstallMessageHandler(collect);
  for (const Damaged& damaged : kDamaged) {
    const QString path = dir.filePath(damaged.name);
    write_file(path, damaged.bytes);
    warnings.clear();
    QImageReader reader(path);
    const QImage image = reader.read();
    check(image.isNull(), path + ": read as a picture");
    const QString said = warnings.join(" | ");
    check(said.contains(damaged.message) && said.contains(damaged.name),
          path + ": Qt's log says '" + said + "'");
  }
  qInstallMessageHandler(nullptr);

  if (failures > 0) {
    std::fprintf(stderr, "%d failures\n", failures);
    return 1;
  }
  std::printf("Qt %s: the plug-in reads every example as planar's PNG has it\n", qVersion());
  return 0;
}
