// The picture page in a real browser: the system's Chromium, driven by playwright-core, opens
// the page from a server on 127.0.0.1 and is given the example pictures and damaged files.
// Every pixel drawn is compared with what the native library decodes (web_reference), the
// saved PNG files are decoded again, and any request that leaves the page's own origin fails
// the run.
//
//   node page.test.mjs --site DIR --reference EXE --examples DIR [--out DIR]
//
// Exit status 0 when every check passed, 1 when one failed, 77 when the browser, the
// playwright-core module or the built page is missing here.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, mkdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, resolve, basename } from 'node:path';
import { inflateSync } from 'node:zlib';

const SKIP = 77;

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || argv[i + 1] === undefined) throw new Error(`bad argument ${argv[i]}`);
    options[argv[i].slice(2)] = argv[i + 1];
  }
  for (const required of ['site', 'reference', 'examples']) {
    if (!options[required]) throw new Error(`--${required} is required`);
  }
  return options;
}

const options = parseArguments(process.argv.slice(2));
const site = resolve(options.site);
const out = resolve(options.out ?? mkdtempSync(join(tmpdir(), 'planar-web-out-')));
mkdirSync(out, { recursive: true });

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log('skipped: playwright-core is not installed (npm ci in web/)');
  process.exit(SKIP);
}
function findBrowser() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  return null;
}
const browserPath = findBrowser();
if (!browserPath) {
  console.log('skipped: no chromium on PATH');
  process.exit(SKIP);
}
if (!existsSync(join(site, 'planar.wasm'))) {
  console.log(`skipped: the page is not built in ${site}`);
  process.exit(SKIP);
}

// ---- checks -------------------------------------------------------------------------------
let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  if (ok) {
    passed++;
    console.log(`ok    ${what}`);
  } else {
    failed++;
    console.log(`FAIL  ${what}${detail ? `: ${detail}` : ''}`);
  }
}

// ---- the files given to the page, and what the native library makes of them --------------
const inputs = mkdtempSync(join(tmpdir(), 'planar-web-in-'));
const examples = ['testcard.vhp', 'testcard.mki', 'testcard.kty', 'testcard.blk'];
for (const name of examples) writeFileSync(join(inputs, name), readFileSync(join(options.examples, name)));
// A BLK file with 20 MB after its planes, which the format ignores: larger than the module's
// first memory, so the memory must grow under the page.
writeFileSync(join(inputs, 'large.blk'), Buffer.concat([readFileSync(join(options.examples, 'testcard.blk')), Buffer.alloc(20 << 20, 0x5a)]));
// A BLK file cut short, which is still a picture but does not look sound.
writeFileSync(join(inputs, 'short.blk'), readFileSync(join(options.examples, 'testcard.blk')).subarray(0, 1000));
const pictureNames = [...examples, 'large.blk', 'short.blk'];
// A VHP file cut short in its picture data, a file of no known format, an empty file and a PNG
// picture under a BLK name.
writeFileSync(join(inputs, 'damaged.vhp'), readFileSync(join(options.examples, 'testcard.vhp')).subarray(0, 200));
writeFileSync(join(inputs, 'notes.txt'), 'not a picture\n');
writeFileSync(join(inputs, 'empty.blk'), '');
writeFileSync(join(inputs, 'png.blk'), Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), Buffer.alloc(2000)]));
const damaged = ['damaged.vhp', 'notes.txt', 'empty.blk', 'png.blk'];
const allNames = [...pictureNames, ...damaged];

function reference(path) {
  const dump = execFileSync(options.reference, [path], { maxBuffer: 1 << 20 });
  let newline = dump.indexOf(10);
  const words = dump.subarray(0, newline).toString('utf8').split(' ');
  if (words[0] === 'error') return { ok: false, format: words[1], message: words.slice(2).join(' ') };
  const [width, height, aspectX, aspectY, count] = words.slice(2).map(Number);
  const warnings = [];
  for (let i = 0; i < count; i++) {
    const end = dump.indexOf(10, newline + 1);
    warnings.push(dump.subarray(newline + 1, end).toString('utf8'));
    newline = end;
  }
  const palette = [];
  for (let i = 0; i < 16; i++) palette.push([...dump.subarray(newline + 1 + 3 * i, newline + 4 + 3 * i)]);
  const indices = dump.subarray(newline + 49, newline + 49 + width * height);
  return { ok: true, format: words[1], width, height, aspectX, aspectY, palette, indices, warnings };
}
const expected = new Map(allNames.map((name) => [name, reference(join(inputs, name))]));
for (const name of pictureNames) check(expected.get(name).ok, `the native library decodes ${name}`);
for (const name of damaged) check(!expected.get(name).ok, `the native library refuses ${name}`);
check(expected.get('empty.blk').message === 'empty file', 'the native library calls empty.blk an empty file', expected.get('empty.blk').message);
check(expected.get('png.blk').message === 'looks like a PNG picture, not BLK', 'the native library names png.blk a PNG picture',
  expected.get('png.blk').message);
check(expected.get('short.blk').warnings.length > 0 && examples.every((n) => expected.get(n).warnings.length === 0),
  'the native library warns about short.blk alone');

// Two files of one name from different folders: two cards.
const twins = ['first', 'second'].map((folder, i) => {
  mkdirSync(join(inputs, folder));
  const bytes = Buffer.from(readFileSync(join(options.examples, 'testcard.blk')));
  bytes[0] = i; // a palette entry of its own
  writeFileSync(join(inputs, folder, 'twin.blk'), bytes);
  return join(inputs, folder, 'twin.blk');
});

// The MS-DOS date and time of a zip entry as a local time, in milliseconds.
function dosTime(date, time) {
  return new Date(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2).getTime();
}

// The picture as the page must draw it: rows repeated for tall pixels, RGBA.
function expectedCanvas(ref) {
  const repeat = Math.max(1, Math.round(ref.aspectY / ref.aspectX));
  const rgba = new Uint8Array(ref.width * ref.height * repeat * 4);
  for (let y = 0; y < ref.height * repeat; y++) {
    for (let x = 0; x < ref.width; x++) {
      const [r, g, b] = ref.palette[ref.indices[Math.floor(y / repeat) * ref.width + x]];
      rgba.set([r, g, b, 255], 4 * (y * ref.width + x));
    }
  }
  return { width: ref.width, height: ref.height * repeat, rgba };
}

function firstDifference(a, b) {
  if (a.length !== b.length) return `length ${a.length}, expected ${b.length}`;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return `byte ${i} (pixel ${i >> 2}) is ${a[i]}, expected ${b[i]}`;
  }
  return '';
}

// ---- a PNG read back without the page: chunks, then the inflated 4-bit rows ---------------
function readPng(bytes) {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (!signature.every((b, i) => bytes[i] === b)) throw new Error('no PNG signature');
  const chunks = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    chunks.push({ type: bytes.toString('latin1', at + 4, at + 8), data: bytes.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  const ihdr = chunks.find((c) => c.type === 'IHDR').data;
  const width = ihdr.readUInt32BE(0);
  const height = ihdr.readUInt32BE(4);
  if (ihdr[8] !== 4 || ihdr[9] !== 3 || ihdr[12] !== 0) throw new Error('not a 4-bit indexed, non-interlaced PNG');
  const plte = chunks.find((c) => c.type === 'PLTE').data;
  const palette = [];
  for (let i = 0; i < plte.length / 3; i++) palette.push([...plte.subarray(3 * i, 3 * i + 3)]);
  const phys = chunks.find((c) => c.type === 'pHYs')?.data;
  const raw = inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const rowBytes = 1 + Math.ceil(width / 2);
  const indices = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    if (raw[y * rowBytes] !== 0) throw new Error(`row ${y} has filter ${raw[y * rowBytes]}`);
    for (let x = 0; x < width; x++) {
      const byte = raw[y * rowBytes + 1 + (x >> 1)];
      indices[y * width + x] = x & 1 ? byte & 15 : byte >> 4;
    }
  }
  return {
    width, height, palette, indices,
    physX: phys ? phys.readUInt32BE(0) : 0,
    physY: phys ? phys.readUInt32BE(4) : 0,
    types: chunks.map((c) => c.type),
  };
}

function readStoredZip(bytes) {
  const entries = [];
  let at = 0;
  while (bytes.readUInt32LE(at) === 0x04034b50) {
    const method = bytes.readUInt16LE(at + 8);
    const crc = bytes.readUInt32LE(at + 14);
    const size = bytes.readUInt32LE(at + 18);
    const nameLength = bytes.readUInt16LE(at + 26);
    const extra = bytes.readUInt16LE(at + 28);
    const name = bytes.toString('utf8', at + 30, at + 30 + nameLength);
    const start = at + 30 + nameLength + extra;
    const when = dosTime(bytes.readUInt16LE(at + 12), bytes.readUInt16LE(at + 10));
    entries.push({ name, method, crc, when, data: bytes.subarray(start, start + size) });
    at = start + size;
  }
  if (bytes.readUInt32LE(bytes.length - 22) !== 0x06054b50) throw new Error('no end of central directory');
  return entries;
}

// ---- a server for the built folder, on this machine only ---------------------------------
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png' };
const served = [];
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
  served.push(path);
  const file = join(site, path === '/' ? 'index.html' : path);
  if (!file.startsWith(site) || !existsSync(file) || !statSync(file).isFile()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  response.end(readFileSync(file));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: browserPath,
  headless: true,
  args: [
    '--headless',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-quic', '--disable-gpu', ...(process.env.WEB_JS_FLAGS ? [`--js-flags=${process.env.WEB_JS_FLAGS}`] : []),
  ],
});
const timings = [];
let coldMs = NaN;
try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1400, height: 900 } });
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') pageErrors.push(message.text());
  });
  await page.goto(`${origin}/`);
  await page.waitForSelector('body[data-ready="true"][data-warm="true"]');

  const cardsShown = (count) =>
    page.waitForFunction(
      (n) => document.querySelectorAll('#results > article').length === n && document.body.dataset.ready === 'true',
      count,
    );

  coldMs = Number(await page.evaluate(() => document.body.dataset.warmUpMs));

  // -- keyboard: the first Tab reaches the file input, which is a real one; the next the
  // examples button, which Enter presses
  await page.keyboard.press('Tab');
  check(await page.evaluate(() => document.activeElement?.matches('input[type=file]')), 'the first Tab stop is the file input');
  await page.keyboard.press('Tab');
  check(await page.evaluate(() => document.activeElement?.id === 'examples'), 'the second Tab stop is the examples button');
  await page.evaluate(() => { document.body.dataset.ready = 'false'; });
  await page.keyboard.press('Enter');
  await cardsShown(examples.length);
  check(await page.locator('#results canvas').count() === examples.length, 'Enter on it opens the four examples');
  for (const name of examples) {
    const [ms, decodeMs] = await page.$eval(`canvas[data-name="${name}"]`, (c) => [Number(c.dataset.ms), Number(c.dataset.decodeMs)]);
    timings.push({ name, first: ms, firstDecode: decodeMs });
  }

  // -- open everything through the file input
  await page.evaluate(() => { document.body.dataset.ready = 'false'; });
  await page.setInputFiles('input[type=file]', allNames.map((name) => join(inputs, name)));
  await cardsShown(allNames.length);

  for (const name of pictureNames) {
    const ref = expected.get(name);
    const want = expectedCanvas(ref);
    const got = await page.evaluate((n) => {
      const canvas = document.querySelector(`canvas[data-name="${CSS.escape(n)}"]`);
      if (!canvas) return null;
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
      return { width: canvas.width, height: canvas.height, pixels: btoa(text), ms: Number(canvas.dataset.ms), decodeMs: Number(canvas.dataset.decodeMs) };
    }, name);
    if (!got) {
      check(false, `${name} is drawn on a canvas`, 'no canvas[data-name]');
      continue;
    }
    check(got.width === want.width && got.height === want.height, `${name} canvas is ${want.width} × ${want.height}`, `${got.width} × ${got.height}`);
    const diff = firstDifference(Buffer.from(got.pixels, 'base64'), want.rgba);
    check(diff === '', `${name}: every canvas pixel is the library's`, diff);
    const timing = timings.find((t) => t.name === name);
    if (timing) Object.assign(timing, { again: got.ms, againDecode: got.decodeMs });
  }
  const named = await page.evaluate((names) => names.map((n) => {
    const found = document.querySelectorAll(`[data-name="${CSS.escape(n)}"]`);
    return found.length === 1 ? found[0].tagName.toLowerCase() + (found[0].classList.contains('error') ? '.error' : '') : `${found.length} elements`;
  }), allNames);
  check(named.every((what, i) => what === (expected.get(allNames[i]).ok ? 'canvas' : 'p.error')),
    'each file\'s name marks exactly one element: its canvas, or its error', named.join(', '));
  const formats = await page.$$eval('#results > article', (cards) => cards.map((c) => c.querySelector('dd')?.textContent ?? ''));
  check(JSON.stringify(formats.slice(0, 6)) === JSON.stringify(['VHP', 'MAKI', 'KTY', 'BLK', 'BLK', 'BLK']), 'each card names its format', formats.join(', '));
  for (const name of pictureNames) {
    const shown = await page.$$eval(`article[data-file="${name}"] .warnings li`, (items) => items.map((li) => li.textContent));
    check(JSON.stringify(shown) === JSON.stringify(expected.get(name).warnings), `${name} shows planar's warnings under it`,
      `shown ${JSON.stringify(shown)}, library says ${JSON.stringify(expected.get(name).warnings)}`);
  }
  for (const name of damaged) {
    const shown = await page.evaluate((n) => ({
      error: document.querySelector(`.error[data-name="${CSS.escape(n)}"]`)?.textContent ?? null,
      canvas: document.querySelector(`canvas[data-name="${CSS.escape(n)}"]`) !== null,
    }), name);
    check(shown.error === expected.get(name).message && !shown.canvas, `${name} shows the decoder's message in place of a picture`,
      `shown ${JSON.stringify(shown.error)}, library says ${JSON.stringify(expected.get(name).message)}`);
  }

  // -- save each picture as PNG and read it back, without the page and with the browser
  const saved = new Map();
  for (const name of pictureNames) {
    const ref = expected.get(name);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click(`article[data-file="${name}"] button.save`),
    ]);
    const bytes = readFileSync(await download.path());
    saved.set(name, bytes);
    check(download.suggestedFilename() === `${name}.png`, `${name} is saved as ${name}.png`, download.suggestedFilename());
    let png;
    try {
      png = readPng(bytes);
    } catch (error) {
      check(false, `${name}.png reads back`, error.message);
      continue;
    }
    // At the shape the page shows: a tall picture has every row twice, and no pHYs is needed.
    const repeat = Math.max(1, Math.round(ref.aspectY / ref.aspectX));
    const rows = [];
    for (let y = 0; y < ref.height * repeat; y++) {
      const source = Math.floor(y / repeat);
      rows.push(ref.indices.subarray(source * ref.width, (source + 1) * ref.width));
    }
    const shown = Buffer.concat(rows);
    check(png.width === ref.width && png.height === ref.height * repeat && firstDifference(png.indices, shown) === '' &&
      JSON.stringify(png.palette) === JSON.stringify(ref.palette),
      `${name}.png holds the library's colour indices and palette at ${ref.width} × ${ref.height * repeat}`);
    check(!png.types.includes('pHYs'), `${name}.png needs no pHYs`, png.types.join(' '));
    // The browser's own PNG decoder sees the same colours.
    const decoded = await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
      return btoa(text);
    }, bytes.toString('base64'));
    const diff = firstDifference(Buffer.from(decoded, 'base64'), expectedCanvas(ref).rgba);
    check(diff === '', `${name}.png decodes in the browser to the library's picture`, diff);
  }

  // -- all at once: one zip holding the same PNG files, dated when it was saved
  {
    const before = Date.now();
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-all')]);
    const entries = readStoredZip(readFileSync(await download.path()));
    // Zip times are local, to two seconds; the minute around the click is enough.
    const late = entries.filter((e) => e.when < before - 60000 || e.when > Date.now() + 60000);
    check(late.length === 0, 'the zip entries are dated when they were saved', late.map((e) => new Date(e.when).toString()).join(', '));
    const names = entries.map((e) => e.name);
    check(JSON.stringify(names) === JSON.stringify(pictureNames.map((n) => `${n}.png`)), 'the zip holds one PNG per picture', names.join(', '));
    check(entries.every((e) => e.method === 0 && Buffer.compare(Buffer.from(e.data), saved.get(e.name.slice(0, -4)) ?? Buffer.alloc(0)) === 0),
      'each zip entry is the PNG saved on its own');
  }

  // -- dropping a file opens it too, replacing the card of the same name
  {
    const bytes = readFileSync(join(inputs, 'testcard.blk')).toString('base64');
    const transfer = await page.evaluateHandle((b64) => {
      const data = new DataTransfer();
      data.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'testcard.blk'));
      return data;
    }, bytes);
    await page.evaluate(() => { document.body.dataset.ready = 'false'; });
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
    await cardsShown(allNames.length);
    check(await page.locator('canvas[data-name="testcard.blk"]').count() === 1, 'a dropped file is opened in place of its earlier card');
  }

  // -- two files of one name are two cards, and two entries of the zip
  {
    await page.evaluate(() => { document.body.dataset.ready = 'false'; });
    await page.setInputFiles('input[type=file]', twins);
    await cardsShown(allNames.length + 2);
    const drawn = await page.$$eval('canvas[data-name="twin.blk"]', (canvases) => canvases.map((c) => {
      let sum = 0;
      for (const v of c.getContext('2d').getImageData(0, 0, c.width, c.height).data) sum = (sum * 31 + v) >>> 0;
      return sum;
    }));
    const want = twins.map((path) => expectedCanvas(reference(path)).rgba.reduce((sum, v) => (sum * 31 + v) >>> 0, 0));
    check(JSON.stringify(drawn) === JSON.stringify(want), 'two files named twin.blk are two cards, each with its own picture', drawn.join(' | '));
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-all')]);
    const names = readStoredZip(readFileSync(await download.path())).map((e) => e.name).filter((n) => n.startsWith('twin'));
    check(JSON.stringify(names) === JSON.stringify(['twin.blk.png', 'twin.blk (2).png']), 'the zip names them apart', names.join(', '));
  }

  await page.screenshot({ path: join(out, 'page.png'), fullPage: true });

  // -- a phone's screen: nothing wider than the screen
  await page.setViewportSize({ width: 390, height: 844 });
  const fits = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth &&
    [...document.querySelectorAll('canvas')].every((c) => c.getBoundingClientRect().right <= window.innerWidth));
  check(fits, 'on a 390-pixel-wide screen nothing runs off the side');
  await page.screenshot({ path: join(out, 'phone.png') });

  check(pageErrors.length === 0, 'the page logs no error', pageErrors.join(' | '));
  const foreign = requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith(`blob:${origin}/`) && !url.startsWith('data:'));
  check(foreign.length === 0, `no request leaves ${origin} (${requests.length} made)`, foreign.join(', '));
  check(served.every((path) => ['/', '/app.js', '/png.js', '/planar.js', '/planar.wasm', '/style.css', ...examples.map((n) => `/examples/${n}`)].includes(path)),
    'the server was asked only for the page\'s own files', served.join(', '));
} finally {
  await browser.close();
  server.close();
}

const wasmBytes = statSync(join(site, 'planar.wasm')).size;
console.log(`planar.wasm: ${wasmBytes} bytes`);
console.log(`first decode and drawing in a fresh module (the page's warm-up, the VHP example): ${coldMs.toFixed(2)} ms`);
for (const t of timings) console.log(`open and draw ${basename(t.name)}: ${t.first.toFixed(2)} ms first (decode ${t.firstDecode.toFixed(2)}), ${t.again.toFixed(2)} ms again (decode ${t.againDecode.toFixed(2)})`);
console.log(`screenshots: ${join(out, 'page.png')}, ${join(out, 'phone.png')}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
