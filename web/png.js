// The files the page saves: an indexed-colour PNG of one picture, and a zip of several.
// Both are written here byte by byte; the browser's own deflate (CompressionStream) packs the
// pixel rows, so nothing beyond the page is needed.

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// CRC-32 as PNG and zip both use it (reflected, polynomial 0xEDB88320).
export function crc32(bytes, crc = 0) {
  let c = ~crc >>> 0;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

function concat(parts) {
  const size = parts.reduce((sum, part) => sum + part.length, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// zlib-wrapped deflate, which is what a PNG's IDAT holds.
async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

const pngSignature = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);

// A picture as a PNG of 4-bit colour indices with its 16-entry palette, at the shape the page
// shows it: a picture whose pixels are twice as tall as wide has every row twice (640 x 400),
// as `planar convert` writes it by default, since most viewers ignore a pixel-shape chunk.
// picture: { width, height, aspectX, aspectY, indices (width * height), palette: 16 × [r, g, b] }
export async function encodeIndexedPng(picture) {
  const { width } = picture;
  const repeat = Math.max(1, Math.round(picture.aspectY / picture.aspectX));
  const height = picture.height * repeat;
  const ihdr = new Uint8Array(13);
  const ihdrView = new DataView(ihdr.buffer);
  ihdrView.setUint32(0, width);
  ihdrView.setUint32(4, height);
  ihdr.set([4, 3, 0, 0, 0], 8); // bit depth 4, indexed colour, deflate, no filter, not interlaced

  const plte = new Uint8Array(16 * 3);
  picture.palette.forEach((rgb, i) => plte.set(rgb, 3 * i));

  // Each row: filter type 0, then two pixels a byte, the left one in the high half.
  const rowBytes = 1 + Math.ceil(width / 2);
  const raw = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; y++) {
    const source = Math.floor(y / repeat);
    const row = picture.indices.subarray(source * width, (source + 1) * width);
    const at = y * rowBytes + 1;
    for (let x = 0; x < width; x += 2) raw[at + (x >> 1)] = (row[x] << 4) | (row[x + 1] ?? 0);
  }

  return concat([pngSignature, chunk('IHDR', ihdr), chunk('PLTE', plte),
    chunk('IDAT', await deflate(raw)), chunk('IEND', new Uint8Array(0))]);
}

// A time as a zip entry carries it: MS-DOS date and time fields of the local time, to two
// seconds (years 1980 to 2107).
function dosDateTime(when) {
  const year = Math.min(Math.max(when.getFullYear(), 1980), 2107);
  const time = (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1);
  const date = ((year - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate();
  return { time, date };
}

// A zip of files kept as they are ("stored"): PNG data is already deflated, so packing it
// again would gain nothing. entries: [{ name, data: Uint8Array }], names in UTF-8; every entry
// is dated `when` (the time of saving).
export function zipStored(entries, when = new Date()) {
  const { time, date } = dosDateTime(when);
  const encoder = new TextEncoder();
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    const crc = crc32(entry.data);
    const local = new Uint8Array(30 + name.length);
    const lv = new DataView(local.buffer);
    lv.setUint32(0, 0x04034b50, true);
    lv.setUint16(4, 20, true); // version needed: 2.0
    lv.setUint16(6, 0x0800, true); // the name is UTF-8
    lv.setUint16(8, 0, true); // stored
    lv.setUint16(10, time, true);
    lv.setUint16(12, date, true);
    lv.setUint32(14, crc, true);
    lv.setUint32(18, entry.data.length, true);
    lv.setUint32(22, entry.data.length, true);
    lv.setUint16(26, name.length, true);
    local.set(name, 30);

    const central = new Uint8Array(46 + name.length);
    const cv = new DataView(central.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(4, 20, true);
    cv.setUint16(6, 20, true);
    cv.setUint16(8, 0x0800, true);
    cv.setUint16(10, 0, true);
    cv.setUint16(12, time, true);
    cv.setUint16(14, date, true);
    cv.setUint32(16, crc, true);
    cv.setUint32(20, entry.data.length, true);
    cv.setUint32(24, entry.data.length, true);
    cv.setUint16(28, name.length, true);
    cv.setUint32(42, offset, true);
    central.set(name, 46);

    locals.push(local, entry.data);
    centrals.push(central);
    offset += local.length + entry.data.length;
  }
  const centralSize = centrals.reduce((sum, c) => sum + c.length, 0);
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, entries.length, true);
  ev.setUint16(10, entries.length, true);
  ev.setUint32(12, centralSize, true);
  ev.setUint32(16, offset, true);
  return concat([...locals, ...centrals, end]);
}
