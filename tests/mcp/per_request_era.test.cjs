'use strict';
// zqv-mcp in the 2026-07-28 era (no handshake; everything on each request),
// driven through the official TypeScript client 2.x against zqv-sim, and
// line by line where a library would never send the message.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.cjs');
const { connectPerRequest: connect, PER_REQUEST_VERSION: VERSION } = require('./clients.cjs');

const META = {
  'io.modelcontextprotocol/protocolVersion': VERSION,
  'io.modelcontextprotocol/clientCapabilities': { elicitation: { form: {} } },
};

test('discovery agrees on 2026-07-28 and the tools come as tools.json gives them', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const { client, close } = await connect(sim, { negotiation: { mode: 'auto' } });
  t.after(close);
  const discovered = client.getDiscoverResult();
  assert.ok(discovered.supportedVersions.includes(VERSION));
  assert.match(discovered.instructions, /call zqv_wait with the deployment id/);
  assert.deepEqual(Object.keys(discovered.capabilities), ['tools']);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), h.ALL_TOOLS);
  const who = h.checked('zqv_whoami', await client.callTool({ name: 'zqv_whoami', arguments: {} }));
  assert.equal(who.sessionState, 'valid');
});

test('every request carries its own version and capabilities', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const raw = new h.RawClient(h.serverParams(sim));
  t.after(() => raw.close());
  const listed = await raw.request(1, 'tools/list', { _meta: META });
  assert.deepEqual(listed.result.tools, h.expectedTools(h.ALL_TOOLS));
  assert.equal(listed.result.resultType, 'complete');
  assert.equal(listed.result.cacheScope, 'private');
  assert.ok(Number.isInteger(listed.result.ttlMs));
  const wrong = await raw.request(2, 'tools/list', { _meta: { ...META, 'io.modelcontextprotocol/protocolVersion': '2031-01-01' } });
  assert.deepEqual(wrong.error.data, { requested: '2031-01-01', supported: [VERSION] });
  assert.equal(wrong.error.code, -32022);
  // The next request is judged on its own.
  assert.equal((await raw.request(3, 'tools/list', { _meta: META })).result.resultType, 'complete');
  assert.equal((await raw.request(4, 'tools/list', { _meta: { 'io.modelcontextprotocol/protocolVersion': VERSION } })).error.code, -32602);
  assert.equal((await raw.request(5, 'ping', { _meta: META })).error.code, -32601);
  assert.equal((await raw.request(6, 'tools/list', { _meta: META, cursor: 'next' })).error.code, -32602);
});

test('a deploy is confirmed through input_required: accepted it creates one core, declined nothing', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const yes = await connect(sim, { answer: () => ({ action: 'accept', content: { confirm: true } }) });
  t.after(yes.close);
  const created = await yes.call('zqv_deploy', { name: 'lab', wait: false });
  assert.equal(created.status, 'running');
  assert.equal(yes.asked.length, 1);
  assert.match(yes.asked[0].message, /^Create managed 5G core "lab" \(fivegc\) on AWS us-east-1\?/);
  assert.deepEqual(await sim.changes(), ['POST /api/v1/deployments']);

  const no = await connect(sim, { answer: () => ({ action: 'cancel' }) });
  t.after(no.close);
  const declined = await no.call('zqv_deploy', { name: 'lab-2', wait: false });
  assert.equal(declined.status, 'declined');
  assert.deepEqual(await sim.changes(), ['POST /api/v1/deployments']);
});

test('a client that cannot ask is refused with -32021', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const { client, close } = await connect(sim);
  t.after(close);
  await assert.rejects(client.callTool({ name: 'zqv_deploy', arguments: { name: 'lab' } }), (error) => {
    assert.equal(error.code, -32021);
    assert.deepEqual(error.data, { requiredCapabilities: { elicitation: { form: {} } } });
    return true;
  });
  assert.deepEqual(await sim.changes(), []);
});

test('a requestState is accepted once, for its own tool and arguments', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const raw = new h.RawClient(h.serverParams(sim));
  t.after(() => raw.close());
  const args = { name: 'lab', wait: false };
  const asked = await raw.request(1, 'tools/call', { name: 'zqv_deploy', arguments: args, _meta: META });
  assert.equal(asked.result.resultType, 'input_required');
  const question = asked.result.inputRequests.confirm;
  assert.equal(question.method, 'elicitation/create');
  assert.equal(question.params.mode, 'form');
  const requestState = asked.result.requestState;
  const inputResponses = { confirm: { action: 'accept', content: { confirm: true } } };

  const otherArguments = await raw.request(2, 'tools/call', {
    name: 'zqv_deploy', arguments: { ...args, name: 'other' }, inputResponses, requestState, _meta: META,
  });
  assert.equal(otherArguments.error.code, -32602);
  const forged = await raw.request(3, 'tools/call', {
    name: 'zqv_deploy', arguments: args, inputResponses, requestState: requestState.replace(/.$/, (c) => (c === 'A' ? 'B' : 'A')), _meta: META,
  });
  assert.equal(forged.error.code, -32602);
  assert.deepEqual(await sim.changes(), []);

  const accepted = await raw.request(4, 'tools/call', { name: 'zqv_deploy', arguments: args, inputResponses, requestState, _meta: META });
  assert.equal(accepted.result.structuredContent.status, 'running');
  const replayed = await raw.request(5, 'tools/call', { name: 'zqv_deploy', arguments: args, inputResponses, requestState, _meta: META });
  assert.equal(replayed.error.code, -32602);
  assert.match(replayed.error.message, /used before/);
  assert.deepEqual(await sim.changes(), ['POST /api/v1/deployments']);
});

test('a confirmed deploy waits with progress in the same call', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const { call, close } = await connect(sim, { answer: () => ({ action: 'accept', content: { confirm: true } }) });
  t.after(close);
  const progress = [];
  const deployed = await call('zqv_deploy', { name: 'lab', verifyAttach: true }, { onprogress: (p) => progress.push(p) });
  assert.equal(deployed.status, 'done');
  assert.equal(deployed.waitedFor, 'attach');
  assert.equal(deployed.receipt.attachStatus, 'verified');
  const stages = progress.filter((p) => /^\[/.test(p.message ?? ''));
  assert.ok(stages.length >= 2, JSON.stringify(progress));
  assert.deepEqual(await sim.changes(), [
    'POST /api/v1/deployments',
    `POST /api/v1/deployments/${deployed.deploymentId}/attach-tests`,
  ]);
});

test('no progress comes after the result of a stop or an attach test', async (t) => {
  const sim = await h.Sim.start(['--seed-deployments', '2']);
  t.after(() => sim.stop());
  const { call, transport, close } = await connect(sim, { answer: () => ({ action: 'accept', content: { confirm: true } }) });
  t.after(close);
  const seen = h.recordMessages(transport);
  const progress = [];
  const stopped = await call('zqv_stop', { id: 'dep-000001' }, { onprogress: (p) => progress.push(p) });
  assert.deepEqual([stopped.status, stopped.waitedFor], ['done', 'stopped']);
  const resumed = await call('zqv_resume', { id: 'dep-000002', wait: true }, { onprogress: (p) => progress.push(p) });
  assert.equal(resumed.status, 'done');
  const verified = await call('zqv_attach_test', { id: 'dep-000002', wait: true }, { onprogress: (p) => progress.push(p) });
  assert.deepEqual([verified.status, verified.waitedFor], ['done', 'attach']);
  assert.ok(progress.length >= 2, JSON.stringify(progress));
  h.assertNoProgressAfterResults(seen);
  // A later request is answered without any progress left over coming before it.
  const who = await call('zqv_whoami', {});
  assert.equal(who.sessionState, 'valid');
  h.assertNoProgressAfterResults(seen);
});
