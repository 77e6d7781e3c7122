'use strict';
// The channel setup in a real browser, against the host build with card 0
// in real time: edited on the page and applied through the panel, which
// refuses a bad one naming its field; saved to a file and loaded from one;
// the levels, axes, spectrum and trigger level in each channel's unit.
// Usage: node panel_units_test.js TEST-HOST
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const harness = require('./harness');
const { check, openPage, run, setValue, startCard, text, waitFor, waitForLine } = harness;

const [testHost] = process.argv.slice(2);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-panel-units-'));
const recordings = path.join(folder, 'recordings');
const downloads = path.join(folder, 'downloads');

// A count is 1 mV: 10 mg on the accelerometer of 100 mV/g, 20 mPa on the
// microphone of 50 mV/Pa. The card's mode-1 sine peaks at 32,767 counts.
const peakG = 32767 * 0.001 / 0.1;
const rmsG = peakG / Math.SQRT2;
const rmsPa = 32767 * 0.001 / 0.05 / Math.SQRT2;
const db = (ratio) => 20 * Math.log10(ratio);

const state = (page) => text(page, '#setup-state');
const message = (page) => text(page, '#message');

async function fillChannel(page, channel, fields) {
  for (const [column, value] of Object.entries(fields)) await setValue(page, `setup-${column}-${channel}`, value);
}

async function applyAndWait(page, wanted) {
  await page.click('#apply-setup');
  return waitFor(page, `the setup ${wanted}`, (w) => document.getElementById('setup-state').textContent.startsWith(w),
    wanted);
}

// Clicks Apply and waits for the panel's answer to a request sent after
// it: the replies come in order, so the setup's refusal, if any, is shown.
async function applyAndSettle(page) {
  const before = await page.evaluate(() => window.panelStats.replies.cards);
  await page.click('#apply-setup');
  await page.evaluate(() => send({ do: 'cards' }));
  await waitFor(page, "the panel's answer", (count) => window.panelStats.replies.cards > count, before);
}

async function stopCard(page) {
  await page.click('#stop');
  await waitFor(page, 'the stop', () => document.getElementById('state').textContent === 'stopped');
}

const accelerometer = { name: 'accel-x', sensitivity: '100 mV/g', model: 'A-100', serial: 'S1', calibration_date: '2026-05-01' };

// Given with the panel's start, the setup is in the editor of every page.
async function setupFromTheCommandLine(browser, address) {
  const page = await openPage(browser, address);
  // The editor's rows come with the panel's first status, after the connection.
  await waitFor(page, 'the setup in the editor', () => document.getElementById('setup-name-0') !== null
    && document.getElementById('setup-state').textContent.startsWith('applied: '));
  const editor = await page.evaluate(() => [document.getElementById('volts-per-count').value,
    document.getElementById('setup-name-0').value, document.getElementById('setup-sensitivity-0').value,
    document.getElementById('setup-unit-0').value]);
  check(JSON.stringify(editor) === JSON.stringify(['0.001', 'mic', '50mV/Pa', 'Pa'])
    && (await state(page)).startsWith('applied: 1 channel described, 0.001 V per count'),
    "the editor shows the setup of the panel's command line", [editor, await state(page)]);
  await page.click('#clear-setup');
  check(await waitFor(page, 'no setup', () => document.getElementById('setup-state').textContent === 'none: values in counts'
    && document.getElementById('setup-name-0').value === ''), 'Clear leaves the values in counts', await state(page));
  return page;
}

// The accelerometer on channel 1: levels, axes, spectrum, export and
// trigger level in g.
async function accelerometerInG(page) {
  await setValue(page, 'volts-per-count', '0.001');
  await fillChannel(page, 0, accelerometer);
  check(await applyAndWait(page, 'applied: 1 channel described, 0.001 V per count'), 'Apply takes the edited setup',
    [await state(page), await message(page)]);
  await startCard(page);
  const levels = await waitFor(page, 'the levels in g', () => document.getElementById('max-0')?.textContent === '327.7'
    && document.getElementById('min-0')?.textContent === '-327.7');
  check(levels && await text(page, '#channel-0') === '1 accel-x (g)' && await text(page, '#spl-0') === '',
    'the levels are in g, the channel named with its unit',
    [await text(page, '#channel-0'), await text(page, '#min-0'), await text(page, '#max-0')]);
  const rms = Number(await text(page, '#rms-0'));
  check(Math.abs(rms - rmsG) <= 0.01 * rmsG, `the RMS reads ${rmsG.toFixed(2)} g within 1 %`, rms);
  const plots = await page.evaluate(() => ({
    wave: waveform.axes[1].label, range: [waveform.scales.y.min, waveform.scales.y.max],
    spectrum: spectrum.axes[1].label, legend: document.querySelector('#legend label').textContent.trim(),
  }));
  check(plots.wave === 'g' && Math.abs(plots.range[1] - 327.68) < 1e-6 && Math.abs(plots.range[0] + 327.68) < 1e-6
    && plots.spectrum === 'dB re 1 g' && plots.legend === '■ channel 1 accel-x (g)',
    'the waveform spans the full scale in g, the spectrum is in dB re 1 g, the legend names the unit', plots);
  const peak = await waitFor(page, 'the peak in dB re 1 g', (wanted) => {
    const { reference, db: level } = document.getElementById('peak').dataset;
    return reference === 'dB re 1 g' && Math.abs(Number(level) - wanted) < 0.1;
  }, db(rmsG));
  check(peak && (await text(page, '#peak')).includes(' dB re 1 g '),
    `the full-scale tone peaks at ${db(rmsG).toFixed(2)} dB re 1 g (its RMS)`, await text(page, '#peak'));
  const csv = await page.evaluate(() => shownCsv().split('\n')[1]);
  check(csv === 'time_s,ch1_min_g,ch1_max_g', 'Export CSV gives the columns in g', csv);

  // 100 g is 10,000 counts: the rising edge there stands a quarter in.
  check(await text(page, '#level-unit') === 'g', 'the trigger level is in g', await text(page, '#level-unit'));
  const captureLevel = [await page.$eval('#capture-level', (input) => input.value), await text(page, '#capture-unit')];
  check(captureLevel[0] === '160' && captureLevel[1] === 'g',
    "record on trigger's level of 16,000 counts reads 160 g", captureLevel);
  await setValue(page, 'pretrigger', '25');
  await setValue(page, 'level', '100');
  const edge = await waitFor(page, 'a rising edge at 100 g', () => {
    const data = waveform && waveform.data;
    if (!data || data[0].length < 100 || !shown.header.triggered || triggerCounts !== 10000) return false;
    const at = data[0].findIndex((x) => x >= 0);
    return at > 0 && data[1][at] >= 100 && data[1][at - 1] < 100 && Math.abs(at / data[0].length - 0.25) < 0.01;
  });
  check(edge, 'a trigger level of 100 g is the edge at 10,000 counts', await page.evaluate(() => triggerCounts));
  await setValue(page, 'level', '400');
  check(await message(page) === "a trigger level of 400 g is beyond the card's range of -327.68 to 327.67 g"
    && await page.evaluate(() => triggerCounts) === 10000, 'a trigger level beyond the full scale in g is refused',
  await message(page));
  await setValue(page, 'level', '0');
  await setValue(page, 'pretrigger', '0');
  check(await message(page) === '', 'a level within range takes the refusal away', await message(page));
}

// Each bad setup is refused with its field named and marked, and the one
// in use stays.
async function refusals(page) {
  const cases = [
    [{ 'sensitivity-0': '0 mV/g' }, 'setup-sensitivity-0', "channels[0].sensitivity: '0 mV/g' must be a finite number above 0"],
    [{ 'sensitivity-0': '-5 mV/g' }, 'setup-sensitivity-0', "channels[0].sensitivity: '-5 mV/g' must be a finite number above 0"],
    [{ 'sensitivity-0': 'NaN mV/g' }, 'setup-sensitivity-0', "channels[0].sensitivity: 'NaN mV/g' must be a finite number above 0"],
    [{ 'sensitivity-0': 'much' }, 'setup-sensitivity-0', "channels[0].sensitivity: 'much' does not start with a number"],
    [{ 'sensitivity-0': '100 mV/furlong' }, 'setup-sensitivity-0', "channels[0].sensitivity: unknown unit 'furlong' (known: "
      + 'g, m/s², m/s, mm/s, in/s, Pa, kPa, psi, N, kN, lbf, V, mV)'],
    [{ 'quantity-0': 'pressure' }, 'setup-quantity-0', "channels[0].quantity: 'pressure' does not match the channel's unit"],
    [{ 'volts-per-count': '0' }, 'volts-per-count', 'card.volts_per_count: must be a number above 0'],
    [{ 'volts-per-count': '-0.001' }, 'volts-per-count', 'card.volts_per_count: must be a number above 0'],
    [{ 'volts-per-count': 'a millivolt' }, 'volts-per-count', 'card.volts_per_count: must be a number above 0'],
    [{ channels: '2', 'name-1': 'extra' }, 'setup-table', 'channels: describes 2 channels, the run has 1'],
  ];
  for (const [fields, marked, wanted] of cases) {
    for (const [id, value] of Object.entries(fields)) await setValue(page, id.startsWith('volts') || id === 'channels' ? id : `setup-${id}`, value);
    await applyAndSettle(page);
    const got = { message: await message(page), marked: await page.$$eval('.refused', (list) => list.map((e) => e.id)),
      state: await state(page), max: await text(page, '#max-0') };
    check(got.message === `the channel setup: ${wanted}` && got.marked.length === 1 && got.marked[0] === marked
      && got.state.startsWith('applied: 1 channel described, 0.001 V per count') && got.max === '327.7',
    `${JSON.stringify(fields)} is refused naming ${wanted.split(':')[0]}, and the setup in use stays`, got);
    // A described channel keeps its row: emptied first, the count goes back to 1.
    if ('name-1' in fields) await setValue(page, 'setup-name-1', '');
    await setValue(page, 'channels', '1');
    await setValue(page, 'volts-per-count', '0.001');
    await fillChannel(page, 0, { quantity: '', ...accelerometer });
  }
  await applyAndSettle(page);
  const cleared = { message: await message(page), marked: await page.$$eval('.refused', (list) => list.length) };
  check(cleared.message === '' && cleared.marked === 0, 'a good setup takes the refusal and its mark away', cleared);

  for (const [name, content, wanted] of [['broken.json', '{"channels": [', 'the channel setup: not JSON: '],
    ['misspelt.json', '{"channels": [{"sensitvity": "100 mV/g"}]}', 'the channel setup: channels[0].sensitvity: unknown field']]) {
    const file = path.join(folder, name);
    fs.writeFileSync(file, content);
    await (await page.$('#load-setup')).uploadFile(file);
    // The page reads the file before it asks, and the refusal before shows until then.
    await waitFor(page, 'the refusal', (start) => document.getElementById('message').textContent.startsWith(start), wanted);
    check((await message(page)).startsWith(wanted) && (await state(page)).startsWith('applied: 1 channel'),
      `a file ${name} is refused as the panel reads it`, await message(page));
  }
  // The editor shows what of the refused file it could read, to be mended.
  check(await page.$eval('#volts-per-count', (element) => element.value) === '', 'the editor holds the refused file',
    await page.$eval('#volts-per-count', (element) => element.value));
  await setValue(page, 'volts-per-count', '0.001');
  await fillChannel(page, 0, accelerometer);

  await page.$eval('#name', (element) => { element.value = 'held.wav'; });
  await page.$eval('#seconds', (element) => { element.value = '0'; });
  await page.click('#record');
  await waitFor(page, 'the recording', () => document.getElementById('recording').dataset.active === 'true');
  await applyAndSettle(page);
  check(await message(page) === 'a recording is in progress: stop it before changing the channel setup',
    'no setup changes during a recording, which one setup describes', await message(page));
  await page.click('#stop-recording');
  await waitFor(page, 'the recording', () => document.getElementById('recording').dataset.active === 'false');
  const described = fs.readFileSync(path.join(recordings, 'held.wav'), 'latin1');
  check(described.includes('"sensitivity":"100 mV/g"') && described.includes('"model":"A-100"'),
    "the recording carries the page's setup", described.length);
}

// Saved to a file, the setup loads back into the editor and the panel.
async function saveAndLoad(page) {
  const session = await page.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#save-setup');
  const saved = path.join(downloads, 'channel-setup.json');
  const deadline = Date.now() + 10000;
  while (!fs.existsSync(saved) && Date.now() < deadline) await harness.sleep(50);
  const file = fs.existsSync(saved) ? JSON.parse(fs.readFileSync(saved, 'utf8')) : null;
  check(file && file.version === 1 && file.card?.volts_per_count === 0.001
    && JSON.stringify(file.channels) === JSON.stringify([accelerometer]),
  'Save gives the setup as a JSON file', file);
  await page.click('#clear-setup');
  await waitFor(page, 'no setup', () => document.getElementById('setup-state').textContent === 'none: values in counts');
  await waitFor(page, 'counts', () => document.getElementById('max-0')?.textContent === '32767');
  await (await page.$('#load-setup')).uploadFile(saved);
  const loaded = await waitFor(page, 'the loaded setup', () => document.getElementById('max-0')?.textContent === '327.7'
    && document.getElementById('setup-serial-0').value === 'S1'
    && document.getElementById('setup-calibration_date-0').value === '2026-05-01');
  check(loaded && (await state(page)).startsWith('applied: 1 channel described'), 'Load applies the saved file and shows it',
    await state(page));
}

// A microphone beside the accelerometer, now shown in m/s²: dB SPL, and a
// scale of each unit.
async function microphoneInPascals(page) {
  await stopCard(page);
  const captureLevel = [await page.$eval('#capture-level', (input) => input.value), await text(page, '#capture-unit')];
  check(captureLevel[0] === '16000' && captureLevel[1] === 'counts',
    "with the card stopped record on trigger's level is 16,000 counts again", captureLevel);
  await setValue(page, 'channels', '2');
  await fillChannel(page, 0, { unit: 'm/s²' });
  await fillChannel(page, 1, { name: 'mic', sensitivity: '50 mV/Pa' });
  await applyAndWait(page, 'applied: 2 channels described');
  await startCard(page);
  const metres = await waitFor(page, 'the levels in m/s²', () => document.getElementById('max-0')?.textContent === '3213'
    && document.getElementById('channel-0').textContent === '1 accel-x (m/s²)');
  check(metres, 'a sensor rated in mV/g is shown in m/s² (327.67 g is 3,213 m/s²)', await text(page, '#max-0'));
  const spl = await waitFor(page, 'the sound pressure level',
    () => document.getElementById('spl-1')?.textContent.endsWith(' dB SPL'));
  const level = Number((await text(page, '#spl-1')).split(' ')[0]);
  check(spl && Math.abs(level - db(rmsPa / 20e-6)) <= 0.1, `the microphone's RMS reads ${db(rmsPa / 20e-6).toFixed(1)} dB SPL`,
    await text(page, '#spl-1'));
  const plots = await page.evaluate(() => ({
    axes: waveform.axes.slice(1).map((a) => a.label), scale: waveform.series[3].scale,
    range: [waveform.scales.y2.min, waveform.scales.y2.max], spectrum: spectrum.axes[1].label,
    db: [spectrum.scales.y.min, spectrum.scales.y.max],
  }));
  // The full scales' RMS: 2,272 m/s² is 67.1 dB re 1 m/s², 463 Pa 147.3 dB SPL.
  const wantedDb = [db(rmsG * 9.80665) - 160, db(rmsPa / 20e-6) + 5];
  check(Math.abs(plots.db[0] - wantedDb[0]) < 0.01 && Math.abs(plots.db[1] - wantedDb[1]) < 0.01,
    "the spectrum's axis reaches from 160 dB below the lower full scale to 5 dB above the higher", [plots.db, wantedDb]);
  check(JSON.stringify(plots.axes) === '["m/s²","Pa"]' && plots.scale === 'y2' && Math.abs(plots.range[1] - 655.36) < 1e-6
    && plots.spectrum === 'dB re 1 unit of each channel', 'the waveform has a scale of each unit', plots);
  await page.click('#show-0');
  const peak = await waitFor(page, 'the peak in dB SPL', (wanted) => {
    const { reference, db: value } = document.getElementById('peak').dataset;
    return reference === 'dB SPL' && Math.abs(Number(value) - wanted) < 0.1;
  }, db(rmsPa / 20e-6));
  check(peak, "the microphone's tone peaks in dB SPL", await text(page, '#peak'));
  await page.click('#show-0');
  await page.click('#pause');
  await waitFor(page, 'the pause', () => frozen);
  await page.click('#autoscale');
  // Each scale takes its channel's extremes and 5 % of their span either side.
  const fits = await page.evaluate(() => [['y', 1, 2], ['y2', 3, 4]].map(([key, low, high]) => {
    const min = Math.min(...waveform.data[low]);
    const max = Math.max(...waveform.data[high]);
    return [waveform.scales[key].max, max + 0.05 * (max - min), waveform.scales[key].min, min - 0.05 * (max - min)];
  }));
  check(fits.every(([top, wantedTop, bottom, wantedBottom]) => Math.abs(top - wantedTop) < 1e-6 * Math.abs(wantedTop)
    && Math.abs(bottom - wantedBottom) < 1e-6 * Math.abs(wantedBottom)), 'Autoscale fits each unit to its channel', fits);
  await page.click('#pause');
  await setValue(page, 'trigger-channel', '2');
  check(await text(page, '#level-unit') === 'Pa', "the trigger level is in the trigger channel's unit",
    await text(page, '#level-unit'));
}

let panel = null;

async function main() {
  fs.mkdirSync(recordings);
  panel = harness.startPanel(testHost, ['--folder', recordings, '--listen', '127.0.0.1:0', '--sensor', 'mic:50mV/Pa',
    '--volts-per-count', '0.001']);
  const [, address] = await waitForLine(panel, /the panel is at (\S+)/, 10);
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'], headless: true,
  });
  try {
    const page = await setupFromTheCommandLine(browser, address);
    await accelerometerInG(page);
    const other = await openPage(browser, address);
    check(await other.$eval('#setup-name-0', (element) => element.value) === 'accel-x',
      "a second page's editor shows the setup the first applied", await state(other));
    await other.close();
    await refusals(page);
    await saveAndLoad(page);
    await microphoneInPascals(page);
    await page.close();
  } finally {
    await browser.close();
    panel.kill('SIGINT');
    await panel.exited;
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

run(main);
