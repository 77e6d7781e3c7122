'use strict';
// The panel in a real browser: the system's Chromium, headless, driven by
// puppeteer-core, against the host build with card 0 in real time.
// Usage: node panel_browser_test.js TEST-HOST RECORDING-CHECK SCREENSHOT
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const slowPage = require('./slow_page');

const [testHost, recordingCheck, screenshot] = process.argv.slice(2);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-panel-'));
const results = { passed: 0, failed: 0 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function check(good, what, got) {
  if (good) {
    results.passed++;
    console.log(`ok   ${what}`);
  } else {
    results.failed++;
    console.log(`FAIL ${what}: got ${JSON.stringify(got)}`);
  }
}

// Resolves with the first line of output matching pattern, on the clock.
function waitForLine(panel, pattern, seconds) {
  return new Promise((resolve, reject) => {
    const deadline = setTimeout(() => reject(new Error(`no line like ${pattern} within ${seconds} s:\n${panel.output}`)),
                                seconds * 1000);
    const look = () => {
      const lines = panel.output.split('\n');
      for (let i = panel.seen; i < lines.length - 1; i++) {
        const match = lines[i].match(pattern);
        if (match) {
          panel.seen = i + 1;
          clearTimeout(deadline);
          panel.removeListener('output', look);
          resolve(match);
          return;
        }
      }
    };
    panel.on('output', look);
    look();
  });
}

function startPanel(args) {
  const child = spawn(testHost, ['--folder', folder, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  child.output = '';
  child.seen = 0;
  child.stdout.on('data', (data) => { child.output += data; child.emit('output'); });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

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

// Waits on the clock for the page to say what is asked.
async function waitFor(page, what, predicate, argument, seconds = 10) {
  try {
    await page.waitForFunction(predicate, { timeout: seconds * 1000, polling: 50 }, argument);
    return true;
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    console.log(`     (waited ${seconds} s for ${what})`);
    return false;
  }
}

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);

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

async function openPage(browser, address) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 1000 });
  await page.goto(address);
  await waitFor(page, 'the connection', () => document.getElementById('connection').textContent === 'connected');
  return page;
}

async function startCard(page) {
  await page.click('#start');
  return waitFor(page, 'the card', () => document.getElementById('state').textContent.startsWith('card 0 running'));
}

// Starts a recording and gives the stream's frame that is its first.
async function record(page, name, seconds) {
  await page.$eval('#name', (element, value) => { element.value = value; }, name);
  await page.$eval('#seconds', (element, value) => { element.value = value; }, String(seconds));
  await page.click('#record');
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
    // A frame goes with new samples: at 48,000 samples/s the card is read
    // 20 times a second, 50 ms at a time, and the measure wavers around it.
    check(stats.framesPerSecond >= 19, 'the views update with each of the card\'s 20 reads a second',
          stats.framesPerSecond);
    check(stats.delayMs < 200, 'the card-to-screen delay is under 200 ms', stats.delayMs);
    await slowPage(page, check);
    if (screenshot) {
      await sleep(300);
      await page.screenshot({ path: screenshot });
    }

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
    await browserGone(browser, address);

    const last = await openPage(browser, address);
    await startCard(last);
    const interruptedFirst = await record(last, 'interrupted.wav', 0);
    await sleep(500);
    panel.kill('SIGINT');
    const ended = await panel.exited;
    const [finalJournal, finalLast, finalOpened, finalClosed] = await waitForLine(panel, journalLine, 10);
    check(ended.code === 0 && finalLast === 'stop' && finalOpened === finalClosed,
          'Ctrl-C stops and closes the card and ends the panel', [ended, finalJournal]);
    check(/^recording +wrote .*interrupted\.wav/m.test(panel.output)
          && /^recording +0\.\d+ s recorded, until the panel's end$/m.test(panel.output),
          'Ctrl-C completes the recording in progress and says so', panel.output);
    checkRecording('interrupted.wav', 'any', interruptedFirst);
    panel = null;
  } finally {
    await browser.close();
    if (panel) panel.kill('SIGKILL');
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().then(() => {
  console.log(`${results.passed} passed, ${results.failed} failed`);
  process.exit(results.failed === 0 ? 0 : 1);
}, (error) => {
  console.log(`FAIL ${error.stack}`);
  console.log(`${results.passed} passed, ${results.failed + 1} failed`);
  process.exit(1);
});
