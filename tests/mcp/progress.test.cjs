'use strict';
// Progress stops with the result, in both eras through the official
// clients: a stop and an attach test that wait, each with a progress token,
// get no notifications/progress after their results; nor does a client that
// sends the token of an input_required request again on its retry.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.cjs');
const { ERAS, accept } = require('./clients.cjs');

/// Two ready cores that move through their lifecycle: one to stop, one to
/// test.
async function twoReadyCores(sim) {
  await sim.insert({ ...h.activeCore('dep-s', 'to-stop'), simulate: true });
  await sim.insert({ ...h.activeCore('dep-a', 'to-test'), simulate: true });
}

/// A stop and an attach test, both waiting, side by side in `era`.
async function stopAndAttachTest(era) {
  const sim = await h.Sim.start();
  let c;
  try {
    await twoReadyCores(sim);
    c = await era.connect(sim, { answer: accept });
    const seen = h.recordMessages(c.transport);
    const progress = { stop: [], attach: [] };
    const [stopped, tested] = await Promise.all([
      c.call('zqv_stop', { id: 'dep-s' }, { onprogress: (p) => progress.stop.push(p) }),
      c.call('zqv_attach_test', { id: 'dep-a', wait: true }, { onprogress: (p) => progress.attach.push(p) }),
    ]);
    assert.deepEqual([stopped.status, stopped.waitedFor], ['done', 'stopped']);
    assert.deepEqual([tested.status, tested.waitedFor], ['done', 'attach']);
    for (const reported of Object.values(progress)) {
      assert.ok(reported.some((p) => /^\[[a-z_]+\] /.test(p.message ?? '')), JSON.stringify(reported));
    }
    // Anything still on its way for the two calls comes before the
    // answer to a later request.
    assert.equal((await c.call('zqv_whoami', {})).sessionState, 'valid');
    await c.close();
    h.assertNoProgressAfterResults(seen);
    assert.deepEqual((await sim.changes()).sort(), [
      'POST /api/v1/deployments/dep-a/attach-tests',
      'POST /api/v1/deployments/dep-s/stop',
    ]);
  } finally {
    await c?.close();
    sim.stop();
  }
}

/// A 2026-era client, line by line, that sends its question's progress
/// token again on the retry.
async function retryWithTheSameToken(t) {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  await twoReadyCores(sim);
  const raw = new h.RawClient(h.serverParams(sim));
  t.after(() => raw.child.kill());
  const meta = {
    'io.modelcontextprotocol/protocolVersion': '2026-07-28',
    'io.modelcontextprotocol/clientCapabilities': { elicitation: { form: {} } },
  };
  const params = { name: 'zqv_stop', arguments: { id: 'dep-s' }, _meta: { ...meta, progressToken: 'p' } };
  const asked = await raw.request(1, 'tools/call', params);
  assert.equal(asked.result.resultType, 'input_required');
  const done = await raw.request(2, 'tools/call', {
    ...params,
    inputResponses: { confirm: { action: 'accept', content: { confirm: true } } },
    requestState: asked.result.requestState,
  });
  assert.equal(done.result.structuredContent.status, 'done');
  // Anything still on its way for the call comes before this answer.
  assert.equal((await raw.request(3, 'tools/list', { _meta: meta })).result.resultType, 'complete');
  assert.equal(await raw.close(), 0);
  // Every message but the answers is progress of the retry, all before its
  // result, strictly increasing.
  const answered = raw.all.findIndex((m) => m.id === 2);
  const progress = raw.all.filter((m) => m.method === 'notifications/progress');
  assert.deepEqual(raw.all.filter((m) => m.id === undefined && m.method !== 'notifications/progress'), []);
  assert.ok(progress.length >= 1);
  assert.deepEqual(raw.all.slice(answered).filter((m) => m.method === 'notifications/progress'), []);
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i].params.progress > progress[i - 1].params.progress);
}

test('no progress after a result', { concurrency: true }, (t) =>
  Promise.all([
    ...ERAS.map((era) => t.test(`a stop and an attach test, ${era.name}`, () => stopAndAttachTest(era))),
    t.test('a retry that reuses the progress token of its input_required request', retryWithTheSameToken),
  ]));
