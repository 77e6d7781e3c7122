'use strict';
// The panel in a real browser: the system's Chromium, headless, driven by
// puppeteer-core, against the host build with card 0 in real time.
// Usage: node panel_browser_test.js TEST-HOST RECORDING-CHECK SCREENSHOT
const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const slowPage = require('./slow_page');
const harness = require('./harness');
const { check, openPage, run, setValue, sleep, startCard, text, waitFor, waitForLine } = require('./harness');
const monitoring = require('./monitoring');

const [testHost, recordingCheck, screenshot] = process.argv.slice(2);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-panel-'));
const startPanel = (args) => harness.startPanel(testHost, ['--folder', folder, ...args]);

function get(url, headers) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { headers }, (response) => {
      let body = '';
      response.on('data', (data) => { body += data; });
      response.on('end', () => resolve({ status: response.statusCode, body, headers: response.headers }));
    });
    request.on('error', reject);
  });
}

const journalLine = /journal: last command (\w+), handles opened (\d+), closed (\d+)/;

// Asks for card 0's journal in short sleeps until wanted(last, opened,
// closed) holds or the deadline passes; gives the last line seen.
async function journalUntil(panel, wanted, seconds = 10) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    panel.stdin.write('journal\n');
    const [line, last, opened, closed] = await waitForLine(panel, journalLine, 10);
    if (wanted(last, Number(opened), Number(closed)) || Date.now() > deadline) return { line, last, opened, closed };
    await sleep(50);
  }
}
const cardClosed = (last, opened, closed) => last === 'stop' && opened === closed;

// Compares a recording with the card's mode-1 sine at 48,000/s from the
// stream's frame first on.
function checkRecording(name, samples, first) {
  try {
    const said = execFileSync(recordingCheck, [path.join(folder, name), '1', '48', '0', '1', samples, first]);
    check(true, `${name} equals the card's signal (${String(said).trim()})`);
  } catch (error) {
    check(false, `${name} equals the card's signal`, String(error.stdout));
  }
}

// Starts a recording and gives the stream's frame that is its first.
async function record(page, name, seconds) {
  await page.$eval('#name', (element, value) => { element.value = value; }, name);
  await page.$eval('#seconds', (element, value) => { element.value = value; }, String(seconds));
  // Clicked in the page, which a tab behind another takes too, once enabled.
  await waitFor(page, 'Record', () => !document.getElementById('record').disabled);
  await page.$eval('#record', (button) => button.click());
  await waitFor(page, 'the recording', () => document.getElementById('recording').dataset.active === 'true');
  return page.$eval('#recording', (element) => element.dataset.firstFrame);
}

// A WebSocket client that starts card 0 and then reads nothing and
// answers no ping, as a browser on a computer gone to sleep.
function silentClient(address) {
  const url = new URL(address);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(url.port), url.hostname, () => {
      socket.write(`GET /ws HTTP/1.1\r\nHost: ${url.host}\r\nOrigin: http://${url.host}\r\nUpgrade: websocket\r\n`
        + 'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
    });
    socket.on('error', reject);
    socket.once('data', (data) => {
      if (!String(data).startsWith('HTTP/1.1 101')) {
        reject(new Error(`no WebSocket: ${data}`));
        return;
      }
      const start = Buffer.from(JSON.stringify({ do: 'start', card: 0, mode: 1, rate: 48000, option: 0, channels: 1 }));
      // One masked text frame; a mask of zeros leaves the text as it is.
      socket.write(Buffer.concat([Buffer.from([0x81, 0x80 | start.length, 0, 0, 0, 0]), start]));
      socket.pause();
      resolve(socket);
    });
  });
}

// A browser that goes away stops the card, unless a recording is in
// progress: then the card runs until the recording is complete. One that
// vanishes without closing counts as gone once it has been silent a while.
async function browserGone(browser, address) {
  let page = await openPage(browser, address);
  await startCard(page);
  await page.close();
  const idle = await journalUntil(panel, cardClosed);
  check(cardClosed(idle.last, Number(idle.opened), Number(idle.closed)),
        'the last browser gone, the card is stopped and closed', idle.line);

  page = await openPage(browser, address);
  await startCard(page);
  const first = await record(page, 'browser-gone.wav', 3);
  await page.close();
  const meanwhile = await journalUntil(panel, () => true);
  check(meanwhile.last === 'start' && !fs.existsSync(path.join(folder, 'browser-gone.wav')),
        'the last browser gone, the card runs on for the recording', meanwhile.line);
  const after = await journalUntil(panel, cardClosed, 15);
  check(cardClosed(after.last, Number(after.opened), Number(after.closed)),
        'the recording complete, the card is stopped and closed', after.line);
  checkRecording('browser-gone.wav', '144000', first);

  // Armed, the card runs on for the capture until a browser disarms it.
  page = await openPage(browser, address);
  await startCard(page);
  await waitFor(page, 'Arm', () => !document.getElementById('capture').disabled);
  await page.$eval('#capture', (button) => button.click());
  await waitFor(page, 'the capture', () => document.getElementById('capture-state').dataset.active === 'true');
  await page.close();
  await sleep(1500);
  const armed = await journalUntil(panel, () => true);
  // The journal keeps the latest requests, by now reads only.
  check(armed.last !== 'stop' && Number(armed.opened) > Number(armed.closed),
        'the last browser gone, the card runs on while the trigger is armed', armed.line);
  page = await openPage(browser, address);
  check(await waitFor(page, 'the events', () => document.querySelectorAll('#events tbody tr').length > 0),
        'a page opened later lists the events captured meanwhile', await text(page, '#events-count'));
  await page.$eval('#stop-capture', (button) => button.click());
  await waitFor(page, 'the disarm', () => document.getElementById('capture-state').dataset.active === 'false');
  await page.close();
  const disarmed = await journalUntil(panel, cardClosed);
  check(cardClosed(disarmed.last, Number(disarmed.opened), Number(disarmed.closed)),
        'disarmed, with the last browser gone the card is stopped and closed', disarmed.line);

  const silent = await silentClient(address);
  const started = await journalUntil(panel, (last) => last === 'start');
  check(started.last === 'start', 'a bare WebSocket client starts the card', started.line);
  const silentEnd = await journalUntil(panel, cardClosed, 30);
  check(cardClosed(silentEnd.last, Number(silentEnd.opened), Number(silentEnd.closed)),
        'a client that answers no ping counts as gone, and the card is stopped and closed', silentEnd.line);
  silent.destroy();
}

async function security(address) {
  const url = new URL(address);
  const page = await get(address, {});
  check(page.status === 200 && page.body.includes('Corvane test panel'), 'the page is served', page.status);
  const foreignHost = await get(address, { Host: `rebound.example:${url.port}` });
  check(foreignHost.status === 403, 'a foreign Host header is refused', foreignHost.status);
  const foreignOrigin = await get(address, { Origin: 'http://other.example' });
  check(foreignOrigin.status === 403, 'a foreign Origin is refused', foreignOrigin.status);
  const socket = await get(new URL('/ws', address).href, {
    Origin: 'http://other.example', Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
  });
  check(socket.status === 403, 'a WebSocket from a foreign Origin is refused', socket.status);
}

const upgrade = {
  Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
};

// The token guards the WebSocket. The page keeps it for its tab, out of
// the address bar, and no cookie, which every port of the host would get,
// carries it.
async function tokenCheck(browser) {
  const panel = startPanel(['--listen', '0.0.0.0:0']);
  const [, address] = await waitForLine(panel, /the panel is at (\S+)/, 10);
  const url = new URL(address);
  const local = `http://127.0.0.1:${url.port}/`;
  const socket = new URL('/ws', local).href;
  const without = await get(socket, upgrade);
  check(without.status === 403, 'a non-loopback panel refuses its WebSocket without the token', without.status);
  const wrong = await get(`${socket}?token=${'0'.repeat(32)}`, upgrade);
  check(wrong.status === 403, 'a non-loopback panel refuses a wrong token', wrong.status);
  const right = await get(address, {});
  check(right.status === 200 && right.headers['set-cookie'] === undefined,
        'the page is served with no cookie', [right.status, right.headers['set-cookie']]);
  const page = await openPage(browser, address);
  check(await page.evaluate(() => location.href) === local, 'the token leaves the address bar',
        await page.evaluate(() => location.href));
  await page.reload();
  check(await waitFor(page, 'the connection', () => document.getElementById('connection').textContent === 'connected'),
        'a reload connects again with the token kept for the tab', await text(page, '#connection'));
  await page.close();
  panel.kill('SIGINT');
  await panel.exited;
}

// The stream's frame that the page saw as a recording's first, and what
// became of it, once the page says it wrote the name.
async function recordingDone(page, name) {
  await waitFor(page, `the recording ${name}`, (wanted) => {
    const shown = document.getElementById('recording');
    return shown.dataset.active === 'false' && shown.textContent.startsWith('wrote') && shown.textContent.includes(wanted);
  }, name, 15);
  return {
    first: await page.$eval('#recording', (element) => element.dataset.firstFrame),
    outcome: await text(page, '#recording'),
  };
}

// Two panels on one folder record into one name, and a user writes a file
// under a recording's name while it runs: every file is kept.
async function sharedFolder(browser, page) {
  const other = startPanel(['--listen', '127.0.0.1:0']);
  const [, otherAddress] = await waitForLine(other, /the panel is at (\S+)/, 10);
  const otherPage = await openPage(browser, otherAddress);
  await startCard(otherPage);
  for (const p of [page, otherPage]) {
    await p.$eval('#name', (element) => { element.value = 'shared.wav'; });
    await p.$eval('#seconds', (element) => { element.value = '1'; });
  }
  // Both at once; a tab behind another takes no clicks of the mouse.
  await Promise.all([page, otherPage].map((p) => p.$eval('#record', (button) => button.click())));
  const done = [await recordingDone(page, 'shared'), await recordingDone(otherPage, 'shared')];
  const outcomes = done.map((d) => d.outcome);
  check(outcomes.filter((o) => o.startsWith('wrote') && o.includes('shared.wav (WAV)')).length === 1
        && outcomes.filter((o) => o.includes('shared (2).wav (WAV); another file took the name')).length === 1,
        'two panels recording into one name keep both, the second under a free name, and say so', outcomes);
  const second = outcomes[0].includes('shared (2).wav') ? done[0] : done[1];
  const firstOne = second === done[0] ? done[1] : done[0];
  checkRecording('shared.wav', '48000', firstOne.first);
  checkRecording('shared (2).wav', '48000', second.first);
  other.kill('SIGINT');
  await other.exited;
  await otherPage.close();
  await page.bringToFront();

  await page.$eval('#seconds', (element) => { element.value = '0'; });
  const first = await record(page, 'users.wav', 0);
  fs.writeFileSync(path.join(folder, 'users.wav'), "the user's own");
  await sleep(300);
  await page.click('#stop-recording');
  const { outcome } = await recordingDone(page, 'users');
  check(fs.readFileSync(path.join(folder, 'users.wav'), 'utf8') === "the user's own"
        && outcome.includes('users (2).wav (WAV); another file took the name'),
        "a user's file written under the name during a recording is kept, and the recording takes a free name", outcome);
  checkRecording('users (2).wav', 'any', first);
}

// The heading of the page's spectrum against the model: a full-scale
// 1 kHz sine at every points setting, rate class, phase and window reads
// 1 kHz at 0 dBFS, or "below one bin" where a bin is wider than 1 kHz;
// silence, an offset, a tone at Nyquist, a slow tone and harmonics.
async function spectrumHeading(page) {
  const misses = await page.evaluate(() => {
    const tone = (n, rate, hz, amplitude, phase) => Int16Array.from({ length: n },
      (_, m) => Math.round(amplitude * Math.sin(2 * Math.PI * hz * m / rate + phase)));
    const wrong = [];
    for (const kind of ['hann', 'flattop']) {
      for (const n of [256, 1024, 4096, 16384, 65536]) {
        for (const rate of [3000, 48000, 250000, 1000000]) {
          for (const phase of [0, 0.7, 2.1, 4]) {
            const got = peakOf(tone(n, rate, 1000, 32767, phase), n, rate, kind);
            const bin = rate / n;
            const right = bin > 1000 ? got.kind === 'below one bin'
              : got.tone && Math.abs(got.hz - 1000) <= 0.01 * bin && Math.abs(got.db) <= 0.05;
            if (!right) wrong.push({ kind, n, rate, phase, got });
          }
        }
      }
    }
    return wrong;
  });
  check(misses.length === 0, 'the peak heading reads 1 kHz at 0 dBFS, or below one bin, at every setting', misses);
  const cases = await page.evaluate(() => {
    const n = 4096;
    const from = (f) => Int16Array.from({ length: n }, (_, m) => Math.round(f(m)));
    const sine = (hz, amplitude, phase = 0) => (m) => amplitude * Math.sin(2 * Math.PI * hz * m / 48000 + phase);
    return {
      silence: peakOf(new Int16Array(n), n, 48000, 'hann'),
      offset: peakOf(from(() => 5000), n, 48000, 'hann'),
      nyquist: peakOf(from((m) => (m % 2 ? -32767 : 32767)), n, 48000, 'hann'),
      slow: peakOf(from((m) => 20000 * Math.sin(2 * Math.PI * 10 * m / 1000000 + 1)), n, 1000000, 'hann'),
      offsetAndTone: peakOf(from((m) => 15000 + sine(1000, 10000, 1)(m)), n, 48000, 'hann'),
      harmonics: peakOf(from((m) => sine(1000, 20000)(m) + sine(2000, 2000, 1)(m) + sine(3000, 1000, 2)(m)), n, 48000,
        'flattop'),
    };
  });
  check(cases.silence.kind === 'no peak', 'silence reads no peak', cases.silence);
  check(cases.offset.kind === 'no peak', 'a DC offset alone reads no peak', cases.offset);
  check(cases.nyquist.tone && cases.nyquist.hz === 24000 && Math.abs(cases.nyquist.db) < 0.01,
    'a full-scale tone at Nyquist reads 24 kHz at 0 dBFS', cases.nyquist);
  check(cases.slow.kind === 'below one bin', 'a tone slower than a bin reads below one bin', cases.slow);
  check(cases.offsetAndTone.tone && Math.abs(cases.offsetAndTone.hz - 1000) < 0.01
    && Math.abs(cases.offsetAndTone.db - 20 * Math.log10(10000 / 32767)) < 0.05,
    'a tone on an offset reads the tone', cases.offsetAndTone);
  const thd = cases.harmonics.thd;
  check(thd && Math.abs(thd.ratio - Math.sqrt(0.01 + 0.0025)) < 0.001,
    'THD of 10 % second and 5 % third harmonic reads 11.18 %', cases.harmonics);
}

const evaluate = (page, f, ...args) => page.evaluate(f, ...args);
// Sends requests and waits on the clock until the panel has answered the
// last one, a list of cards: the replies come in order.
async function askAndSettle(page, requests) {
  const before = await evaluate(page, () => window.panelStats.replies.cards);
  await evaluate(page, (list) => { for (const request of list) send(request); send({ do: 'cards' }); }, requests);
  await waitFor(page, 'the answers', (count) => window.panelStats.replies.cards > count, before);
}

async function errorsAndNames(page) {
  // As a second page would, whose status is not yet that of a stopped card.
  await evaluate(page, () => ask({ do: 'record', name: 'early.wav', format: 'wav', seconds: 1 }));
  await waitFor(page, 'the refusal', () => document.getElementById('message').textContent !== '');
  check(await text(page, '#message') === 'start the card first', 'Record before Start says to start the card',
    await text(page, '#message'));
  await startCard(page);
  check(await waitFor(page, 'the message to go', () => document.getElementById('message').textContent === ''),
    'the message goes when it is no longer true', await text(page, '#message'));
  const errors = await evaluate(page, () => window.panelStats.replies.error);
  await askAndSettle(page, [{ do: 'start', card: 0, mode: 1, rate: 48000, option: 0, channels: 1 }]);
  check(await evaluate(page, () => window.panelStats.replies.error) === errors && await text(page, '#message') === '',
    'Start for the card running as asked is no error', await text(page, '#message'));
  await setValue(page, 'trigger-channel', '3');
  await waitFor(page, 'the refusal', () => document.getElementById('message').textContent !== '');
  check(await text(page, '#message') === 'there is no channel 3 to trigger on: the stream has 1 channel',
    'a trigger channel beyond the stream is refused', await text(page, '#message'));
  await setValue(page, 'trigger-channel', '1');
  check(await waitFor(page, 'the message to go', () => document.getElementById('message').textContent === ''),
    'a good trigger channel takes the refusal away', await text(page, '#message'));
  await page.$eval('#name', (element) => { element.value = 'take.txt'; });
  await page.click('#record');
  await waitFor(page, 'the refusal', () => document.getElementById('message').textContent !== '');
  check((await text(page, '#message')).includes("'take.txt' has the extension of another format"),
    'a WAV recording named .txt is refused', await text(page, '#message'));
  await page.$eval('#name', (element) => { element.value = 'take'; });
  await page.$eval('#seconds', (element) => { element.value = '0.2'; });
  await page.click('#record');
  await waitFor(page, 'the recording', () => /^wrote .*take\.wav/.test(document.getElementById('recording').textContent));
  check(fs.existsSync(path.join(folder, 'take.wav')) && (await text(page, '#recording')).includes('take.wav'),
    'a name without an extension is given the format\'s, and the page says so', await text(page, '#recording'));
  await page.click('#stop');
  await waitFor(page, 'the stop', () => document.getElementById('state').textContent === 'stopped');
  await page.$eval('#rate', (element) => { element.value = '1500.5'; });
  await page.click('#start');
  await waitFor(page, 'the refusal', () => document.getElementById('message').textContent !== '');
  check(await text(page, '#message') === "the rate, in frames per second, is a whole number, not '1500.5'",
    'a rate of 1500.5 gets a message about the rate', await text(page, '#message'));
  await page.$eval('#rate', (element) => { element.value = '48000'; });
}

// The views at 48,000 frames/s: the tools of a scope.
async function scopeTools(page) {
  await setValue(page, 'edge', 'falling');
  await setValue(page, 'pretrigger', '25');
  await setValue(page, 'level', '1000');
  const falling = await waitFor(page, 'a falling edge', () => {
    const data = waveform && waveform.data;
    if (!data || data[0].length < 100 || !shown.header.triggered) return false;
    const at = data[0].findIndex((x) => x >= 0);
    return at > 0 && data[1][at] <= 1000 && data[1][at - 1] > 1000 && Math.abs(at / data[0].length - 0.25) < 0.01;
  });
  check(falling, 'a falling edge at 1,000 counts stands a quarter of the window in',
    await evaluate(page, () => [shown.header, waveform.data[0].findIndex((x) => x >= 0)]));
  await setValue(page, 'edge', 'rising');
  await setValue(page, 'pretrigger', '0');
  await setValue(page, 'level', '0');

  await page.click('#pause');
  const paused = await evaluate(page, () => shown.header.frames_read);
  await waitFor(page, 'frames meanwhile', (at) => window.panelStats.frames > 0 && lastFramesRead > at + 4800, paused);
  check(await evaluate(page, () => shown.header.frames_read) === paused && await text(page, '#run-state') === 'paused',
    'Pause holds the view while frames come', await text(page, '#run-state'));
  await page.click('#pause');
  check(await waitFor(page, 'the view to run', (at) => shown.header.frames_read > at, paused),
    'Run lets the view go on', await text(page, '#run-state'));
  const armed = await evaluate(page, () => { document.getElementById('single').click(); return single.after; });
  check(await waitFor(page, 'the single shot', () => frozen && single === null),
    'Single takes one triggered view and holds it', await text(page, '#run-state'));
  const taken = await evaluate(page, () => shown.header);
  check(taken.triggered && taken.trigger_frame > armed, 'the single shot is of an edge after it was armed', [armed, taken]);

  // Cursors: two clicks on each plot.
  const wave = await page.$('#waveform .u-over');
  const box = await wave.boundingBox();
  await page.mouse.click(box.x + box.width * 0.2, box.y + box.height / 2);
  await page.mouse.click(box.x + box.width * 0.6, box.y + box.height / 4);
  const readout = await text(page, '#wave-cursors');
  const expected = await evaluate(page, (w) => (waveform.posToVal(0.6 * w, 'x') - waveform.posToVal(0.2 * w, 'x')),
    box.width);
  const dt = Number((readout.match(/Δt ([\d.]+) ms/) || [])[1]);
  check(Math.abs(dt - expected) < 0.01, 'the cursors read the time between them', [readout, expected]);
  const spectrumPlot = await page.$('#spectrum .u-over');
  const spectrumBox = await spectrumPlot.boundingBox();
  const peakX = await evaluate(page, () => spectrum.valToPos(1000, 'x'));
  await page.mouse.click(spectrumBox.x + peakX, spectrumBox.y + 20);
  const specReadout = await text(page, '#spectrum-cursors');
  const hz = Number((specReadout.match(/A ([\d.]+) Hz/) || [])[1]);
  const hzPerPixel = await evaluate(page, () => spectrum.posToVal(1, 'x') - spectrum.posToVal(0, 'x'));
  check(Math.abs(hz - 1000) <= 2 * hzPerPixel, 'a cursor on the spectrum reads its frequency', specReadout);

  // Zoom by dragging, out by a double click; autoscale and full scale.
  await page.mouse.move(box.x + box.width * 0.3, box.y + 30);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + 30, { steps: 5 });
  await page.mouse.up();
  const zoomed = await evaluate(page, () => [waveform.scales.x.min, waveform.scales.x.max, zoom.waveform]);
  check(zoomed[2] && Math.abs(zoomed[0] - zoomed[2][0]) < 1e-9 && zoomed[1] - zoomed[0] < 5 * 0.25,
    'dragging across the waveform zooms into that time', zoomed);
  await page.mouse.click(box.x + box.width * 0.4, box.y + 30, { count: 2, clickCount: 2 });
  check(await evaluate(page, () => zoom.waveform === null), 'a double click zooms out', zoomed);
  await page.click('#autoscale');
  const range = await evaluate(page, () => [waveform.scales.y.min, waveform.scales.y.max]);
  // The signal's extremes and 5 % of its span either side.
  check(Math.abs(range[1] - 32767 * 1.1) < 2 && Math.abs(range[0] + 32767 * 1.1) < 2, 'Autoscale fits the signal', range);
  await page.click('#full-scale');
  await page.click('#pause');

  // The spectrum's settings.
  await setValue(page, 'frequency-axis', 'log');
  check(await waitFor(page, 'the log axis', () => spectrum.scales.x.distr === 3 && spectrum.data[0][0] > 0),
    'the spectrum takes a logarithmic frequency axis', await evaluate(page, () => spectrum.scales.x.distr));
  await setValue(page, 'frequency-axis', 'linear');
  await setValue(page, 'peak-hold', true);
  check(await waitFor(page, 'the held peaks', () => spectrum.series[2].show
    && spectrum.data[2].every((held, k) => held >= spectrum.data[1][k])),
    'peak hold shows the highest level of every bin', await evaluate(page, () => spectrum.series[2].show));
  await setValue(page, 'peak-hold', false);
  await setValue(page, 'spectrum-window', 'flattop');
  check(await waitFor(page, 'the flat top', () => fftWindow.kind === 'flattop'
    && Math.abs(Number(document.getElementById('peak').dataset.db)) < 0.05
    && Math.abs(Number(document.getElementById('peak').dataset.hz) - 1000) < 0.1),
    'with the flat-top window the tone reads 1 kHz at 0 dBFS', await text(page, '#peak'));
  await setValue(page, 'spectrum-window', 'hann');
  check(/^THD -\d/.test(await text(page, '#thd')), 'the heading gives the THD of the peak', await text(page, '#thd'));

  // Exports.
  const png = await evaluate(page, async () => {
    const address = viewPng();
    const image = new Image();
    await new Promise((resolve) => { image.onload = resolve; image.src = address; });
    return { start: address.slice(0, 22), width: image.width, height: image.height,
      wanted: [waveform.ctx.canvas.width, waveform.ctx.canvas.height + spectrum.ctx.canvas.height] };
  });
  check(png.start === 'data:image/png;base64,' && png.width === png.wanted[0] && png.height === png.wanted[1],
    'Export PNG gives both plots in one image', png);
  const csv = await evaluate(page, () => ({ text: shownCsv(), header: shown.header, envelope: Array.from(shown.envelope) }));
  const rows = csv.text.trim().split('\n');
  const columns = csv.header.columns;
  const cells = rows[2 + 7].split(',').map(Number);
  check(rows.length === columns + 2 && rows[1] === 'time_s,ch1_min_counts,ch1_max_counts'
    && cells[1] === csv.envelope[7] && cells[2] === csv.envelope[columns + 7],
    'Export CSV gives the shown columns in counts', rows.slice(0, 3));
}

// Two channels: the legend shows and hides each.
async function legend(page) {
  await page.click('#stop');
  await waitFor(page, 'the stop', () => document.getElementById('state').textContent === 'stopped');
  await page.$eval('#channels', (element) => { element.value = '2'; });
  await startCard(page);
  await waitFor(page, 'two channels', () => waveform && waveform.channels === 2 && document.getElementById('show-1'));
  const labels = await page.$$eval('#legend label', (list) => list.map((label) => [label.textContent.trim(), label.style.color]));
  check(labels.length === 2 && labels[1][0] === '■ channel 2 (counts)', 'the legend names each channel in its colour',
    labels);
  await page.click('#show-1');
  check(await evaluate(page, () => !waveform.series[3].show && !waveform.series[4].show && waveform.series[1].show
    && !spectrum.series[2].show), 'a channel unticked in the legend is hidden', labels);
  await page.click('#show-1');
  await page.click('#stop');
  await waitFor(page, 'the stop', () => document.getElementById('state').textContent === 'stopped');
  await page.$eval('#channels', (element) => { element.value = '1'; });
}

// The picture for the manual, before any recording names a folder: two
// channels, cursors on both plots, peak hold on.
async function screenshotOfTheTools(page) {
  await page.click('#stop');
  await waitFor(page, 'the stop', () => document.getElementById('state').textContent === 'stopped');
  await page.$eval('#channels', (element) => { element.value = '2'; });
  await setValue(page, 'peak-hold', true);
  await startCard(page);
  await waitFor(page, 'frames', () => window.panelStats.frames > 10 && waveform && waveform.channels === 2
    && document.getElementById('peak').dataset.hz !== undefined);
  const wave = await (await page.$('#waveform .u-over')).boundingBox();
  await page.mouse.click(wave.x + wave.width * 0.05, wave.y + wave.height * 0.06);
  await page.mouse.click(wave.x + wave.width * 0.25, wave.y + wave.height * 0.06);
  const spectrumArea = await (await page.$('#spectrum .u-over')).boundingBox();
  const at = await evaluate(page, () => [spectrum.valToPos(1000, 'x'), spectrum.valToPos(3000, 'x')]);
  await page.mouse.click(spectrumArea.x + at[0], spectrumArea.y + 10);
  await page.mouse.click(spectrumArea.x + at[1], spectrumArea.y + spectrumArea.height * 0.6);
  await page.mouse.move(1, 1);
  await sleep(300);
  await page.screenshot({ path: screenshot });
  await evaluate(page, () => document.getElementById('clear-cursors').click());
  await setValue(page, 'peak-hold', false);
  await page.click('#stop');
  await waitFor(page, 'the stop', () => document.getElementById('state').textContent === 'stopped');
  await page.$eval('#channels', (element) => { element.value = '1'; });
  await startCard(page);
}

// A new start clears the spectrum and levels of the run before: 1 MHz
// and 65,536 points, then 1,000 frames/s, whose spectrum the panel's 11 s
// of samples make 4,096 points, 4 s off.
async function clearedOnStart(page) {
  await setValue(page, 'fft', '65536');
  await page.$eval('#rate', (element) => { element.value = '1000000'; });
  await startCard(page);
  await waitFor(page, 'the 1 MHz spectrum', () => document.getElementById('peak').dataset.hz !== undefined);
  await page.click('#stop');
  await waitFor(page, 'the stop', () => document.getElementById('state').textContent === 'stopped');
  await page.$eval('#rate', (element) => { element.value = '1000'; });
  await page.click('#start');
  await waitFor(page, 'the start', () => document.getElementById('state').textContent.startsWith('card 0 running'));
  const right = await waitFor(page, 'the new levels', () => document.getElementById('peak').dataset.hz === undefined
    && document.getElementById('peak').textContent === 'waiting for 4,096 frames (4.096 s)'
    && window.panelStats.frames > 3 && document.getElementById('rms-0').textContent !== '');
  check(right, 'Start clears the spectrum of the run before and waits for its own',
    [await text(page, '#peak'), await text(page, '#rms-0')]);
  await page.click('#stop');
  await waitFor(page, 'the stop', () => document.getElementById('state').textContent === 'stopped');
  await page.$eval('#rate', (element) => { element.value = '48000'; });
  await setValue(page, 'fft', '4096');
}

// At 1 MHz the heading names what the card sends: below one bin with
// 256 points, 1 kHz at 0 dBFS with 1,024 (a tone 1.024 bins from DC).
async function headingOfTheCard(page) {
  await page.$eval('#rate', (element) => { element.value = '1000000'; });
  await setValue(page, 'fft', '256');
  await startCard(page);
  check(await waitFor(page, 'below one bin', () => document.getElementById('peak').dataset.kind === 'below one bin'),
    'at 1 MHz and 256 points the 1 kHz tone reads below one bin', await text(page, '#peak'));
  await setValue(page, 'fft', '1024');
  const right = await waitFor(page, 'the 1 kHz tone', () => {
    const { kind, hz, db } = document.getElementById('peak').dataset;
    return kind === 'tone' && Math.abs(Number(hz) - 1000) < 1 && Math.abs(Number(db)) < 0.05;
  });
  check(right, 'at 1 MHz and 1,024 points the tone reads 1 kHz at 0 dBFS', await text(page, '#peak'));
  await page.click('#stop');
  await waitFor(page, 'the stop', () => document.getElementById('state').textContent === 'stopped');
  await page.$eval('#rate', (element) => { element.value = '48000'; });
  await setValue(page, 'fft', '4096');
}

async function tools(browser, address) {
  const page = await browser.newPage();
  const missing = [];
  page.on('response', (response) => { if (response.status() >= 400) missing.push(response.url()); });
  await page.setViewport({ width: 1100, height: 1000 });
  await page.goto(address);
  await waitFor(page, 'the connection', () => document.getElementById('connection').textContent === 'connected');
  const icon = await get(new URL('/favicon.svg', address).href, {});
  check(missing.length === 0 && icon.status === 200 && icon.headers['content-type'] === 'image/svg+xml',
    'the page and its icon load without a refusal', [missing, icon.status]);
  await spectrumHeading(page);
  await errorsAndNames(page);
  await startCard(page);
  await waitFor(page, 'frames', () => window.panelStats.frames > 10 && shown);
  await scopeTools(page);
  await legend(page);
  await clearedOnStart(page);
  await headingOfTheCard(page);
  await page.close();
}

let panel = null;

async function main() {
  panel = startPanel(['--listen', '127.0.0.1:0']);
  const [, address] = await waitForLine(panel, /the panel is at (\S+)/, 10);
  await security(address);

  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'], headless: true,
  });
  try {
    await tokenCheck(browser);
    const page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 1000 });
    await page.goto(address);
    check(await waitFor(page, 'the connection', () => document.getElementById('connection').textContent === 'connected'),
          'the page loads and connects', await text(page, '#connection'));
    const cards = await page.$$eval('#card option', (options) => options.map((option) => option.textContent));
    check(cards.length === 10 && cards[0] === '0 (opens)' && cards.slice(1).every((card) => card.endsWith('(absent)')),
          'the card chooser shows that card 0 opens and cards 1 to 9 do not', cards);

    await page.click('#start');
    const shown = await waitFor(page, 'frames', () => window.panelStats.frames > 30 && window.panelStats.peakHz !== null);
    check(shown, 'Start brings live frames', await page.evaluate(() => window.panelStats));
    const fullScale = await waitFor(page, 'the full-scale sine',
      () => document.getElementById('max-0')?.textContent === '32767' && document.getElementById('min-0')?.textContent === '-32767');
    check(fullScale, 'the mode-1 sine is at full scale',
          [await text(page, '#min-0'), await text(page, '#max-0')]);
    const peakHz = Number(await page.$eval('#peak', (element) => element.dataset.hz));
    check(Math.abs(peakHz - 1000) <= 48000 / 4096, 'the peak marker says 1,000 Hz within one bin', peakHz);
    // 1,000 Hz lies a third of the way between two bins.
    const peakDb = Number(await page.$eval('#peak', (element) => element.dataset.db));
    check(Math.abs(peakDb) <= 0.1, 'the full-scale tone between bins peaks at 0 dBFS within 0.1 dB', peakDb);
    const rms = Number(await text(page, '#rms-0'));
    check(Math.abs(rms - 32767 / Math.SQRT2) <= 0.01 * 32767 / Math.SQRT2, 'RMS reads 32,767/sqrt(2) within 1 %', rms);
    check(await text(page, '#clip-0') === 'CLIP', 'the full-scale sine shows CLIP', await text(page, '#clip-0'));
    // An offset's skirt falling from bin 0, and a tone at bin 4.
    const peak = await page.evaluate(() => highestPeak(Float64Array.from([0, -6, -200, -50, -40, -50, -200])));
    check(peak.bin === 4, 'the peak marker takes the tone, not the skirt of an offset', peak);
    const stats = await page.evaluate(() => window.panelStats);
    // Live views, with room for a loaded machine: the pace itself (25 a
    // second) is the benchmark's to measure.
    check(stats.framesPerSecond >= 10, 'the views update at least 10 times a second', stats.framesPerSecond);
    // With the settings unchanged, every frame the panel sends has new samples.
    const before = await page.evaluate(() => ({ ...window.panelStats }));
    await sleep(1000);
    const after = await page.evaluate(() => ({ ...window.panelStats }));
    check(after.received - before.received === after.frames - before.frames && after.frames - before.frames >= 10,
          'no frame repeats the samples of the one before', [after.received - before.received, after.frames - before.frames]);
    check(stats.delayMs < 200, 'the card-to-screen delay is under 200 ms', stats.delayMs);
    await slowPage(page, check);
    if (screenshot) await screenshotOfTheTools(page);

    for (const name of ['../escaped.wav', path.join(folder, 'absolute.wav'), '..']) {
      await page.$eval('#name', (element, value) => { element.value = value; }, name);
      await page.$eval('#message', (element) => { element.textContent = ''; });
      await page.click('#record');
      const refused = await waitFor(page, 'the refusal', () => document.getElementById('message').textContent !== '');
      check(refused && (await text(page, '#recording')) === 'not recording',
            `a recording named '${name}' is refused`, await text(page, '#message'));
    }
    check(!fs.existsSync(path.join(folder, '..', 'escaped.wav')), 'nothing was written outside the folder', folder);

    await page.$eval('#name', (element) => { element.value = 'two-seconds.wav'; });
    await page.$eval('#seconds', (element) => { element.value = '2'; });
    await page.click('#record');
    const recorded = await waitFor(page, 'the recording',
      () => document.getElementById('recording').textContent.startsWith('wrote'), null, 10);
    check(recorded && (await text(page, '#recording')).endsWith('; 2.000 s recorded, as asked'),
          'a recording of 2 s completes and says it lasted as asked', await text(page, '#recording'));
    const first = await page.$eval('#recording', (element) => element.dataset.firstFrame);
    checkRecording('two-seconds.wav', '96000', first);

    await page.$eval('#name', (element) => { element.value = 'tiny.wav'; });
    await page.$eval('#seconds', (element) => { element.value = '0.00001'; });
    await page.$eval('#message', (element) => { element.textContent = ''; });
    await page.click('#record');
    await waitFor(page, 'the refusal', () => document.getElementById('message').textContent !== '');
    check((await text(page, '#message')).includes('shorter than one frame'),
          'a recording shorter than one frame is refused', await text(page, '#message'));
    await page.$eval('#seconds', (element) => { element.value = '5'; });
    await record(page, 'cut-short.wav', 5);
    await sleep(500);
    await page.click('#stop-recording');
    const cut = (await recordingDone(page, 'cut-short')).outcome;
    check(/^wrote .*cut-short\.wav \(WAV\); stopped early: 0\.\d+ s recorded of the 5\.000 s asked, by Stop recording$/.test(cut),
          'a recording cut short says how long it lasted, that it stopped early and why', cut);
    await sharedFolder(browser, page);
    await monitoring(page, {
      check, waitFor, text, setValue, folder, checkFile: (name, samples, first) => checkRecording(name, samples, first),
    });

    await page.click('#stop');
    check(await waitFor(page, 'the stop', () => document.getElementById('state').textContent.startsWith('stopped')),
          'Stop stops the card', await text(page, '#state'));
    const stopped = await journalUntil(panel, cardClosed);
    check(cardClosed(stopped.last, Number(stopped.opened), Number(stopped.closed)),
          'after Stop the journal shows the stop and every handle closed', stopped.line);

    await page.$eval('#option', (element) => { element.value = '1'; });
    await startCard(page);
    const halved = await waitFor(page, 'the half-scale sine',
      () => document.getElementById('max-0')?.textContent === '16383' && document.getElementById('clip-0')?.textContent === '');
    check(halved, 'at option 1 the sine peaks at 16,383 and CLIP goes out',
          [await text(page, '#max-0'), await text(page, '#clip-0')]);
    await page.close();
    // A page that connects before the panel has seen this one go would keep
    // the card running as it is: the next page finds it stopped.
    const left = await journalUntil(panel, cardClosed);
    check(cardClosed(left.last, Number(left.opened), Number(left.closed)),
          'the page gone, the card is stopped and closed before the next page opens', left.line);
    await tools(browser, address);
    await browserGone(browser, address);

    const last = await openPage(browser, address);
    await startCard(last);
    const interruptedFirst = await record(last, 'interrupted.wav', 0);
    await waitFor(last, 'Arm', () => !document.getElementById('capture').disabled);
    await last.$eval('#capture', (button) => button.click());
    await waitFor(last, 'the capture', () => document.getElementById('capture-state').dataset.active === 'true');
    await sleep(500);
    panel.kill('SIGINT');
    const ended = await panel.exited;
    const [finalJournal, finalLast, finalOpened, finalClosed] = await waitForLine(panel, journalLine, 10);
    check(ended.code === 0 && finalLast === 'stop' && finalOpened === finalClosed,
          'Ctrl-C stops and closes the card and ends the panel', [ended, finalJournal]);
    check(/^recording +wrote .*interrupted\.wav/m.test(panel.output)
          && /^recording +0\.\d+ s recorded, until the panel's end$/m.test(panel.output),
          'Ctrl-C completes the recording in progress and says so', panel.output);
    check(/^events +\d+ events? captured into event-%Y%m%d-%H%M%S-%n\.wav, until the panel's end$/m.test(panel.output),
          'Ctrl-C ends the capture and says what it came to', panel.output);
    checkRecording('interrupted.wav', 'any', interruptedFirst);
    panel = null;
  } finally {
    await browser.close();
    if (panel) panel.kill('SIGKILL');
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

run(main);
