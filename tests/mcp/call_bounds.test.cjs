'use strict';
// A call ends within its bound whatever the service does, in both eras
// through the official clients: a wait of ten seconds against reads that
// take 90 answers within eleven, and the end of input during a deploy's
// preflight ends zqv-mcp at once without the create.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.cjs');
const { ERAS } = require('./clients.cjs');

/// When the first tools/call left the client and when its answer came back,
/// as the transport saw them: a client library may first fetch the tool
/// list, and checks the result against it after.
function timeOnTheWire(transport) {
  const times = {};
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    if (message.method === 'tools/call' && times.sent === undefined) {
      times.sent = Date.now();
      times.id = message.id;
    }
    return send(message, options);
  };
  const receive = transport.onmessage;
  transport.onmessage = (message, extra) => {
    if (message.id === times.id && message.method === undefined) times.answered = Date.now();
    receive(message, extra);
  };
  return times;
}

/// zqv_wait with timeoutSeconds 10, no progress token, against reads that
/// take 90 s: the answer within 11 s. `waiting` is called once the call is
/// on its way (or could not be made).
async function boundedWait(t, era, waiting) {
  const sim = await h.Sim.start();
  let c;
  try {
    await sim.insert(h.launchingCore('dep-w1'));
    await sim.fault({ method: 'GET', path: '/api/v1/deployments/dep-w1', delayMs: 90000, times: 0 });
    c = await era.connect(sim);
    // The 2026 era has no handshake: without a first answer, the
    // server's own start would be timed too.
    await c.client.listTools();
    const times = timeOnTheWire(c.transport);
    // No progress token: the call has only its own bound.
    const calling = c.call('zqv_wait', { id: 'dep-w1', timeoutSeconds: 10 });
    waiting();
    const waited = await calling;
    const took = times.answered - times.sent;
    t.diagnostic(`${era.name}: answered after ${took} ms`);
    assert.deepEqual([waited.status, waited.deploymentId], ['running', 'dep-w1']);
    assert.ok(took < 11000, `answered after ${took} ms`);
    await c.close();
    assert.equal(c.exit.exitCode, 0);
    assert.deepEqual(await sim.changes(), []);
  } finally {
    waiting();
    await c?.close();
    sim.stop();
  }
}

/// The end of input while a deploy's preflight read is held for ten
/// seconds: no create, and zqv-mcp gone long before the read would end (the
/// read is abandoned, not waited for; the margin is for a loaded machine).
async function endDuringPreflight(t, era) {
  const sim = await h.Sim.start();
  let c;
  try {
    // The preflight's list of deployments, held long enough to end
    // the input meanwhile.
    await sim.fault({ method: 'GET', path: '/api/v1/deployments', delayMs: 10000 });
    c = await era.connect(sim, { flags: ['--yes'] });
    const deploying = c.callTool('zqv_deploy', { name: 'lab', wait: false });
    await sim.arrived('GET /api/v1/deployments');
    const ended = Date.now();
    await c.close();
    const took = Date.now() - ended;
    t.diagnostic(`${era.name}: exit ${took} ms after the end of input`);
    await assert.rejects(deploying);
    assert.equal(c.exit.exitCode, 0);
    assert.ok(took < 5000, `exit took ${took} ms`);
    // zqv-mcp is gone: whatever it sent is in the log.
    assert.deepEqual(await sim.changes(), []);
  } finally {
    await c?.close();
    sim.stop();
  }
}

test('a call ends within its bound', { concurrency: true }, (t) => {
  // The ends of input are timed while the waits sit idle, not while their
  // servers start.
  const waits = ERAS.map(() => resolvers());
  const allWaiting = Promise.all(waits.map((w) => w.promise));
  return Promise.all([
    ...ERAS.map((era, i) =>
      t.test(`zqv_wait with timeoutSeconds 10 against 90 s reads, ${era.name}`, (t) => boundedWait(t, era, waits[i].resolve)),
    ),
    ...ERAS.map((era) =>
      t.test(`the end of input during a deploy preflight, ${era.name}`, async (t) => {
        await allWaiting;
        await endDuringPreflight(t, era);
      }),
    ),
  ]);
});

/// A promise and its resolve (Node 20 has no Promise.withResolvers).
function resolvers() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}
