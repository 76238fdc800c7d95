// The picture page: files picked or dropped are read here, decoded by the library compiled to
// WebAssembly, and drawn; nothing leaves the browser.
import createPlanar from './planar.js';
import { crc32, encodeIndexedPng, zipStored } from './png.js';

// planar_picture as planar.h lays it out: width, height, aspect_x, aspect_y (unsigned, 4
// bytes each), palette[16][3], pixels[640 * 400].
const PICTURE = { width: 0, height: 4, aspectX: 8, aspectY: 12, palette: 16, pixels: 64 };
const PICTURE_BYTES = 64 + 640 * 400;
const FORMAT_LABELS = { vhp: 'VHP', mki: 'MAKI', kty: 'KTY', blk: 'BLK' };
const EXAMPLES = ['testcard.vhp', 'testcard.mki', 'testcard.kty', 'testcard.blk'];

// planar_inspection as planar.h lays it out for WebAssembly (4-byte pointers): the format and
// the warning bits are read here; planar_warning_text turns each bit into its words.
const INSPECTION = { format: 0, warnings: 8 };
const INSPECTION_BYTES = 64;
const TEXT_BYTES = 256;
const STATUS_OTHER_KIND = 7;
const WARNING_OTHER_KIND = 1;

// One library instance with one picture record, one inspection record and one text buffer,
// reused for every file.
async function openLibrary() {
  const module = await createPlanar();
  const picture = module._malloc(PICTURE_BYTES);
  const inspection = module._malloc(INSPECTION_BYTES);
  const text = module._malloc(TEXT_BYTES);
  if (!picture || !inspection || !text) throw new Error('no memory for the picture');
  return { module, picture, inspection, text };
}

function warningText(lib, bit) {
  lib.module._planar_warning_text(lib.inspection, bit, lib.text, TEXT_BYTES);
  return lib.module.UTF8ToString(lib.text);
}

// The texts of every warning the inspection found, in the order of their bits: the same words
// as planar's.
function warningTexts(lib) {
  const bits = new DataView(lib.module.HEAPU8.buffer, lib.inspection, INSPECTION_BYTES).getUint32(INSPECTION.warnings, true);
  const texts = [];
  for (let bit = 1; bit !== 0 && bit <= bits; bit = (bit << 1) >>> 0) {
    if (bits & bit) texts.push(warningText(lib, bit));
  }
  return texts;
}

function withBytes(lib, bytes, name, use) {
  const m = lib.module;
  const data = m._malloc(Math.max(bytes.length, 1));
  const nameSize = m.lengthBytesUTF8(name) + 1;
  const namePtr = m._malloc(nameSize);
  try {
    if (!data || !namePtr) throw new Error('it is too large to open here');
    m.HEAPU8.set(bytes, data);
    m.stringToUTF8(name, namePtr, nameSize);
    return use(data, namePtr);
  } finally {
    m._free(namePtr);
    m._free(data);
  }
}

// The colour levels as PNG files from the planar tool carry them: VHP, KTY and BLK store a
// 4-bit level v as v × 16, which becomes v × 17 (so 15 is full intensity, 255); MAKI's levels
// are 8-bit already and stay as stored.
function outputPalette(format, stored) {
  if (format === 'mki') return stored;
  return stored.map((rgb) => rgb.map((c) => c + (c >> 4)));
}

// Inspects and decodes one file as planar does: an empty file and one plainly of another kind
// fail, and what does not look sound is kept as warnings. { ok: true, format, width, height,
// aspectX, aspectY, palette, indices, warnings } or { ok: false, format, message } with the
// library's message.
export function decodeFile(lib, bytes, name) {
  const m = lib.module;
  return withBytes(lib, bytes, name, (data, namePtr) => {
    let status = m._planar_inspect(0, data, bytes.length, namePtr, lib.inspection);
    const format = new DataView(m.HEAPU8.buffer, lib.inspection, INSPECTION_BYTES).getInt32(INSPECTION.format, true);
    const formatPtr = m._planar_format_name(format);
    const formatName = formatPtr ? m.UTF8ToString(formatPtr) : null;
    if (status === STATUS_OTHER_KIND) {
      return { ok: false, format: formatName, message: warningText(lib, WARNING_OTHER_KIND) };
    }
    const warnings = status === 0 ? warningTexts(lib) : [];
    if (status === 0) status = m._planar_decode(format, data, bytes.length, lib.picture);
    if (status !== 0) {
      return { ok: false, format: formatName, message: m.UTF8ToString(m._planar_status_text(status)) };
    }
    const view = new DataView(m.HEAPU8.buffer, lib.picture, PICTURE_BYTES);
    const width = view.getUint32(PICTURE.width, true);
    const height = view.getUint32(PICTURE.height, true);
    const stored = [];
    for (let i = 0; i < 16; i++) {
      const at = lib.picture + PICTURE.palette + 3 * i;
      stored.push([m.HEAPU8[at], m.HEAPU8[at + 1], m.HEAPU8[at + 2]]);
    }
    const pixelsAt = lib.picture + PICTURE.pixels;
    return {
      ok: true,
      format: formatName,
      width,
      height,
      aspectX: view.getUint32(PICTURE.aspectX, true),
      aspectY: view.getUint32(PICTURE.aspectY, true),
      palette: outputPalette(formatName, stored),
      indices: m.HEAPU8.slice(pixelsAt, pixelsAt + width * height),
      warnings,
    };
  });
}

// Draws a picture one canvas pixel per picture pixel; a picture whose pixels are twice as
// tall as wide has every row twice, so it shows at its true shape. The pixels come from the
// library's picture record, so this runs right after the picture's own decode; the loop over
// them is in the module (planar_web_draw).
function draw(lib, canvas, picture) {
  const m = lib.module;
  const repeat = Math.max(1, Math.round(picture.aspectY / picture.aspectX));
  const { width, height } = picture;
  const words = width * height * repeat;
  const colours = m._malloc(16 * 4);
  const out = m._malloc(words * 4);
  try {
    if (!colours || !out) throw new Error('no memory to draw the picture');
    // Canvas pixels are bytes red, green, blue, alpha in memory order.
    picture.palette.forEach((rgb, i) => m.HEAPU8.set([...rgb, 255], colours + 4 * i));
    m._planar_web_draw(lib.picture, colours, repeat, out);
    canvas.width = width;
    canvas.height = height * repeat;
    const pixels = new Uint8ClampedArray(m.HEAPU8.buffer, out, words * 4);
    canvas.getContext('2d').putImageData(new ImageData(pixels, width, height * repeat), 0, 0);
  } finally {
    m._free(out);
    m._free(colours);
  }
}

function hex(rgb) {
  return '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
}

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

function pngName(name) {
  // The whole name is kept: testcard.vhp and testcard.blk must not both become testcard.png.
  return `${name}.png`;
}

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = element('a', { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function formatSize(bytes) {
  if (bytes < 10240) return `${bytes} bytes`;
  return bytes < 10 << 20 ? `${(bytes / 1024).toFixed(1)} KB` : `${(bytes / (1 << 20)).toFixed(1)} MB`;
}

function describe(file, picture, timing) {
  const used = new Set(picture.indices);
  const shape = picture.aspectY > picture.aspectX ? ', pixels twice as tall as wide' : '';
  const details = element('dl', { class: 'details' });
  const add = (term, value) => details.append(element('dt', { text: term }), element('dd', { text: value }));
  add('Format', FORMAT_LABELS[picture.format] ?? picture.format);
  add('Size', `${picture.width} × ${picture.height}${shape}`);
  add('Colours', `${used.size} of 16 palette entries in use`);
  add('File', formatSize(file.size));
  add('Opened in', `${timing.toFixed(1)} ms`);

  const swatches = element('ul', { class: 'swatches', 'aria-label': 'Palette' });
  picture.palette.forEach((rgb, i) => {
    const label = `${i}: ${hex(rgb)}${used.has(i) ? '' : ' (not used)'}`;
    const swatch = element('li', { title: label, 'aria-label': label, class: used.has(i) ? 'used' : 'unused' });
    swatch.style.backgroundColor = hex(rgb);
    swatches.append(swatch);
  });
  if (picture.warnings.length === 0) return [details, swatches];
  // What planar would warn about, in its words: a file that does not look sound may be another
  // kind of file read as this format.
  const warnings = element('ul', { class: 'warnings', 'aria-label': 'Does not look sound' });
  for (const text of picture.warnings) warnings.append(element('li', { text }));
  return [details, swatches, warnings];
}

// The names of the files in a zip, each once: a second "card.blk.png" becomes
// "card.blk (2).png".
function uniqueNames(names) {
  const taken = new Set();
  return names.map((name) => {
    let unique = name;
    for (let n = 2; taken.has(unique); n++) unique = name.replace(/(\.png)?$/, ` (${n})$1`);
    taken.add(unique);
    return unique;
  });
}

function setup(lib) {
  const input = document.querySelector('#files');
  const results = document.querySelector('#results');
  const saveAll = document.querySelector('#save-all');
  const status = document.querySelector('#status');
  const dropZone = document.querySelector('#drop');
  // card -> { name, picture } of every picture shown. Files of the same name are two cards
  // unless they are the same file (name, size and contents) opened again.
  const pictures = new Map();

  // Reads and decodes one file; a file that cannot be read or copied in fails like a
  // damaged one, with its reason. `key` tells the same file opened again.
  async function read(file) {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const key = `${file.name}/${bytes.length}/${crc32(bytes)}`;
      const started = performance.now();
      const picture = decodeFile(lib, bytes, file.name);
      picture.decodeMs = performance.now() - started;
      return { picture, started, key };
    } catch (error) {
      return { picture: { ok: false, format: null, message: `Cannot read the file: ${error.message}` }, started: 0, key: null };
    }
  }

  async function open(file) {
    const { picture, started, key } = await read(file);
    // data-name marks only the canvas or the error, so a script asking for a name finds the
    // picture itself; the card carries the name as data-file.
    const card = element('article', { class: 'picture', 'data-file': file.name });
    if (key) card.dataset.key = key;
    const heading = element('h2', { text: file.name });
    card.append(heading);
    if (picture.ok) {
      const canvas = element('canvas', { 'data-name': file.name, role: 'img', 'aria-label': `Picture ${file.name}` });
      draw(lib, canvas, picture);
      const timing = performance.now() - started;
      canvas.dataset.ms = timing.toFixed(2);
      canvas.dataset.decodeMs = picture.decodeMs.toFixed(2);
      const save = element('button', { type: 'button', class: 'save', text: 'Save as PNG' });
      save.setAttribute('aria-label', `Save ${file.name} as PNG`);
      save.addEventListener('click', async () => download(await encodeIndexedPng(picture), pngName(file.name), 'image/png'));
      card.append(element('div', { class: 'frame' }, canvas), ...describe(file, picture, timing), save);
      pictures.set(card, { name: file.name, picture });
    } else {
      const note = picture.format
        ? `${FORMAT_LABELS[picture.format]}, ${formatSize(file.size)}`
        : `${formatSize(file.size)}. MAKI files are known by their first bytes, the others by the ` +
          'extension of their name: .vhp, .kty or .blk.';
      card.append(
        element('p', { class: 'error', 'data-name': file.name, role: 'alert', text: picture.message }),
        element('p', { class: 'note', text: note }),
      );
    }
    // The same file opened again replaces its earlier card; another file of the same name
    // gets a card of its own.
    const earlier = key && [...results.children].find((c) => c.dataset.key === key);
    if (earlier) {
      pictures.delete(earlier);
      earlier.replaceWith(card);
    } else {
      results.append(card);
    }
  }

  async function openAll(files) {
    status.textContent = `Opening ${files.length} file${files.length === 1 ? '' : 's'}…`;
    for (const file of files) await open(file);
    saveAll.disabled = pictures.size === 0;
    status.textContent = `${pictures.size} picture${pictures.size === 1 ? '' : 's'} shown.`;
    document.body.dataset.ready = 'true';
  }

  input.addEventListener('change', async () => {
    document.body.dataset.ready = 'false';
    await openAll([...input.files]);
    input.value = '';
  });

  saveAll.addEventListener('click', async () => {
    const saved = new Date();
    const shown = [...results.children].filter((c) => pictures.has(c)).map((c) => pictures.get(c));
    const names = uniqueNames(shown.map(({ name }) => pngName(name)));
    const entries = [];
    for (const [i, { picture }] of shown.entries()) entries.push({ name: names[i], data: await encodeIndexedPng(picture) });
    download(zipStored(entries, saved), 'pictures.zip', 'application/zip');
  });

  // The whole window takes dropped files; the drop zone only shows that it will.
  const show = (on) => dropZone.classList.toggle('active', on);
  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    show(true);
  });
  window.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) show(false);
  });
  window.addEventListener('drop', async (event) => {
    event.preventDefault();
    show(false);
    document.body.dataset.ready = 'false';
    await openAll([...event.dataTransfer.files]);
  });

  // The bundled examples, for trying the page without a picture of one's own.
  const examples = document.querySelector('#examples');
  examples.addEventListener('click', async () => {
    document.body.dataset.ready = 'false';
    const files = await Promise.all(EXAMPLES.map(async (name) => new File([await (await fetch(`examples/${name}`)).blob()], name)));
    await openAll(files);
  });
  examples.disabled = false;

  const versionPtr = lib.module._planar_version();
  document.querySelector('#version').textContent = `library ${lib.module.UTF8ToString(versionPtr)}`;
  input.disabled = false;
  status.textContent = 'Ready. Nothing you open leaves this computer.';
  document.body.dataset.ready = 'true';
}

// A fresh module runs its first decode in V8's baseline code, several times slower than the
// optimised code that follows: one decode of the VHP example (the costliest format) and one
// drawing, done while the page is idle, leave the first picture a user opens the fast path.
function warmUp(lib) {
  const idle = window.requestIdleCallback ?? ((run) => setTimeout(run, 0));
  idle(async () => {
    try {
      const bytes = new Uint8Array(await (await fetch(`examples/${EXAMPLES[0]}`)).arrayBuffer());
      const started = performance.now();
      const picture = decodeFile(lib, bytes, EXAMPLES[0]);
      if (picture.ok) draw(lib, document.createElement('canvas'), picture);
      document.body.dataset.warmUpMs = (performance.now() - started).toFixed(2);
    } catch {
      // Only speed is lost.
    }
    document.body.dataset.warm = 'true';
  });
}

openLibrary().then((lib) => {
  setup(lib);
  warmUp(lib);
}, (error) => {
  document.querySelector('#status').textContent = `The decoder could not be loaded: ${error.message}`;
});
