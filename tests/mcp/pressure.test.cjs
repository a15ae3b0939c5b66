'use strict';
// zqv-mcp under pressure, spoken to line by line: large calls queued behind
// busy workers, and a client that sends and never reads its replies. Memory
// is measured as the kernel counts it: the peak resident size (VmHWM).

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const readline = require('node:readline');
const h = require('./harness.cjs');

const skip = process.platform !== 'linux' && 'the peak resident size is read from /proc';
const META = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientCapabilities': {},
};

/// The peak resident size of `pid` so far, in MiB.
function peakMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) / 1024;
}

/// The server's parameters. A sanitized build keeps freed memory in
/// quarantine to catch a use after free (256 MB by default): that memory is
/// the sanitizer's, so it is kept small here.
function params(sim, flags = []) {
  const p = h.serverParams(sim, flags);
  p.env.ASAN_OPTIONS = [p.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':');
  return p;
}

/// One tools/call line of about 4 MiB, within the line limit: a valid
/// zqv_list call whose params carry `padding`, a long text, or an array of
/// as many values as a message may hold, the costliest JSON to hold parsed.
function bigCall(id, padding) {
  const head = `{"jsonrpc":"2.0","id":${id},"method":"tools/call","params":{"name":"zqv_list","arguments":{},"padding":`;
  const tail = '}}';
  const room = 4 * 1024 * 1024 - head.length - tail.length - 16;
  const value = padding === 'text' ? `"${'x'.repeat(room - 2)}"` : `[${'0,'.repeat(99990)}0${' '.repeat(room - 2 - 2 * 99991)}]`;
  return head + value + tail + '\n';
}

function exited(child) {
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

test('twenty 4 MiB calls queued behind eight busy workers hold little, and the end of input ends all at once', { skip }, async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  await sim.insert(h.launchingCore('dep-slow'));
  // Read-only: the waits never resume the core's worker, so the service
  // sees reads only.
  const raw = new h.RawClient(params(sim, ['--read-only']));
  const init = await raw.request(0, 'initialize', { protocolVersion: '2025-11-25', capabilities: {} });
  assert.equal(init.result.protocolVersion, '2025-11-25');
  // Eight waits that go on until cancelled hold every worker.
  for (let i = 1; i <= 8; i++) {
    raw.send({ id: i, method: 'tools/call', params: { name: 'zqv_wait', arguments: { id: 'dep-slow', timeoutSeconds: 1800 }, _meta: { progressToken: `w${i}` } } });
  }
  for (let i = 1; i <= 8; i++) await raw.next((m) => m.method === 'notifications/progress' && m.params.progressToken === `w${i}`);
  const before = peakMiB(raw.child.pid);

  for (let id = 101; id <= 120; id++) raw.child.stdin.write(bigCall(id, id % 2 ? 'text' : 'array'));
  // Lines are read in order: once this is answered, all twenty are queued.
  const listed = await raw.request(200, 'tools/list', {});
  assert.ok(listed.result.tools.length > 0);
  const peak = peakMiB(raw.child.pid);
  t.diagnostic(`peak resident size: ${before.toFixed(1)} MiB with eight waits, ${peak.toFixed(1)} MiB with twenty 4 MiB calls queued`);
  assert.ok(peak < before + 100, `peak ${peak} MiB (${before} MiB before the calls)`);
  assert.equal(raw.lines.filter((m) => m.id >= 101 && m.id <= 120).length, 0, 'the queued calls wait their turn');

  // The end of input: everything is cancelled, nothing more is asked of the
  // service, and the server is gone within a second.
  const asked = (await sim.requests()).length;
  const ended = Date.now();
  const code = await raw.close();
  const took = Date.now() - ended;
  t.diagnostic(`exit ${took} ms after the end of input`);
  assert.equal(code, 0);
  assert.ok(took < 1000, `exit took ${took} ms`);
  assert.deepEqual(await sim.changes(), []);
  assert.ok((await sim.requests()).length <= asked + 8, 'at most the reads already on the wire');
});

test('a client that never reads its replies: the server stops reading at 16 MiB of replies and its memory stays bounded', { skip }, async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const p = params(sim);
  const child = spawn(p.command, p.args, { env: p.env, stdio: ['pipe', 'pipe', 'ignore'] });
  const done = exited(child);
  const count = 10000;
  let sent = '';
  for (let id = 1; id <= count; id++) sent += JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/list', params: { _meta: META } }) + '\n';
  // Written while nothing reads the replies. The server stops taking
  // requests long before the last: the write never drains.
  const drained = new Promise((resolve) => child.stdin.write(sent, () => resolve(true)));
  let timer;
  const stalled = new Promise((resolve) => (timer = setTimeout(() => resolve(false), 10000)));
  const allTaken = await Promise.race([drained, stalled]);
  clearTimeout(timer);
  assert.equal(allTaken, false, 'the server took every request though no reply was read');
  const whileStalled = peakMiB(child.pid);

  // Reading now: every request is answered, in order, and the server ends
  // with its input.
  let answered = 0;
  const allAnswered = new Promise((resolve) => {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      assert.equal(message.id, answered + 1);
      assert.equal(message.result.tools.length, h.ALL_TOOLS.length);
      if (++answered === count) resolve();
    });
  });
  await allAnswered;
  const peak = peakMiB(child.pid);
  t.diagnostic(`peak resident size: ${whileStalled.toFixed(1)} MiB while stalled, ${peak.toFixed(1)} MiB after ${count} tools/list`);
  assert.ok(peak < 160, `peak ${peak} MiB`);
  child.stdin.end();
  assert.equal(await done, 0);
});
