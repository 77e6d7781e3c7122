'use strict';
// corvane-panel.exe under Wine, seen from the host: its page over HTTP,
// the checks of every request, and in Chromium the card it serves, started
// and stopped from the page, which names the library the panel printed; a
// slow page gets fewer frames, a recording keeps a user's file written
// under its name meanwhile, and events on a trigger go into files.
// Usage: node wine_check.js URL LIBRARY FOLDER paced|unpaced
const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');
const slowPage = require('./slow_page');

const address = process.argv[2];
const printedLibrary = process.argv[3];
const folder = process.argv[4];
// Frames of an unpaced card outrun the views, and tell nothing of a page.
const paced = process.argv[5] === 'paced';
const results = { passed: 0, failed: 0 };

function check(good, what, got) {
  results[good ? 'passed' : 'failed']++;
  console.log(good ? `ok   ${what}` : `FAIL ${what}: got ${JSON.stringify(got)}`);
}

function get(url, headers) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (response) => {
      let body = '';
      response.on('data', (data) => { body += data; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    }).on('error', reject);
  });
}

// Events into files in a folder a day, which the panel makes, and a link
// that downloads one of them as the panel wrote it.
async function recordOnTrigger(tab, wait) {
  for (const [id, value] of [['capture-level', '0'], ['capture-pre', '0.01'], ['capture-post', '0.01'],
    ['capture-holdoff', '0.1'], ['capture-name', '%Y%m%d/ev-%n.wav']]) {
    await tab.$eval(`#${id}`, (e, v) => { e.value = v; }, value);
  }
  await tab.click('#capture');
  await wait('two events', () => document.querySelectorAll('#events tbody tr').length >= 2, 20);
  await tab.click('#stop-capture');
  await wait('the disarm', () => document.getElementById('capture-state').dataset.active === 'false', 20);
  const got = await tab.$eval('#events tbody tr a', async (link) => {
    const response = await fetch(link.href);
    return { status: response.status, name: link.textContent, bytes: Array.from(new Uint8Array(await response.arrayBuffer())) };
  });
  const file = path.join(folder, got.name);
  check(got.status === 200 && /^\d{8}\/ev-\d{6}\.wav$/.test(got.name) && fs.existsSync(file)
        && Buffer.from(got.bytes).equals(fs.readFileSync(file)),
        'events go into files in a folder a day, and a link downloads one', [got.status, got.name, got.bytes.length]);
}

async function main() {
  const page = await get(address, {});
  check(page.status === 200 && page.body.includes('Corvane test panel'), 'the page is served', page.status);
  const library = await get(new URL('/uPlot.js', address).href, {});
  check(library.status === 200 && library.body.length > 10000, 'the embedded chart library is served', library.status);
  const foreign = await get(address, { Host: `rebound.example:${new URL(address).port}` });
  check(foreign.status === 403, 'a foreign Host header is refused', foreign.status);

  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'], headless: true,
  });
  try {
    const tab = await browser.newPage();
    await tab.goto(address);
    const wait = async (what, predicate, seconds) => {
      try {
        await tab.waitForFunction(predicate, { timeout: seconds * 1000, polling: 100 });
        return true;
      } catch (error) {
        console.log(`     (waited ${seconds} s for ${what})`);
        return false;
      }
    };
    check(await wait('card 0', () => document.getElementById('card').options.length === 10
                     && document.getElementById('card').options[0].textContent === '0 (opens)', 20),
          'the page shows that card 0 opens', await tab.$eval('#card', (e) => e.textContent));
    const named = await tab.$eval('#library', (e) => e.textContent);
    check(named === `library: ${printedLibrary}`, 'the page names the library the panel printed', named);
    await tab.click('#start');
    const sine = await wait('the sine', () => document.getElementById('max-0')
                            && document.getElementById('max-0').textContent === '32767', 20);
    check(sine, 'Start shows the full-scale sine', await tab.$eval('#state', (e) => e.textContent));
    await wait('the spectrum', () => document.getElementById('peak').dataset.hz !== undefined, 20);
    const peakHz = Number(await tab.$eval('#peak', (e) => e.dataset.hz));
    check(Math.abs(peakHz - 1000) <= 48000 / 4096, 'the peak is at 1,000 Hz', peakHz);
    if (paced) await slowPage(tab, check);

    await tab.$eval('#name', (e) => { e.value = 'users.wav'; });
    await tab.click('#record');
    await wait('the recording', () => document.getElementById('recording').dataset.active === 'true', 20);
    fs.writeFileSync(path.join(folder, 'users.wav'), "the user's own");
    await tab.click('#stop-recording');
    await wait('the recording', () => document.getElementById('recording').textContent.startsWith('wrote'), 20);
    const outcome = await tab.$eval('#recording', (e) => e.textContent);
    check(fs.readFileSync(path.join(folder, 'users.wav'), 'utf8') === "the user's own"
          && outcome.includes('users (2).wav (WAV); another file took the name')
          && fs.statSync(path.join(folder, 'users (2).wav')).size > 80,
          "a user's file written under the name during a recording is kept, and the recording takes a free name",
          outcome);
    await recordOnTrigger(tab, wait);
    await tab.click('#stop');
    check(await wait('the stop', () => document.getElementById('state').textContent.startsWith('stopped'), 20),
          'Stop stops the card', await tab.$eval('#state', (e) => e.textContent));
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log(`${results.passed} passed, ${results.failed} failed`);
  process.exit(results.failed === 0 ? 0 : 1);
}, (error) => {
  console.log(`FAIL ${error.stack}`);
  process.exit(1);
});
