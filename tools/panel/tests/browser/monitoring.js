'use strict';
// What the browser test checks of the page's unattended monitoring, on a
// page whose card 0 runs its mode-1 sine at 48,000 frames/s: record on
// trigger, the list of events, a recording split into files and the links
// to the files the panel wrote.
// t gives the test's helpers: check, waitFor, text, setValue, the folder
// and checkFile(name, samples, first), which compares a WAV file with the
// card's signal.
const fs = require('fs');
const path = require('path');

// The bytes a link on the page downloads, as the page's own fetch gets them.
function download(page, selector) {
  return page.$eval(selector, async (link) => {
    const response = await fetch(link.href);
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { status: response.status, name: link.download, bytes: Array.from(bytes) };
  });
}

const rows = (page) => page.$$eval('#events tbody tr', (list) => list.map((row) => ({
  ...row.dataset, cells: Array.from(row.cells, (cell) => cell.textContent),
})));

async function fields(page, t, values) {
  for (const [id, value] of Object.entries(values)) await t.setValue(page, id, value);
}

// The sine rises through 0 once a millisecond: with a hold-off of 0.3 s
// every event is one trigger's, 0.3 s after the one before.
async function recordOnTrigger(page, t) {
  await fields(page, t, {
    'capture-channel': '1', 'capture-kind': 'rising', 'capture-level': '0', 'capture-pre': '0.01',
    'capture-post': '0.02', 'capture-holdoff': '0.3', 'capture-format': 'wav', 'capture-name': '%Y%m%d/ev-%3n.wav',
    'capture-log': 'events.jsonl',
  });
  await page.click('#capture');
  t.check(await t.waitFor(page, 'the capture', () => document.getElementById('capture-state').dataset.active === 'true'),
    'Arm arms the trigger', await t.text(page, '#capture-state'));
  t.check(await page.$eval('#capture', (button) => button.disabled), 'Arm is disabled while armed', null);
  await t.waitFor(page, 'four events', () => document.querySelectorAll('#events tbody tr').length >= 4, null, 15);
  await page.click('#stop-capture');
  await t.waitFor(page, 'the disarm', () => document.getElementById('capture-state').dataset.active === 'false');
  const listed = await rows(page);
  const armedAt = Number(await page.$eval('#capture-state', (element) => element.dataset.firstFrame));
  const state = await t.text(page, '#capture-state');
  t.check(new RegExp(`^${listed.length} events captured into %Y%m%d/ev-%3n.wav, until Disarm; the log: events.jsonl$`)
    .test(state), 'Disarm says how many events were captured, into what, and the log', state);
  const logged = fs.readFileSync(path.join(t.folder, 'events.jsonl'), 'utf8').trim().split('\n').map(JSON.parse);
  t.check(logged.length === listed.length && logged.every((line, i) => line.number === i + 1
    && line.trigger_frame === Number(listed[listed.length - 1 - i].triggerFrame)
    && line.file.endsWith(listed[listed.length - 1 - i].file.split('/').pop())),
  'the log has a line for each event, with its frame and file', logged);
  const log = await download(page, '#capture-state a');
  t.check(log.status === 200 && Buffer.from(log.bytes).equals(fs.readFileSync(path.join(t.folder, 'events.jsonl'))),
    'the log\'s link downloads it', log.status);
  t.check(listed.length >= 4 && await t.text(page, '#events-count') === `${listed.length} captured`,
    'the list shows every event captured', [listed.length, await t.text(page, '#events-count')]);
  const day = new Date().toISOString().slice(0, 10).replace(/-/g, '');
  const complete = listed.filter((row) => row.complete === 'true');
  t.check(complete.length >= listed.length - 2, 'only the first and the last may be cut short', listed);
  listed.forEach((row, i) => {
    const number = listed.length - i;
    const name = `${day}/ev-${String(number).padStart(3, '0')}.wav`;
    const later = listed[i - 1];
    const cells = row.cells;
    const right = row.number === String(number) && row.file === name && cells[5].startsWith(name)
      && cells[3] === '1' && /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$/.test(cells[1]) && cells[2] === row.triggerFrame
      && (!later || Number(later.triggerFrame) - Number(row.triggerFrame) === 14400);
    t.check(right, `event ${number} is listed newest first with its time, frame, channel and file`, row);
  });
  for (const row of complete) {
    t.check(Number(row.triggerFrame) - Number(row.firstFrame) === 480 && row.frames === '1440'
      && row.peak === '32767' && row.cells[4] === '32767 counts',
    `event ${row.number} holds 10 ms before its trigger and 20 ms from it, and names its peak`, row);
    t.checkFile(row.file, '1440', String(armedAt + Number(row.firstFrame)));
  }
  const newest = complete[0];
  const got = await download(page, `#events tbody tr[data-number="${newest.number}"] a`);
  const onDisk = fs.readFileSync(path.join(t.folder, newest.file));
  t.check(got.status === 200 && got.name === path.basename(newest.file) && Buffer.from(got.bytes).equals(onDisk),
    'the event\'s link downloads its file', [got.status, got.name, got.bytes.length, onDisk.length]);
}

async function refusals(page, t) {
  const cases = [
    [{ 'capture-pre': '-1' }, 'the time before the trigger is 0 to 3,600 seconds'],
    [{ 'capture-pre': '0.01', 'capture-name': 'same.wav' }, 'same.wav'],
    [{ 'capture-name': 'ev-%q.wav' }, '%q'],
    [{ 'capture-name': 'ev-%n.wav', 'capture-level': '40000' }, 'the level 40000 counts is out of the channel\'s range'],
    [{ 'capture-level': '0', 'capture-channel': '2' }, 'channel 2 is not one of the stream\'s channels, 1 to 1'],
    [{ 'capture-channel': '1', 'capture-log': 'events.txt' }, 'an event log\'s name ends in .csv or .jsonl'],
    [{ 'capture-log': '../events.csv' }, 'is not a plain file name'],
  ];
  for (const [values, said] of cases) {
    await fields(page, t, values);
    await page.$eval('#message', (element) => { element.textContent = ''; });
    await page.click('#capture');
    await t.waitFor(page, 'the refusal', () => document.getElementById('message').textContent !== '');
    const message = await t.text(page, '#message');
    t.check(message.includes(said) && await t.text(page, '#capture-state') !== 'armed',
      `a capture with ${JSON.stringify(values)} is refused`, message);
  }
  await fields(page, t, { 'capture-channel': '1', 'capture-log': '' });
}

// A recording's file is a link once it is complete.
async function recordingLink(page, t) {
  await page.$eval('#name', (element) => { element.value = 'linked.wav'; });
  await page.$eval('#seconds', (element) => { element.value = '0.2'; });
  await page.click('#record');
  t.check(await t.waitFor(page, 'the link', () => document.querySelector('#recording-file a')?.textContent === 'linked.wav'),
    'a complete recording is a link', await t.text(page, '#recording'));
  const got = await download(page, '#recording-file a');
  const onDisk = fs.readFileSync(path.join(t.folder, 'linked.wav'));
  t.check(got.status === 200 && Buffer.from(got.bytes).equals(onDisk), 'the recording\'s link downloads it',
    [got.status, got.bytes.length, onDisk.length]);
}

// A recording split every 0.2 s into dated files, keeping the newest two.
async function splitRecording(page, t) {
  await page.$eval('#name', (element) => { element.value = '%Y%m%d/split-%2n'; });
  await page.$eval('#seconds', (element) => { element.value = '0.7'; });
  await page.$eval('#split', (element) => { element.value = '0.2'; });
  await page.$eval('#keep', (element) => { element.value = '2'; });
  await page.click('#record');
  await t.waitFor(page, 'the recording', () => document.getElementById('recording').dataset.active === 'true');
  const first = Number(await page.$eval('#recording', (element) => element.dataset.firstFrame));
  await t.waitFor(page, 'the split recording', () => document.getElementById('recording').dataset.active === 'false'
    && document.getElementById('recording').textContent.includes('0.700 s recorded, as asked'), null, 10);
  const outcome = await t.text(page, '#recording');
  const day = new Date().toISOString().slice(0, 10).replace(/-/g, '');
  const kept = fs.readdirSync(path.join(t.folder, day)).filter((name) => name.startsWith('split-')).sort();
  t.check(JSON.stringify(kept) === JSON.stringify(['split-03.wav', 'split-04.wav'])
    && await page.$eval('#recording-file', (element) => element.dataset.files) === '4',
  'a recording split every 0.2 s for 0.7 s is 4 files, of which the newest 2 are kept', [kept, outcome]);
  t.check(outcome.includes('4 files') && outcome.includes('2 removed'), 'the page says what became of the files',
    outcome);
  const newest = await download(page, '#recording-file a');
  t.check(newest.status === 200 && newest.name === 'split-04.wav'
    && Buffer.from(newest.bytes).equals(fs.readFileSync(path.join(t.folder, day, 'split-04.wav'))),
  'the newest file of a split recording is a link that downloads it', [newest.status, newest.name]);
  t.checkFile(`${day}/split-03.wav`, '9600', String(first + 2 * 9600));
  t.checkFile(`${day}/split-04.wav`, '4800', String(first + 3 * 9600));
  await page.$eval('#split', (element) => { element.value = '0'; });
  await page.$eval('#keep', (element) => { element.value = '0'; });
}

async function monitoring(page, t) {
  await splitRecording(page, t);
  await recordOnTrigger(page, t);
  await refusals(page, t);
  await recordingLink(page, t);
}

module.exports = monitoring;
