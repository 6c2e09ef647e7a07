// Test target: a Node.js service that churns garbage and, when asked to, leaks into a Map.
// Usage: node node_heap.js LEAK_BYTES_PER_SECOND LIFETIME_SECONDS
// LEAK_BYTES_PER_SECOND 0 churns only. Every buffer is filled, so that it is resident and counts;
// the process ends by itself after LIFETIME_SECONDS, a bound for a run that is not stopped.
"use strict";
const leakPerSecond = Number(process.argv[2] || 0);
const lifetime = Number(process.argv[3] || 600);
const TICKS_PER_SECOND = 10;
const sessions = new Map();
let tick = 0;

setInterval(() => {
  tick++;
  if (leakPerSecond > 0) {
    // The leak: an entry per "request" that nothing ever deletes.
    const payload = Buffer.alloc(Math.round(leakPerSecond / TICKS_PER_SECOND), tick & 255);
    sessions.set(`session-${tick}`, {payload, started: Date.now()});
  }
  // The churn, a few MB a second: parsed rows and response buffers dropped at once.
  const rows = [];
  for (let n = 0; n < 5000; n++) rows.push({id: n, line: `row ${n} of request ${tick}`});
  const responses = [];
  for (let n = 0; n < 3; n++) responses.push(Buffer.alloc(128 << 10, n + tick));
  if (rows.length + responses.length < 0) console.log("unreachable");
}, 1000 / TICKS_PER_SECOND);

setTimeout(() => process.exit(0), lifetime * 1000);
