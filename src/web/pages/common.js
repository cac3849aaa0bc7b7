'use strict';
// Shared by the pages: building elements as text only (never markup from
// data), reading the API, and the numbers' formats.
const ldf = {
  el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  },
  async json(url) {
    const r = await fetch(url, { cache: 'no-store' });
    if (!r.ok) {
      let why = r.status + ' ' + r.statusText;
      try { why = (await r.json()).error || why; } catch (e) { /* not JSON */ }
      throw new Error(why);
    }
    return r.json();
  },
  level(v, unit) { return v === null || v === undefined ? '--- ' + unit : v.toFixed(1) + ' ' + unit; },
  query() { return new URLSearchParams(window.location.search); },
  // Half seconds, as ranges are kept: "HH:MM:SS" or "HH:MM:SS.5".
  timeText(ms) {
    const half = Math.round(ms / 500);
    const s = Math.floor(half / 2);
    const p = n => String(n).padStart(2, '0');
    return p(Math.floor(s / 3600)) + ':' + p(Math.floor(s / 60) % 60) + ':' + p(s % 60) + (half % 2 ? '.5' : '');
  },
  verdictClass(word) { return word === 'pass' ? 'pass' : word === 'out of tolerance' ? 'fail' : 'nodata'; },
};
