'use strict';
// corvane-panel at 1,000,000 samples/s with one browser attached: the
// program's CPU time per second of card time, the views' frame rate and
// delay, the page's FFT time by spectrum size, and a recording made while
// the browser stalls 300 ms of every second, checked sample for sample;
// then the frame rate and delay at the slowest rate and with 16 channels.
// Usage: NODE_PATH=... node panel_bench.js TEST-HOST RECORDING-CHECK
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [testHost, recordingCheck] = process.argv.slice(2);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-panel-bench-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']));

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function untilLine(panel, pattern, seconds) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const match = panel.output.slice(panel.seen).match(pattern);
    if (match) {
      panel.seen += match.index + match[0].length;
      return match;
    }
    if (Date.now() > deadline) throw new Error(`no ${pattern} within ${seconds} s`);
    await sleep(50);
  }
}

// Frame rate and delay over `seconds`, and the panel's CPU time meanwhile.
async function measure(page, panel, seconds) {
  const cpuBefore = cpuSeconds(panel.pid);
  const started = Date.now();
  const delays = [];
  const fps = [];
  const ffts = [];
  const framesBefore = await page.evaluate(() => window.panelStats.frames);
  while (Date.now() - started < seconds * 1000) {
    await sleep(250);
    const stats = await page.evaluate(() => window.panelStats);
    delays.push(stats.delayMs);
    fps.push(stats.framesPerSecond);
    if (stats.fftMs !== null) ffts.push(stats.fftMs);
  }
  const elapsed = (Date.now() - started) / 1000;
  const frames = (await page.evaluate(() => window.panelStats.frames)) - framesBefore;
  return {
    cpuPerSecond: (cpuSeconds(panel.pid) - cpuBefore) / elapsed,
    framesPerSecond: frames / elapsed,
    delayMedian: median(delays),
    delayMax: Math.max(...delays),
    fftMedian: median(ffts),
  };
}

async function main() {
  const panel = spawn(testHost, ['--listen', '127.0.0.1:0', '--folder', folder], { stdio: ['pipe', 'pipe', 'inherit'] });
  panel.output = '';
  panel.seen = 0;
  panel.stdout.on('data', (data) => { panel.output += data; });
  const [, address] = await untilLine(panel, /the panel is at (\S+)/, 10);
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'], headless: true,
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 1000 });
    await page.goto(address);
    await page.waitForFunction(() => document.getElementById('connection').textContent === 'connected');
    await page.$eval('#rate', (element) => { element.value = '1000000'; });
    await page.click('#start');
    await page.waitForFunction(() => window.panelStats.frames > 20);

    console.log('window  fft     panel CPU s/s  frames/s  delay median  delay max  page FFT ms');
    for (const [window, fft] of [['0.005', '4096'], ['1', '4096'], ['10', '4096'], ['0.005', '256'], ['0.005', '65536']]) {
      await page.select('#window', window);
      await page.select('#fft', fft);
      await sleep(1500);
      const m = await measure(page, panel, 8);
      console.log(`${window.padStart(6)}  ${fft.padStart(5)}  ${m.cpuPerSecond.toFixed(3).padStart(13)}  `
        + `${m.framesPerSecond.toFixed(1).padStart(8)}  ${m.delayMedian.toFixed(0).padStart(9)} ms  `
        + `${m.delayMax.toFixed(0).padStart(6)} ms  ${m.fftMedian.toFixed(2).padStart(10)}`);
    }

    await page.select('#window', '0.005');
    await page.select('#fft', '4096');
    panel.stdin.write('journal\n');
    const [, droppedBefore] = await untilLine(panel, /bytes dropped (\d+)/, 10);
    await page.evaluate(() => {
      window.stall = setInterval(() => { const end = performance.now() + 300; while (performance.now() < end); }, 1000);
    });
    await page.$eval('#name', (element) => { element.value = 'bench.wav'; });
    await page.$eval('#seconds', (element) => { element.value = '10'; });
    await page.click('#record');
    const stalled = await measure(page, panel, 10);
    await page.waitForFunction(() => document.getElementById('recording').textContent.startsWith('wrote'),
                               { timeout: 20000 });
    await page.evaluate(() => clearInterval(window.stall));
    panel.stdin.write('journal\n');
    const [, droppedAfter] = await untilLine(panel, /bytes dropped (\d+)/, 10);
    const first = await page.$eval('#recording', (element) => element.dataset.firstFrame);
    let check;
    try {
      check = String(execFileSync(recordingCheck, [path.join(folder, 'bench.wav'), '1', '1000', '0', '1', '10000000', first])).trim();
    } catch (error) {
      check = String(error.stdout).trim();
    }
    console.log(`browser stalling 300 ms a second: ${stalled.framesPerSecond.toFixed(1)} frames/s, `
      + `delay median ${stalled.delayMedian.toFixed(0)} ms, max ${stalled.delayMax.toFixed(0)} ms; `
      + `the card dropped ${Number(droppedAfter) - Number(droppedBefore)} bytes meanwhile`);
    console.log(`recording of 10 s: ${check}`);

    // The slowest rate reads the fewest samples at a time; the most channels
    // make the widest frames.
    console.log('rate     channels  panel CPU s/s  frames/s  delay median  delay max');
    for (const [rate, channels] of [['1000', '1'], ['48000', '1'], ['48000', '16'], ['62500', '16']]) {
      await page.click('#stop');
      await page.waitForFunction(() => document.getElementById('state').textContent.startsWith('stopped'));
      await page.$eval('#rate', (element, value) => { element.value = value; }, rate);
      await page.$eval('#channels', (element, value) => { element.value = value; }, channels);
      await page.click('#start');
      await page.waitForFunction(() => document.getElementById('state').textContent.startsWith('card 0 running'));
      await sleep(1500);
      const m = await measure(page, panel, 6);
      console.log(`${rate.padStart(7)}  ${channels.padStart(8)}  ${m.cpuPerSecond.toFixed(3).padStart(13)}  `
        + `${m.framesPerSecond.toFixed(1).padStart(8)}  ${m.delayMedian.toFixed(0).padStart(9)} ms  `
        + `${m.delayMax.toFixed(0).padStart(6)} ms`);
    }
    await page.click('#stop');
  } finally {
    await browser.close();
    panel.kill('SIGINT');
    await new Promise((resolve) => panel.on('exit', resolve));
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.log(error.stack);
  process.exit(1);
});
