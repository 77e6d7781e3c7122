'use strict';
// What the panel's browser tests, on the host and under Wine, check of a
// slow page: check(good, what, got) takes each result.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A page 60 ms slower per frame than it would be, as a slow computer's:
// it gets fewer frames, each as fresh, and the frames it does not get are
// counted as dropped.
async function slowPage(page, check) {
  await page.evaluate(() => {
    window.fastHandler = socket.onmessage;
    window.slowFrames = [];
    socket.onmessage = (event) => {
      if (typeof event.data !== 'string') {
        const length = new DataView(event.data).getUint32(0, true);
        const header = JSON.parse(new TextDecoder().decode(new Uint8Array(event.data, 4, length)));
        const end = performance.now() + 60;
        while (performance.now() < end);
        window.fastHandler(event);
        window.slowFrames.push({
          sent: header.sent_ms, dropped: header.dropped, framesRead: header.frames_read, rate: header.rate,
          delay: window.panelStats.delayMs,
        });
        return;
      }
      window.fastHandler(event);
    };
  });
  await sleep(5000);
  const frames = await page.evaluate(() => {
    socket.onmessage = window.fastHandler;
    return window.slowFrames.slice(5);
  });
  const first = frames[0];
  const last = frames[frames.length - 1];
  const seconds = (last.sent - first.sent) / 1000;
  const delays = frames.map((f) => Math.round(f.delay));
  check(Math.max(...delays) <= 200, 'a page 60 ms slow per frame sees the card within 200 ms', delays);
  check(frames.length >= 5 * seconds && frames.length <= 17 * seconds, 'a page 60 ms slow per frame gets fewer frames',
        frames.length / seconds);
  // A frame goes out with new samples, at most once a beat of 40 ms (on
  // the clock that stamps each frame): the frames a slow page misses are
  // counted, and never more than there were beats.
  const beats = (last.sent - first.sent) / 40;
  const dropped = last.dropped - first.dropped;
  const given = frames.length - 1 + dropped;
  check(dropped > 0 && given <= beats + 2, 'the frames a slow page did not get are counted as dropped',
        { frames: frames.length - 1, dropped, beats });
}

module.exports = slowPage;
