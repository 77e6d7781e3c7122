'use strict';
// What the panel's browser tests share: their results, waits on the clock,
// the panel as a child process, a page connected to it and card 0 started.
const { spawn } = require('child_process');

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

function startPanel(program, args) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  child.output = '';
  child.seen = 0;
  child.stdout.on('data', (data) => { child.output += data; child.emit('output'); });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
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

const setValue = (page, id, value) => page.$eval(`#${id}`, (element, v) => {
  if (element.type === 'checkbox') element.checked = v; else element.value = v;
  element.dispatchEvent(new Event('change'));
}, value);

// Runs the test and exits with its results.
function run(main) {
  main().then(() => {
    console.log(`${results.passed} passed, ${results.failed} failed`);
    process.exit(results.failed === 0 ? 0 : 1);
  }, (error) => {
    console.log(`FAIL ${error.stack}`);
    console.log(`${results.passed} passed, ${results.failed + 1} failed`);
    process.exit(1);
  });
}

module.exports = { check, openPage, run, setValue, sleep, startCard, startPanel, text, waitFor, waitForLine };
